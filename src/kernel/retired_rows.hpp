// RetiredRows: rows a reset dropped from the cache, kept to rebuild rows without recomputing known values.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/gaussian_kernel.hpp"
#include "kernel/kernel_row.hpp"
#include "kernel/row_pool.hpp"
#include "kernel/sample_view.hpp"

namespace tandil {

// A reset drops every cached row, and the solver then asks for most of them
// again over the grown active set. A kernel value depends only on its two
// samples, so a dropped row still holds exact values for the samples it
// covered: a fetch that misses takes those and computes only the samples
// the old layout lacked. The cache's contents and counts are untouched;
// only the work of a miss shrinks.
struct RetiredRows {
    std::vector<SharedRow> rowOf;           // by data row; empty when none is kept
    std::vector<std::int64_t> held;         // data rows with a kept row
    std::vector<std::int64_t> sourceOf;     // per active slot: the sample's slot in the old layout, or -1
    std::vector<std::int64_t> missingSamples;  // active samples the old layout lacked, by slot
    std::vector<std::int64_t> missingBefore;   // per unit of kSplitSlots active slots: missing slots before it
    SampleView missing;                     // those samples laid out for the distance pass
    std::vector<double> missingValues;      // scratch: kMaxRowsPerPass rows against the missing samples
    std::vector<std::int64_t> oldSlot;      // scratch: per sample, its slot in the old layout
};

// Keeps `rows`, laid out over oldLayout, for the kernel's new active set.
void retireRows(RetiredRows& retired, GaussianKernel& kernel, const std::vector<std::int64_t>& oldLayout,
                std::vector<SharedRow> rows, const std::vector<std::int64_t>& keys);

void dropRetiredRows(RetiredRows& retired);

// Whether a kept row of data row i waits to be rebuilt.
bool isRetired(const RetiredRows& retired, std::int64_t i);

// Sizes each into[r] to the kernel's active slots and fills it with the row of
// keys[r], rebuilt from its kept row (every key retired and distinct, at
// most kMaxRowsPerPass of them, their missing values computed in one pass).
// The kept rows are released, to the pool when nobody else holds them.
void reviveRows(RetiredRows& retired, GaussianKernel& kernel, int rows, const std::int64_t* keys,
                KernelRow* const* into, RowPool& pool);

}  // namespace tandil
