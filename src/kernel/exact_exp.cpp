// Chooses between the C library's exp and its replica by a probe at first use, and runs the kernel's exponentials.
#include "kernel/exact_exp.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "kernel/exact_exp_replica.hpp"

namespace tandil {
namespace {

// Through a volatile pointer, so the compiler can neither fold nor inline
// the library call the replica is measured against.
double (*volatile libraryExp)(double) = &::exp;

// Arguments on which the library's FMA build and a build of the same code
// that rounds one multiply-add in two steps disagree: the final
// scale + scale * tmp, the r^2 term of the polynomial, and the rounding of
// x * N/ln2 to the table index (each found by search; the other fused sites
// change no result that a search of 4e8 arguments met).
constexpr double kFusionSensitive[] = {
    -0x1.60b2f4eaed06cp+4, -0x1.1ba0c79d6aep+0,   -0x1.7c4a5966b61cfp-5, 0x1.d28f9e25058bap+4,   // scale
    -0x1.baa54bb9cb07p+1,  -0x1.277de51880572p+4, -0x1.b5d49b5e07e34p-10, -0x1.423e17cd7daeap+5,  // r^2 term
    0x1.027885e38d903p+8,  -0x1.b594e6f2f3b8bp+6, 0x1.38fc592c9a2f7p+8,                           // index
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Where the library switches between its cases, and one step either side.
constexpr double kSpecialCaseBounds[] = {
    0.0, -0.0, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55, -0x1.fffffffffffffp-55, 0x1p-1074, -0x1p-1022,
    0x1.fffffffffffffp+8, -0x1.fffffffffffffp+8, 512.0, -512.0,
    0x1.62e42fefa39efp+9,   // ln of the largest double
    -0x1.74385446d71c3p+9,  // ln of the smallest subnormal
    1000.0, -1000.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
};

// An even sweep over the distances a kernel meets, both signs.
constexpr double kSweepSpan = 40.0;
constexpr int kSweepPoints = 2048;
// Every binade of the ordinary range, three significands in each, both signs.
constexpr int kSmallestBinade = -54;
constexpr int kLargestBinade = 8;
constexpr double kSignificands[] = {1.0, 1.3, 1.7};

std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void libraryExpOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count) {
    for (std::int64_t b = 0; b < count; ++b) out[b] = std::exp(-(s[b] * gamma));
}

}  // namespace

std::vector<double> exactExpProbeArguments() {
    std::vector<double> x(std::begin(kFusionSensitive), std::end(kFusionSensitive));
    x.insert(x.end(), std::begin(kSpecialCaseBounds), std::end(kSpecialCaseBounds));
    for (int j = 1; j <= kSweepPoints; ++j) {
        const double v = kSweepSpan * j / kSweepPoints;
        x.push_back(-v);
        x.push_back(v);
    }
    for (int e = kSmallestBinade; e <= kLargestBinade; ++e) {
        for (double m : kSignificands) {
            x.push_back(std::ldexp(m, e));
            x.push_back(-std::ldexp(m, e));
        }
    }
    return x;
}

bool replicaAgreesWith(ExpFunction reference) {
    const std::vector<double> x = exactExpProbeArguments();
    std::vector<double> replica(x.size());
    exactExpReplica(x.data(), replica.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (bitsOf(replica[k]) != bitsOf(reference(x[k]))) return false;
    }
    return true;
}

bool exactExpReplicaChosen() {
    static const bool chosen = exactExpReplicaRunnable() && replicaAgreesWith(libraryExp);
    return chosen;
}

void expOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count) {
    if (exactExpReplicaChosen()) {
        exactExpReplicaOfNegatedProducts(s, gamma, out, count);
    } else {
        libraryExpOfNegatedProducts(s, gamma, out, count);
    }
}

}  // namespace tandil
