// Baseline and AVX2 builds of the distance pass, chosen at run time.
#include "kernel/distance_pass.hpp"

namespace tandil {
namespace {

// One source for every instruction set: inlined into each variant below, where
// the compiler vectorises the loops over b, which only combine values of one lane.
__attribute__((always_inline)) inline void distancePassBody(const double* __restrict xi, double xsqrI,
                                                            const double* __restrict xsqrJ,
                                                            const double* __restrict columns, std::int64_t stride,
                                                            std::int64_t width, std::int64_t count,
                                                            double* __restrict s) {
    for (std::int64_t b = 0; b < count; ++b) s[b] = xsqrI + xsqrJ[b];
    for (std::int64_t t = 0; t < width; ++t) {
        const double xt = xi[t];
        const double* column = columns + t * stride;
        for (std::int64_t b = 0; b < count; ++b) {
            const double product = xt * column[b];
            s[b] = s[b] - 2.0 * product;
        }
    }
}

__attribute__((optimize("O3"))) void distancePassBaseline(const double* xi, double xsqrI, const double* xsqrJ,
                                                          const double* columns, std::int64_t stride,
                                                          std::int64_t width, std::int64_t count, double* s) {
    distancePassBody(xi, xsqrI, xsqrJ, columns, stride, width, count, s);
}

__attribute__((target("avx2"), optimize("O3"))) void distancePassAvx2(const double* xi, double xsqrI,
                                                                      const double* xsqrJ, const double* columns,
                                                                      std::int64_t stride, std::int64_t width,
                                                                      std::int64_t count, double* s) {
    distancePassBody(xi, xsqrI, xsqrJ, columns, stride, width, count, s);
}

}  // namespace

DistancePass selectDistancePass() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return distancePassAvx2;
    return distancePassBaseline;
}

}  // namespace tandil
