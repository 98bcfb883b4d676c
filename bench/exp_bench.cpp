// Runs the kernel's exponentials over blocks of realistic distances and divides by the values made.
#include "exp_bench.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "kernel/exact_exp.hpp"
#include "kernel/exact_exp_replica.hpp"

namespace tandil {
namespace bench {
namespace {

// One array of random distances goes through each exponential by function pointer, and whole
// sweeps repeat until the requested time has passed. timeExp draws the distances once from a fixed
// seed, so the variants see identical arguments and their times per value can be compared
// directly.
constexpr std::uint64_t kExpSeed = 20261218;
constexpr double kLargestExponent = 30.0;   // kernel values down to e^-30
constexpr std::int64_t kBlocks = 64;        // 64 blocks of 256: the values stay in L2
constexpr double kNanosecondsPerSecond = 1e9;

using Clock = std::chrono::steady_clock;
using BlockFunction = void (*)(const double*, double, double*, std::int64_t);

// Volatile, so the read and write in nsPerValue must take place, which gives the computed values
// an observable use.
volatile double sink = 0.0;

void libraryBlock(const double* s, double gamma, double* out, std::int64_t count) {
    for (std::int64_t b = 0; b < count; ++b) out[b] = std::exp(-(s[b] * gamma));
}

double nsPerValue(BlockFunction function, const std::vector<double>& s, double gamma, double minSeconds) {
    std::vector<double> out(s.size());
    std::int64_t values = 0;
    const auto start = Clock::now();
    double seconds = 0.0;
    while (seconds < minSeconds) {
        // The clock is read once per sweep of 64 * 256 = 16384 values, which spreads its cost
        // thinly; a run ends on a whole sweep, so it can overshoot minSeconds slightly.
        for (std::int64_t block = 0; block < kBlocks; ++block) {
            function(&s[block * kDistanceBlock], gamma, &out[block * kDistanceBlock], kDistanceBlock);
        }
        sink = sink + out[static_cast<std::size_t>(values) % out.size()];
        values += kBlocks * kDistanceBlock;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return kNanosecondsPerSecond * seconds / static_cast<double>(values);
}

}  // namespace

ExpTiming timeExp(double minSeconds) {
    std::mt19937_64 rng(kExpSeed);
    std::uniform_real_distribution<double> distance(0.0, kLargestExponent);
    std::vector<double> s(static_cast<std::size_t>(kBlocks * kDistanceBlock));
    for (double& v : s) v = distance(rng);
    // With gamma 1 the distances are themselves the negated exponents.
    const double gamma = 1.0;

    ExpTiming timing;
    timing.replicaRunnable = exactExpReplicaRunnable();
    timing.replicaChosen = exactExpReplicaChosen();
    timing.libraryNsPerValue = nsPerValue(libraryBlock, s, gamma, minSeconds);
    // The replica is called only after the runnable check; otherwise its time keeps the default 0,
    // which printExpLine must not divide by.
    if (timing.replicaRunnable) timing.replicaNsPerValue = nsPerValue(exactExpReplicaOfNegatedProducts, s, gamma, minSeconds);
    timing.chosenNsPerValue = nsPerValue(expOfNegatedProducts, s, gamma, minSeconds);
    return timing;
}

}  // namespace bench
}  // namespace tandil
