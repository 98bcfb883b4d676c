// Four-lane copy of glibc's exp (its FMA build), from the C library's own algorithm and table.
#include "kernel/exact_exp_replica.hpp"

#include <cmath>

#include "kernel/exact_exp_table.hpp"

#ifndef TANDIL_BASELINE_ONLY
#include <immintrin.h>
#endif

namespace tandil {

#ifdef TANDIL_BASELINE_ONLY

// This build carries no AVX2 code: nothing may choose the replica, and a
// stray call still gets the library's values.
bool exactExpReplicaRunnable() { return false; }

void exactExpReplica(const double* x, double* out, std::int64_t count) {
    for (std::int64_t b = 0; b < count; ++b) out[b] = std::exp(x[b]);
}

void exactExpReplicaOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count) {
    for (std::int64_t b = 0; b < count; ++b) out[b] = std::exp(-(s[b] * gamma));
}

#else

namespace {

#define TANDIL_AVX2_FMA __attribute__((target("avx2,fma")))

constexpr int kLanes = 4;

// The library's constants: x = k ln2/128 + r with ln2/128 split in two so
// that k times the high part is exact, and the degree-5 polynomial for
// e^r - 1 - r (its terms from r^2 on).
constexpr double kInvLn2N = 0x1.71547652b82fep0 * kExpTableSize;
constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;
constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
constexpr double kRoundShift = 0x1.8p52;  // adding it rounds to an integer, left in the low bits
constexpr double kC2 = 0x1.ffffffffffdbdp-2;
constexpr double kC3 = 0x1.555555555543cp-3;
constexpr double kC4 = 0x1.55555cf172b91p-5;
constexpr double kC5 = 0x1.1111167a4d017p-7;

// Sign and exponent bits, by which the library picks its special cases:
// below 2^-54 it returns 1 + x, from 512 on the scale may leave the normal
// range. The replica covers [kTinyTop, kLargeTop) only.
constexpr int kExponentShift = 52;
constexpr long long kExponentMask = 0x7ff;
constexpr long long kTinyTop = 0x3c9;   // top bits of 2^-54
constexpr long long kLargeTop = 0x408;  // top bits of 512
constexpr int kScaleShift = kExponentShift - kExpTableBits;
constexpr long long kIndexMask = kExpTableSize - 1;

// The (tail, high) word pairs of four table entries, loaded pair by pair:
// four 16-byte loads and two unpacks, which cost far less than two gathers.
TANDIL_AVX2_FMA __attribute__((always_inline)) inline void tableEntries(const std::uint64_t* table, __m256i entry,
                                                                       __m256d& tail, __m256i& high) {
    alignas(32) long long k[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), entry);
    const auto pair = [table](long long e) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 2 * e)); };
    const __m256i even = _mm256_set_m128i(pair(k[2]), pair(k[0]));  // tail0 high0 tail2 high2
    const __m256i odd = _mm256_set_m128i(pair(k[3]), pair(k[1]));   // tail1 high1 tail3 high3
    tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(even, odd));
    high = _mm256_unpackhi_epi64(even, odd);
}

// Each value as glibc's __exp_fma computes it; the comments give its C
// source line, the fused ones are the multiply-adds of that build's code.
TANDIL_AVX2_FMA __attribute__((always_inline)) inline int expBlock(__m256d x, const std::uint64_t* table, double* out) {
    const __m256i top = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), kExponentShift),
                                         _mm256_set1_epi64x(kExponentMask));
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(kTinyTop), top),
                                            _mm256_cmpgt_epi64(top, _mm256_set1_epi64x(kLargeTop - 1)));
    // kd = InvLn2N * x + Shift (fused); ki = its bits; kd -= Shift
    const __m256d shift = _mm256_set1_pd(kRoundShift);
    __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(kInvLn2N), shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    // r = x + kd * NegLn2hiN + kd * NegLn2loN (both fused)
    __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(kNegLn2HiN), x);
    r = _mm256_fmadd_pd(kd, _mm256_set1_pd(kNegLn2LoN), r);
    // tail = T[2 (ki % N)]; sbits = T[2 (ki % N) + 1] + (ki << 45)
    __m256d tail;
    __m256i high;
    tableEntries(table, _mm256_and_si256(ki, _mm256_set1_epi64x(kIndexMask)), tail, high);
    const __m256i sbits = _mm256_add_epi64(high, _mm256_slli_epi64(ki, kScaleShift));
    // tmp = tail + r + r2 * (C2 + r * C3) + r2 * r2 * (C4 + r * C5), with
    // r2 = r * r: both inner polynomials and both outer products fused.
    const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(kC3), _mm256_set1_pd(kC2));
    const __m256d tailPlusR = _mm256_add_pd(r, tail);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(kC5), _mm256_set1_pd(kC4));
    const __m256d low = _mm256_fmadd_pd(p23, r2, tailPlusR);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d tmp = _mm256_fmadd_pd(r4, p45, low);
    // scale + scale * tmp (fused)
    const __m256d scale = _mm256_castsi256_pd(sbits);
    _mm256_storeu_pd(out, _mm256_fmadd_pd(scale, tmp, scale));
    return _mm256_movemask_pd(_mm256_castsi256_pd(outside));
}

