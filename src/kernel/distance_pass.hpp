// The inner pass of a kernel row: squared distances of one row to a block of active samples.
#pragma once

#include <cstdint>

namespace tandil {

// For b in 0 .. count-1: s[b] = xsqrI + xsqrJ[b], then for t = 0 .. width-1 in
// order s[b] = s[b] - 2 * (xi[t] * columns[t * stride + b]). Every lane keeps
// that order and rounds each multiply and subtract on its own, so the SIMD
// variants give the same bits as the plain loop.
using DistancePass = void (*)(const double* xi, double xsqrI, const double* xsqrJ, const double* columns,
                              std::int64_t stride, std::int64_t width, std::int64_t count, double* s);

// The widest variant this processor runs, chosen once.
DistancePass selectDistancePass();

}  // namespace tandil
