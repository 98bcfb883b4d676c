// The inner pass of kernel rows: squared distances of a few rows to groups of active samples.
#pragma once

#include <cstdint>

namespace tandil {

// Samples per group: a group's features sit together, feature by feature
// ([feature][sample]), so one pass holds a row's sixteen running sums in
// registers across all features.
constexpr std::int64_t kGroupSize = 16;

// Slots whose distances a row collects before they go through exp: a whole
// number of groups, and small enough that the partial sums stay in L1.
constexpr std::int64_t kDistanceBlock = 256;

// Rows one pass computes at most. Several rows share every read of a group,
// so a batch of rows streams the samples from memory once, and every row
// after the first reads them from the core's own cache.
constexpr int kMaxRowsPerPass = 48;

// Sums a pass collects before they go through exp, over all its rows: a
// block of kDistanceBlock slots for up to eight rows, fewer slots for more.
constexpr std::int64_t kBlockSums = 8 * kDistanceBlock;

// The slots of a pass's block for `rows` rows: whole groups, at most
// kDistanceBlock, and rows times them at most kBlockSums where one group
// allows it.
inline std::int64_t blockSlots(int rows) {
    const std::int64_t fitting = kBlockSums / rows / kGroupSize * kGroupSize;
    return fitting < kGroupSize ? kGroupSize : (fitting > kDistanceBlock ? kDistanceBlock : fitting);
}

// For each of `rows` rows r (at most kMaxRowsPerPass), group g in
// 0 .. groups-1 and sample b of the group:
// s[r * stride + g * kGroupSize + b] = xsqrI[r] + xsqrJ[g * kGroupSize + b],
// then for t = 0 .. width-1 in order s = s - 2 * (xi[r][t] * x_j[t]), x_j[t]
// being columns[(g * width + t) * kGroupSize + b]. Every lane keeps that
// order and rounds each multiply and subtract on its own, so the SIMD build
// gives the same bits as the plain loop.
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t width, std::int64_t groups, double* s, std::int64_t stride);

// The same sums from rows whose features xi[r][t] hold -2 times the row's
// own: s = s + xi[r][t] * x_j[t]. That is the bits of distancePass when
// every feature of the rows and the samples is zero or has a magnitude in
// [kMinScaledMagnitude, kMaxScaledMagnitude]: -2 x is then exact, and no
// product of two features is subnormal or overflows, so rounding the scaled
// product is scaling the rounded one. Half the multiplies of distancePass,
// which matters where the pass is bound by the floating-point pipes.
void distancePassOfScaledRows(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                              const double* columns, std::int64_t width, std::int64_t groups, double* s,
                              std::int64_t stride);

// The factor of the rows' features for distancePassOfScaledRows.
constexpr double kCrossTermFactor = -2.0;

// 2^-511 and 2^511: products of two such magnitudes lie in [2^-1022, 2^1022],
// the normal range with room for the factor 2.
constexpr double kMinScaledMagnitude = 0x1p-511;
constexpr double kMaxScaledMagnitude = 0x1p511;

// Whether a feature value keeps distancePassOfScaledRows exact.
inline bool scalesExactly(double v) {
    const double magnitude = v < 0.0 ? -v : v;
    return v == 0.0 || (magnitude >= kMinScaledMagnitude && magnitude <= kMaxScaledMagnitude);
}

}  // namespace tandil
