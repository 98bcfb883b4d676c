// KeptRows: rows a reset dropped from the cache, kept to rebuild rows without recomputing the values they hold.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/gaussian_kernel.hpp"
#include "kernel/sample_view.hpp"
#include "rows/kernel_row.hpp"
#include "rows/row_store.hpp"

namespace tandil {

// A reset drops every cached row, and the solver then asks for most of them
// again over the grown active set. A kernel value depends only on its two
// samples, so a dropped row still holds exact values for the samples it
// covered: a fetch that misses takes those and computes only the samples
// the old layout lacked. The cache's contents and counts are untouched;
// only the work of a miss shrinks.
struct KeptRows {
    std::vector<SharedRow> rowOf;           // by data row; empty when none is kept
    std::vector<std::int64_t> held;         // data rows with a kept row
    std::vector<std::int64_t> sourceOf;     // per active slot: the sample's slot in the old layout, or -1
    std::vector<std::int64_t> missingSamples;  // active samples the old layout lacked, by slot
    std::vector<std::int64_t> missingBefore;   // per group of active slots: missing slots before it
    SampleView missing;                     // those samples laid out for the distance pass
    std::vector<double> missingValues;      // scratch: kMaxRowsPerPass rows against the missing samples
    std::vector<std::int64_t> oldSlot;      // scratch: per sample, its slot in the old layout
};

// Keeps `rows`, laid out over the layout `old` (which the kernel's active
// set has just replaced), for the kernel's new active set.
void keepRows(KeptRows& kept, GaussianKernel& kernel, const SampleView& old, std::vector<SharedRow> rows,
              const std::vector<std::int64_t>& keys);

void dropKeptRows(KeptRows& kept);

// Whether a kept row of data row i waits to be rebuilt.
bool isKept(const KeptRows& kept, std::int64_t i);

// Fills out[r] (sized to the kernel's active slots) with the row of keys[r],
// rebuilt from its kept row (every key kept and distinct, at most
// kMaxRowsPerPass of them, their missing values computed in one pass). The
// kept rows are released, to the store when nobody else holds them.
void reviveRows(KeptRows& kept, GaussianKernel& kernel, int rows, const std::int64_t* keys, double* const* out,
                RowStore& store);

}  // namespace tandil
