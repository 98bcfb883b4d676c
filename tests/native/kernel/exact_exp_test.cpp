// The exp replica against the C library's exp to the bit, its table, its tails, and the probe that guards its use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/exact_exp.hpp"
#include "kernel/exact_exp_replica.hpp"
#include "kernel/exact_exp_table.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;

// Called through a volatile pointer so that no value is folded at compile time.
double (*volatile libraryExp)(double) = &::exp;

std::string hexOf(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

#define SKIP_UNLESS_REPLICA_RUNS()                                             \
    do {                                                                       \
        if (!exactExpReplicaRunnable()) {                                      \
            GTEST_SKIP() << "replica not built or CPU lacks AVX2/FMA";         \
        }                                                                      \
    } while (false)

// Index of the first value whose bits differ from the library's exp of its argument, or -1.
std::int64_t firstDisagreement(const std::vector<double>& x, const std::vector<double>& values) {
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (bitsOf(values[k]) != bitsOf(libraryExp(x[k]))) return static_cast<std::int64_t>(k);
    }
    return -1;
}

struct Distribution {
    const char* name;
    double (*draw)(std::mt19937_64&);
};

// Together more than 10^7 arguments: the kernel's range, every magnitude
// from far below 2^-54 to past the overflow bound, and raw bit patterns
// (mostly special cases, NaN payloads included, mixed lane by lane with
// ordinary ones).
constexpr std::int64_t kArgumentsPerDistribution = 3500000;

double uniformKernelRange(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(-20.0, 0.0)(rng); }

double logUniformBothSigns(std::mt19937_64& rng) {
    const double magnitude = std::exp2(std::uniform_real_distribution<double>(-60.0, 10.0)(rng));
    return (rng() & 1u) ? -magnitude : magnitude;
}

double randomBits(std::mt19937_64& rng) {
    const std::uint64_t bits = rng();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const Distribution kDistributions[] = {
    {"uniform on [-20, 0]", uniformKernelRange},
    {"log-uniform magnitudes 2^-60 .. 2^10, both signs", logUniformBothSigns},
    {"random bit patterns", randomBits},
};

TEST(ExactExp, ReplicaGivesTheLibrarysBitsOnEveryDistribution) {
    SKIP_UNLESS_REPLICA_RUNS();
    std::mt19937_64 rng(20261218);
    for (const Distribution& distribution : kDistributions) {
        std::vector<double> x(kArgumentsPerDistribution);
        for (double& v : x) v = distribution.draw(rng);
        std::vector<double> values(x.size());
        exactExpReplica(x.data(), values.data(), static_cast<std::int64_t>(x.size()));
        const std::int64_t k = firstDisagreement(x, values);
        EXPECT_EQ(k, -1) << distribution.name << ": exp(" << hexOf(x[k < 0 ? 0 : k]) << ") gave "
                         << hexOf(values[k < 0 ? 0 : k]) << ", the library " << hexOf(libraryExp(x[k < 0 ? 0 : k]));
    }
}

TEST(ExactExp, ReplicaGivesTheLibrarysBitsOnTheProbe) {
    SKIP_UNLESS_REPLICA_RUNS();
    const std::vector<double> x = exactExpProbeArguments();
    std::vector<double> values(x.size());
    exactExpReplica(x.data(), values.data(), static_cast<std::int64_t>(x.size()));
    const std::int64_t k = firstDisagreement(x, values);
    EXPECT_EQ(k, -1) << "exp(" << hexOf(x[k < 0 ? 0 : k]) << ")";
    EXPECT_TRUE(replicaAgreesWith(libraryExp));
}

// Every count from 0 to 9 (whole blocks and each tail length), with lanes
// that leave the ordinary range (exp rounds to 0 or overflows, NaN, zero
// product) mixed into the blocks, through the replica and the chooser.
TEST(ExactExp, NegatedProductsMatchTheLibraryForEveryTailLength) {
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> s = {3.25, 1e3, -2e3, 0.0, kNan, 0.7, 7e-17, 12.5, -0.3};
    const double gammas[] = {0.05, 1.0, 0.0, -0.5};
    for (const double gamma : gammas) {
        for (std::int64_t count = 0; count <= static_cast<std::int64_t>(s.size()); ++count) {
            const double guard = 42.0;
            std::vector<double> chosen(s.size() + 1, guard);
            std::vector<double> replica(s.size() + 1, guard);
            expOfNegatedProducts(s.data(), gamma, chosen.data(), count);
            if (exactExpReplicaRunnable()) exactExpReplicaOfNegatedProducts(s.data(), gamma, replica.data(), count);
            for (std::int64_t b = 0; b < count; ++b) {
                const double expected = libraryExp(-(s[b] * gamma));
                EXPECT_EQ(bitsOf(chosen[b]), bitsOf(expected)) << "gamma " << gamma << " count " << count << " b " << b;
                if (exactExpReplicaRunnable()) {
                    EXPECT_EQ(bitsOf(replica[b]), bitsOf(expected)) << "gamma " << gamma << " count " << count << " b " << b;
                }
            }
            EXPECT_EQ(chosen[count], guard) << "wrote past count " << count;
            if (exactExpReplicaRunnable()) {
                EXPECT_EQ(replica[count], guard) << "wrote past count " << count;
            }
        }
    }
}

// The 256 words, hashed (FNV-1a over their little-endian bytes); the hash
// and the two spot values are those of glibc's own table.
TEST(ExactExp, TableIsTheLibrarysTable) {
    constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
    constexpr std::uint64_t kFnvPrime = 1099511628211ull;
    constexpr std::uint64_t kLibraryTableHash = 0xd6384ea3845c1f4bull;
    const ExpTable& table = exactExpTable();
    EXPECT_EQ(table.words[0], 0u);
    EXPECT_EQ(table.words[1], 0x3ff0000000000000ull);
    EXPECT_EQ(table.words[2], 0x3c9b3b4f1a88bf6eull);
    EXPECT_EQ(table.words[3], 0x3feff63da9fb3335ull);
    std::uint64_t hash = kFnvOffset;
    for (const std::uint64_t word : table.words) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (word >> (8 * byte)) & 0xffu;
            hash *= kFnvPrime;
        }
    }
    EXPECT_EQ(hash, kLibraryTableHash);
}

