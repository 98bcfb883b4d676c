// The distance pass, built for baseline x86-64 and for AVX2 and picked at load time.
#include "kernel/distance_pass.hpp"

#include "shared/lanes.hpp"

namespace tandil {
namespace {

constexpr int kVectorsPerGroup = static_cast<int>(kGroupSize / kLaneCount);

// Rows r of one group, the running sums held in registers across the
// features; each sample's column of features is read once for all the rows.
template <int Rows>
__attribute__((always_inline)) inline void distanceGroup(const double* const* xi, const double* xsqrI,
                                                         const double* __restrict xsqrJ,
                                                         const double* __restrict columns, std::int64_t width,
                                                         double* __restrict s) {
    Lanes sum[Rows][kVectorsPerGroup];
    for (int r = 0; r < Rows; ++r) {
        for (int v = 0; v < kVectorsPerGroup; ++v) sum[r][v] = broadcast(xsqrI[r]) + loadLanes(xsqrJ + v * kLaneCount);
    }
    for (std::int64_t t = 0; t < width; ++t) {
        Lanes xj[kVectorsPerGroup];
        for (int v = 0; v < kVectorsPerGroup; ++v) xj[v] = loadLanes(columns + t * kGroupSize + v * kLaneCount);
        for (int r = 0; r < Rows; ++r) {
            const Lanes xt = broadcast(xi[r][t]);
            for (int v = 0; v < kVectorsPerGroup; ++v) {
                const Lanes product = xt * xj[v];
                sum[r][v] = sum[r][v] - 2.0 * product;
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        for (int v = 0; v < kVectorsPerGroup; ++v) storeLanes(s + r * kDistanceBlock + v * kLaneCount, sum[r][v]);
    }
}

// Two rows fill the sixteen vector registers of AVX2 (eight sums, four
// columns, the broadcasts); more would spill the sums.
constexpr int kRowsPerGroupPass = 2;

}  // namespace

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t width, std::int64_t groups, double* s) {
    for (std::int64_t g = 0; g < groups; ++g) {
        const double* groupColumns = columns + g * width * kGroupSize;
        const double* groupXsqr = xsqrJ + g * kGroupSize;
        double* groupSums = s + g * kGroupSize;
        int r = 0;
        for (; r + kRowsPerGroupPass <= rows; r += kRowsPerGroupPass) {
            distanceGroup<kRowsPerGroupPass>(xi + r, xsqrI + r, groupXsqr, groupColumns, width,
                                             groupSums + r * kDistanceBlock);
        }
        if (r < rows) distanceGroup<1>(xi + r, xsqrI + r, groupXsqr, groupColumns, width, groupSums + r * kDistanceBlock);
    }
}

}  // namespace tandil
