// The inner pass of a kernel row: squared distances of one or two rows to a block of active samples.
#pragma once

#include <cstdint>

namespace tandil {

// Active samples per pass: the partial sums of a block stay in L1.
constexpr std::int64_t kDistanceBlock = 256;

// For each of `rows` rows r (1 or 2) and b in 0 .. count-1:
// s[r * kDistanceBlock + b] = xsqrI[r] + xsqrJ[b], then for t = 0 .. width-1
// in order s = s - 2 * (xi[r][t] * columns[t * stride + b]). Every lane keeps
// that order and rounds each multiply and subtract on its own, so the SIMD
// build gives the same bits as the plain loop; two rows share one read of
// the columns.
void distancePass(int rows, const double* const* xi, const double* xsqrI, const double* xsqrJ,
                  const double* columns, std::int64_t stride, std::int64_t width, std::int64_t count, double* s);

}  // namespace tandil