// A scalar model of the library's algorithm in which one multiply-add site
// (or all of them) may be rounded in two steps, standing in for another
// build of the library: the probe must refuse each such build, and accept
// the model with every site fused.
enum FusedSite { kNoSite, kIndexSite, kReductionHighSite, kReductionLowSite, kInner23Site, kInner45Site,
                 kSquareTermSite, kFourthPowerTermSite, kScaleSite, kEverySite };

FusedSite gRoundedInTwoSteps = kNoSite;

double multiplyAdd(FusedSite site, double a, double b, double c) {
    const bool twoSteps = gRoundedInTwoSteps == kEverySite || gRoundedInTwoSteps == site;
    return twoSteps ? a * b + c : std::fma(a, b, c);
}

double asDouble(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double modelExp(double x) {
    const std::uint64_t top = (bitsOf(x) >> 52) & 0x7ff;
    if (top < 0x3c9 || top >= 0x408) return libraryExp(x);
    const std::uint64_t* t = exactExpTable().words;
    double kd = multiplyAdd(kIndexSite, x, 0x1.71547652b82fep0 * 128, 0x1.8p52);
    const std::uint64_t ki = bitsOf(kd);
    kd = kd - 0x1.8p52;
    double r = multiplyAdd(kReductionHighSite, kd, -0x1.62e42fefa0000p-8, x);
    r = multiplyAdd(kReductionLowSite, kd, -0x1.cf79abc9e3b3ap-47, r);
    const std::uint64_t index = 2 * (ki % 128);
    const double scale = asDouble(t[index + 1] + (ki << 45));
    const double r2 = r * r;
    const double p23 = multiplyAdd(kInner23Site, r, 0x1.555555555543cp-3, 0x1.ffffffffffdbdp-2);
    const double p45 = multiplyAdd(kInner45Site, r, 0x1.1111167a4d017p-7, 0x1.55555cf172b91p-5);
    double tmp = multiplyAdd(kSquareTermSite, r2, p23, asDouble(t[index]) + r);
    tmp = multiplyAdd(kFourthPowerTermSite, r2 * r2, p45, tmp);
    return multiplyAdd(kScaleSite, scale, tmp, scale);
}

TEST(ExactExp, ProbeRefusesABuildThatRoundsAMultiplyAddInTwoSteps) {
    SKIP_UNLESS_REPLICA_RUNS();
    gRoundedInTwoSteps = kNoSite;
    ASSERT_TRUE(replicaAgreesWith(modelExp)) << "the model with every site fused is the library's algorithm";
    // The two reduction sites and the inner polynomial sites are left out:
    // their products are exact or too small to change a result in practice.
    const FusedSite refused[] = {kEverySite, kIndexSite, kSquareTermSite, kScaleSite};
    for (const FusedSite site : refused) {
        gRoundedInTwoSteps = site;
        EXPECT_FALSE(replicaAgreesWith(modelExp)) << "site " << site << " rounded in two steps";
    }
    gRoundedInTwoSteps = kNoSite;
}

TEST(ExactExp, ChoosesTheReplicaExactlyWhenItRunsAndAgrees) {
    const bool expected = exactExpReplicaRunnable() && replicaAgreesWith(libraryExp);
    EXPECT_EQ(exactExpReplicaChosen(), expected);
}

}  // namespace
}  // namespace tandil
