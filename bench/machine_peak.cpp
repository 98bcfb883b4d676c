// Clock calibration by a dependent add chain, /proc/cpuinfo, and the peak-rate formula.
#include "machine_peak.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace tandil {
namespace bench {
namespace {

constexpr int kVectorOpsPerCycle = 2;       // two floating-point vector ports issue each cycle
constexpr int kOpsPerFeature = 3;           // multiply, multiply by 2, subtract
constexpr int kAvx2Lanes = 4;
constexpr int kSse2Lanes = 2;
constexpr int kAddsPerIteration = 8;        // must match the asm block below
constexpr std::int64_t kWarmUpIterations = 50000000;
constexpr std::int64_t kCalibrationIterations = 100000000;
constexpr double kHzPerMHz = 1e6;

// Each add waits for the previous one, so the chain retires one add per
// cycle whatever the pipeline width; the loop counter runs alongside.
double addChainSeconds(std::int64_t iterations) {
    std::uint64_t chain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t k = 0; k < iterations; ++k) {
        asm volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(chain));
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

double cpuinfoHz() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) return 0.0;
        return std::stod(line.substr(colon + 1)) * kHzPerMHz;
    }
    return 0.0;
}

}  // namespace

MachinePeak measureMachinePeak() {
    MachinePeak peak;
    addChainSeconds(kWarmUpIterations);  // lets the core reach its working clock
    const double seconds = addChainSeconds(kCalibrationIterations);
    peak.calibratedHz = static_cast<double>(kCalibrationIterations) * kAddsPerIteration / seconds;
    peak.cpuinfoHz = cpuinfoHz();
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    peak.vectorLanes = avx2 ? kAvx2Lanes : kSse2Lanes;
    peak.instructionSet = avx2 ? "AVX2" : "SSE2";
    return peak;
}

double distanceOpsPerValue(long features) { return static_cast<double>(kOpsPerFeature) * features; }

double peakValuesPerSecond(const MachinePeak& peak, long features) {
    const double opsPerSecond = peak.calibratedHz * kVectorOpsPerCycle * peak.vectorLanes;
    return opsPerSecond / distanceOpsPerValue(features);
}

std::string peakAssumptions(const MachinePeak& peak) {
    std::ostringstream text;
    text << "clock: " << peak.calibratedHz / kHzPerMHz << " MHz from a dependent add chain (1 add per cycle); "
         << "/proc/cpuinfo says " << peak.cpuinfoHz / kHzPerMHz << " MHz\n"
         << "instruction set of the distance pass: " << peak.instructionSet << ", " << peak.vectorLanes
         << " doubles per vector\n"
         << "peak: " << kVectorOpsPerCycle << " vector FP ops per cycle x " << peak.vectorLanes << " lanes; "
         << kOpsPerFeature << "*d ops per value (d multiplies, d multiplies by 2, d subtracts, no FMA: "
         << "-ffp-contract=off); exp, loads and the row allocation are not counted, so the peak is an upper "
         << "bound, far above reach for small d where exp dominates; a share above 100% means the core issues more "
         << "than this (AMD Zen 3, for one, has two FP multiply and two FP add pipes)\n";
    return text.str();
}

}  // namespace bench
}  // namespace tandil
