// KernelRow: kernel values of one sample against the active set, shared by cache and caller.
#pragma once

#include <memory>
#include <vector>

#include "kernel/row_allocator.hpp"

namespace tandil {

// Sizing a row leaves its values unwritten: every row is filled right after.
// A cache's rows live in its RowArena's slots (see RowPool).
using RowValues = std::vector<double, RowAllocator<double>>;

// Entry slot holds K(row, active.distinctIndex[slot]) for the active set of
// the time the row was computed, or of the latest shrink that cut it: one
// value per distinct sample, so a layout listing a sample twice (regression's
// two sides) stores it once, and position pos reads entry active.slotOf[pos].
struct KernelRow {
    RowValues data;
};

// The cache and a pair step may hold a row at once; a holder's row stays
// valid after the cache drops it.
using SharedRow = std::shared_ptr<KernelRow>;

}  // namespace tandil
