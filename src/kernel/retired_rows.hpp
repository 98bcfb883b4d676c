// RetiredRows: rows a reset dropped from the cache, kept to rebuild rows without recomputing known values.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/gaussian_kernel.hpp"
#include "kernel/kernel_row.hpp"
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
    std::vector<std::int64_t> sourceOf;     // per active position: position in the old layout, or -1
    std::vector<std::int64_t> missingSamples;  // active samples the old layout lacked, by position
    SampleView missing;                     // those samples laid out for the distance pass
    std::vector<double> missingValues;      // scratch: one row against the missing samples
};

// Keeps `rows`, laid out over oldLayout, for the kernel's new active set.
void retireRows(RetiredRows& retired, GaussianKernel& kernel, const std::vector<std::int64_t>& oldLayout,
                std::vector<SharedRow> rows, const std::vector<std::int64_t>& keys);

void dropRetiredRows(RetiredRows& retired);

// The row of i over the kernel's active set rebuilt from its kept row, or
// nullptr when none is kept; the kept row is released either way.
SharedRow reviveRow(RetiredRows& retired, const GaussianKernel& kernel, std::int64_t i);

}  // namespace tandil
