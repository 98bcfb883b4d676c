// KernelRow: kernel values of one sample against the active set, shared by cache and caller.
#pragma once

#include <memory>
#include <vector>

namespace tandil {

// Entry pos holds K(row, activeSet[pos]) for the active set of the time the
// row was computed, or of the latest shrink that cut it.
struct KernelRow {
    std::vector<double> data;
};

// The cache and a pair step may hold a row at once; a holder's row stays
// valid after the cache drops it.
using SharedRow = std::shared_ptr<KernelRow>;

}  // namespace tandil