// Lanes marked in `outsideLanes` take the C library's exp of their argument.
TANDIL_AVX2_FMA __attribute__((always_inline)) inline void libraryLanes(__m256d x, int outsideLanes, double* out) {
    double args[kLanes];
    _mm256_storeu_pd(args, x);
    for (int l = 0; l < kLanes; ++l) {
        if ((outsideLanes >> l) & 1) out[l] = std::exp(args[l]);
    }
}

// Where a block's four arguments come from: the values themselves, or the
// negated products -(s * gamma), each product rounded before the negation.
struct PlainArguments {
    const double* input;
    TANDIL_AVX2_FMA __attribute__((always_inline)) __m256d operator()(std::int64_t b) const {
        return _mm256_loadu_pd(input + b);
    }
};

struct NegatedProductArguments {
    const double* input;  // the factors s
    double gamma;
    TANDIL_AVX2_FMA __attribute__((always_inline)) __m256d operator()(std::int64_t b) const {
        const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(input + b), _mm256_set1_pd(gamma));
        return _mm256_xor_pd(product, _mm256_set1_pd(-0.0));
    }
};

// Whole blocks of four; returns the first position left over.
template <typename Arguments>
TANDIL_AVX2_FMA __attribute__((always_inline)) inline std::int64_t wholeBlocks(const Arguments& argumentsAt,
                                                                               const std::uint64_t* table, double* out,
                                                                               std::int64_t count) {
    std::int64_t b = 0;
    for (; b + kLanes <= count; b += kLanes) {
        const __m256d x = argumentsAt(b);
        const int outside = expBlock(x, table, out + b);
        if (outside != 0) libraryLanes(x, outside, out + b);
    }
    return b;
}

// The last count % 4 inputs, padded with copies of the first so that every
// lane is a real argument.
void padLast(const double* values, std::int64_t rest, double* block) {
    for (int l = 0; l < kLanes; ++l) block[l] = values[l < rest ? l : 0];
}

template <typename Arguments>
TANDIL_AVX2_FMA __attribute__((always_inline)) inline void replicaPass(const Arguments& argumentsAt, double* out,
                                                                       std::int64_t count) {
    const std::uint64_t* table = exactExpTable().words;
    const std::int64_t b = wholeBlocks(argumentsAt, table, out, count);
    if (b == count) return;
    double tailInput[kLanes];
    double tailOut[kLanes];
    padLast(argumentsAt.input + b, count - b, tailInput);
    Arguments tailArguments = argumentsAt;
    tailArguments.input = tailInput;
    wholeBlocks(tailArguments, table, tailOut, kLanes);
    for (std::int64_t l = 0; l < count - b; ++l) out[b + l] = tailOut[l];
}

}  // namespace

bool exactExpReplicaRunnable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

TANDIL_AVX2_FMA void exactExpReplica(const double* x, double* out, std::int64_t count) {
    replicaPass(PlainArguments{x}, out, count);
}

TANDIL_AVX2_FMA void exactExpReplicaOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count) {
    replicaPass(NegatedProductArguments{s, gamma}, out, count);
}

#endif

}  // namespace tandil
