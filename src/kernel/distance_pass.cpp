// The distance pass, built for baseline x86-64 and for AVX2 and picked at load time.
#include "kernel/distance_pass.hpp"

#include "shared/lanes.hpp"

namespace tandil {
namespace {

template <int Rows>
__attribute__((always_inline)) inline void distanceRows(const double* const* xi, const double* xsqrI,
                                                        const double* __restrict xsqrJ,
                                                        const double* __restrict columns, std::int64_t stride,
                                                        std::int64_t width, std::int64_t count,
                                                        double* __restrict s) {
    for (int r = 0; r < Rows; ++r) {
        for (std::int64_t b = 0; b < count; ++b) s[r * kDistanceBlock + b] = xsqrI[r] + xsqrJ[b];
    }
    for (std::int64_t t = 0; t < width; ++t) {
        const double* column = columns + t * stride;
        for (int r = 0; r < Rows; ++r) {
            const double xt = xi[r][t];
            double* partial = s + r * kDistanceBlock;
            for (std::int64_t b = 0; b < count; ++b) {
                const double product = xt * column[b];
                partial[b] = partial[b] - 2.0 * product;
            }
        }
    }
}

}  // namespace

TANDIL_LANE_PASS __attribute__((optimize("O3")))
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t stride, std::int64_t width, std::int64_t count, double* s) {
    if (rows == 2) {
        distanceRows<2>(xi, xsqrI, xsqrJ, columns, stride, width, count, s);
    } else {
        distanceRows<1>(xi, xsqrI, xsqrJ, columns, stride, width, count, s);
    }
}

}  // namespace tandil
