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

// Rows r of `Groups` consecutive groups, the running sums held in registers
// across the features; each sample's features are read once for all the
// rows. With Scaled the rows' features come already multiplied by -2, which
// leaves one multiply and one add per feature.
template <bool Scaled, int Rows, int Groups>
__attribute__((always_inline)) inline void distanceGroups(const double* const* xi, const double* xsqrI,
                                                          const double* __restrict xsqrJ,
                                                          const double* __restrict columns, std::int64_t width,
                                                          double* __restrict s) {
    constexpr int kVectors = Groups * kVectorsPerGroup;
    const std::int64_t groupStride = width * kGroupSize;
    Lanes sum[Rows][kVectors];
    for (int r = 0; r < Rows; ++r) {
        for (int v = 0; v < kVectors; ++v) sum[r][v] = broadcast(xsqrI[r]) + loadLanes(xsqrJ + v * kLaneCount);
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
            for (int v = 0; v < kVectorsPerGroup; ++v) {
                xj[h * kVectorsPerGroup + v] = loadLanes(columns + h * groupStride + t * kGroupSize + v * kLaneCount);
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
        for (int v = 0; v < kVectors; ++v) storeLanes(s + r * kDistanceBlock + v * kLaneCount, sum[r][v]);
    }
}

// Eight sums fill AVX2's sixteen vector registers with the columns and the
// broadcasts: two rows over one group, or one row over two groups (so a
// single row still has eight independent chains of subtractions).
constexpr int kRowsPerGroupPass = 2;
constexpr int kGroupsPerRowPass = 2;

template <bool Scaled>
__attribute__((always_inline)) inline void distanceRows(int rows, const double* const* xi, const double* xsqrI,
                                                        const double* xsqrJ, const double* columns,
                                                        std::int64_t width, std::int64_t groups, double* s) {
    const std::int64_t groupStride = width * kGroupSize;
    std::int64_t g = 0;
    const int pairedRows = rows / kRowsPerGroupPass * kRowsPerGroupPass;
    for (; g + kGroupsPerRowPass <= groups; g += kGroupsPerRowPass) {
        const double* groupColumns = columns + g * groupStride;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        for (int r = 0; r < pairedRows; r += kRowsPerGroupPass) {
            for (int h = 0; h < kGroupsPerRowPass; ++h) {
                distanceGroups<Scaled, kRowsPerGroupPass, 1>(xi + r, xsqrI + r, groupXsqr + h * kGroupSize,
                                                     groupColumns + h * groupStride, width,
                                                     groupSums + r * kDistanceBlock + h * kGroupSize);
            }
        }
        if (pairedRows < rows) {
            distanceGroups<Scaled, 1, kGroupsPerRowPass>(xi + pairedRows, xsqrI + pairedRows, groupXsqr, groupColumns, width,
                                                 groupSums + pairedRows * kDistanceBlock);
        }
    }
    for (; g < groups; ++g) {
        const double* groupColumns = columns + g * groupStride;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        for (int r = 0; r < pairedRows; r += kRowsPerGroupPass) {
            distanceGroups<Scaled, kRowsPerGroupPass, 1>(xi + r, xsqrI + r, groupXsqr, groupColumns, width,
                                                 groupSums + r * kDistanceBlock);
        }
        if (pairedRows < rows) {
            distanceGroups<Scaled, 1, 1>(xi + pairedRows, xsqrI + pairedRows, groupXsqr, groupColumns, width,
                                 groupSums + pairedRows * kDistanceBlock);
        }
    }
}

}  // namespace

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t width, std::int64_t groups, double* s) {
    distanceRows<false>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s);
}

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePassOfScaledRows(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                              const double* columns, std::int64_t width, std::int64_t groups, double* s) {
    distanceRows<true>(rows, xi, xsqrI, xsqrJ, columns, width, groups, s);
}

}  // namespace tandil
