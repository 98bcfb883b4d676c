// The distance pass, built for baseline x86-64 and for AVX2 and picked at load time.
#include "kernel/distance_pass.hpp"

#include "shared/lanes.hpp"

namespace tandil {
namespace {

constexpr int kVectorsPerGroup = static_cast<int>(kGroupSize / kLaneCount);

// A group's features are read one after another from memory; asking for
// them this many features ahead keeps enough reads in flight that a single
// row, whose pass is bound by memory at high d, streams faster than the
// hardware prefetcher alone gets it.
constexpr std::int64_t kPrefetchFeatures = 16;
constexpr int kDoublesPerLine = 8;
constexpr int kLinesPerFeature = static_cast<int>(kGroupSize / kDoublesPerLine);

// Rows r of `Groups` consecutive groups, `Vectors` vectors of lanes of
// each (a whole group, or half of one), the running sums held in registers
// across the features; each sample's features are read once for all the
// rows. With Scaled the rows' features come already multiplied by -2, which
// leaves one multiply and one add per feature. Row r's sums go to
// s + r * stride.
template <bool Scaled, int Rows, int Groups, int Vectors>
__attribute__((always_inline)) inline void distanceGroups(const double* const* xi, const double* xsqrI,
                                                          const double* __restrict xsqrJ,
                                                          const double* __restrict columns, std::int64_t width,
                                                          double* __restrict s, std::int64_t stride) {
    constexpr int kVectors = Groups * Vectors;
    const std::int64_t groupStride = width * kGroupSize;
    Lanes sum[Rows][kVectors];
    for (int r = 0; r < Rows; ++r) {
        for (int h = 0; h < Groups; ++h) {
            for (int v = 0; v < Vectors; ++v) {
                sum[r][h * Vectors + v] = broadcast(xsqrI[r]) + loadLanes(xsqrJ + h * kGroupSize + v * kLaneCount);
            }
        }
    }
    for (std::int64_t t = 0; t < width; ++t) {
        if (t + kPrefetchFeatures < width) {
            for (int h = 0; h < Groups; ++h) {
                const double* ahead = columns + h * groupStride + (t + kPrefetchFeatures) * kGroupSize;
                for (int line = 0; line < kLinesPerFeature; ++line) __builtin_prefetch(ahead + line * kDoublesPerLine);
            }
        }
        Lanes xj[kVectors];
        for (int h = 0; h < Groups; ++h) {
            for (int v = 0; v < Vectors; ++v) {
                xj[h * Vectors + v] = loadLanes(columns + h * groupStride + t * kGroupSize + v * kLaneCount);
            }
        }
        for (int r = 0; r < Rows; ++r) {
            // Written as four reads of one address, GCC loads it with a
            // single broadcast from memory; through broadcast() it takes a
            // load and a cross-lane insert, which uses a vector pipe.
            const double* xr = xi[r];
            const Lanes xt = Lanes{xr[t], xr[t], xr[t], xr[t]};
            for (int v = 0; v < kVectors; ++v) {
                const Lanes product = xt * xj[v];
                if (Scaled) {
                    sum[r][v] = sum[r][v] + product;
                } else {
                    sum[r][v] = sum[r][v] - 2.0 * product;
                }
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        for (int h = 0; h < Groups; ++h) {
            for (int v = 0; v < Vectors; ++v) {
                storeLanes(s + r * stride + h * kGroupSize + v * kLaneCount, sum[r][h * Vectors + v]);
            }
        }
    }
}

// Eight sums fill AVX2's sixteen vector registers with the columns and the
// broadcasts: two rows over one group, or one row over two groups (so a
// single row still has eight independent chains of subtractions).
constexpr int kRowsPerGroupPass = 2;
constexpr int kGroupsPerRowPass = 2;

// With more rows, twelve sums: six rows over half a group, which reads two
// vectors of columns for twelve products (two rows over a group read four
// for eight), so that a group read from the core's own cache feeds the
// floating-point pipes rather than the loads.
constexpr int kRowsPerHalfGroupPass = 6;
constexpr int kHalfGroupVectors = kVectorsPerGroup / 2;
constexpr std::int64_t kHalfGroup = kGroupSize / 2;

// Fewer than six rows, which stream the groups from memory: pairs of rows
// over a group, a single row over two groups.
template <bool Scaled>
__attribute__((always_inline)) inline void distanceFewRows(int rows, const double* const* xi, const double* xsqrI,
                                                           const double* xsqrJ, const double* columns,
                                                           std::int64_t width, std::int64_t groups, double* s,
                                                           std::int64_t stride) {
    const std::int64_t groupStride = width * kGroupSize;
    std::int64_t g = 0;
    const int pairedRows = rows / kRowsPerGroupPass * kRowsPerGroupPass;
    for (; g + kGroupsPerRowPass <= groups; g += kGroupsPerRowPass) {
        const double* groupColumns = columns + g * groupStride;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        for (int r = 0; r < pairedRows; r += kRowsPerGroupPass) {
            for (int h = 0; h < kGroupsPerRowPass; ++h) {
                distanceGroups<Scaled, kRowsPerGroupPass, 1, kVectorsPerGroup>(
                    xi + r, xsqrI + r, groupXsqr + h * kGroupSize, groupColumns + h * groupStride, width,
                    groupSums + r * stride + h * kGroupSize, stride);
            }
        }
        if (pairedRows < rows) {
            distanceGroups<Scaled, 1, kGroupsPerRowPass, kVectorsPerGroup>(
                xi + pairedRows, xsqrI + pairedRows, groupXsqr, groupColumns, width, groupSums + pairedRows * stride,
                stride);
        }
    }
    for (; g < groups; ++g) {
        const double* groupColumns = columns + g * groupStride;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        for (int r = 0; r < pairedRows; r += kRowsPerGroupPass) {
            distanceGroups<Scaled, kRowsPerGroupPass, 1, kVectorsPerGroup>(xi + r, xsqrI + r, groupXsqr, groupColumns,
                                                                         width, groupSums + r * stride, stride);
        }
        if (pairedRows < rows) {
            distanceGroups<Scaled, 1, 1, kVectorsPerGroup>(xi + pairedRows, xsqrI + pairedRows, groupXsqr,
                                                           groupColumns, width, groupSums + pairedRows * stride,
                                                           stride);
        }
    }
}

// Both halves of one group for `Rows` rows.
template <bool Scaled, int Rows>
__attribute__((always_inline)) inline void distanceHalves(const double* const* xi, const double* xsqrI,
                                                          const double* xsqrJ, const double* columns,
                                                          std::int64_t width, double* s, std::int64_t stride) {
    for (std::int64_t half = 0; half < kGroupSize; half += kHalfGroup) {
        distanceGroups<Scaled, Rows, 1, kHalfGroupVectors>(xi, xsqrI, xsqrJ + half, columns + half, width, s + half,
                                                           stride);
    }
}

// Many rows: group by group, every row passes over a group while it sits
// in the core's cache, six rows at a time, the rest in pairs and one.
template <bool Scaled>
__attribute__((always_inline)) inline void distanceManyRows(int rows, const double* const* xi, const double* xsqrI,
                                                            const double* xsqrJ, const double* columns,
                                                            std::int64_t width, std::int64_t groups, double* s,
                                                            std::int64_t stride) {
    const std::int64_t groupStride = width * kGroupSize;
    for (std::int64_t g = 0; g < groups; ++g) {
        const double* groupColumns = columns + g * groupStride;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        int r = 0;
        for (; r + kRowsPerHalfGroupPass <= rows; r += kRowsPerHalfGroupPass) {
            distanceHalves<Scaled, kRowsPerHalfGroupPass>(xi + r, xsqrI + r, groupXsqr, groupColumns, width,
                                                          groupSums + r * stride, stride);
        }
        for (; r + kRowsPerGroupPass <= rows; r += kRowsPerGroupPass) {
            distanceGroups<Scaled, kRowsPerGroupPass, 1, kVectorsPerGroup>(xi + r, xsqrI + r, groupXsqr, groupColumns,
                                                                         width, groupSums + r * stride, stride);
        }
        if (r < rows) {
            distanceGroups<Scaled, 1, 1, kVectorsPerGroup>(xi + r, xsqrI + r, groupXsqr, groupColumns, width,
                                                           groupSums + r * stride, stride);
        }
    }
}

template <bool Scaled>
__attribute__((always_inline)) inline void distanceRows(int rows, const double* const* xi, const double* xsqrI,
                                                        const double* xsqrJ, const double* columns,
                                                        std::int64_t width, std::int64_t groups, double* s,
                                                        std::int64_t stride) {
    // A few rows' sums are a block of kDistanceBlock apart; with that stride
    // known, their addresses cost no multiply.
    if (rows < kRowsPerHalfGroupPass && stride == kDistanceBlock) {
        distanceFewRows<Scaled>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s, kDistanceBlock);
    } else if (rows < kRowsPerHalfGroupPass) {
        distanceFewRows<Scaled>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s, stride);
    } else {
        distanceManyRows<Scaled>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s, stride);
    }
}

}  // namespace

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t width, std::int64_t groups, double* s, std::int64_t stride) {
    distanceRows<false>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s, stride);
}

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePassOfScaledRows(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                              const double* columns, std::int64_t width, std::int64_t groups, double* s,
                              std::int64_t stride) {
    distanceRows<true>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s, stride);
}

}  // namespace tandil
