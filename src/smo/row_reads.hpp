// A step's reads of kernel values from rows that may still wait for the pass that fills them.
#pragma once

#include <cstdint>

#include "kernel/kernel_cache.hpp"

namespace tandil {
namespace smo {

// K(k, k) from the row of variable k's sample at k's position pos.
template <typename View>
double ownValue(const View& view, const KernelRow& row, std::int64_t pos) {
    if (const double* diagonal = queuedDiagonal(*view.cache.kernel, row)) return *diagonal;
    return view.rowValue(row.data.data(), pos);
}

// K(p, q): row p at q's position, or row q at p's position while row p
// waits. The two are the same bits: the distance pass adds the same two
// squared norms and the same products, each product's factors swapped.
// At most one of the rows may wait.
template <typename View>
double pairValue(const View& view, const KernelRow& rowP, const KernelRow& rowQ, std::int64_t pPos,
                 std::int64_t qPos) {
    if (queuedDiagonal(*view.cache.kernel, rowP) != nullptr) return view.rowValue(rowQ.data.data(), pPos);
    return view.rowValue(rowP.data.data(), qPos);
}

}  // namespace smo
}  // namespace tandil
