// Timing of computeRow and of its distance pass alone, per kernel value.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {

struct GaussianKernel;

namespace bench {

struct RowTiming {
    std::int64_t features = 0;
    std::int64_t active = 0;
    std::int64_t rows = 0;          // rows computed in the timed run
    double rowNsPerValue = 0.0;     // computeRow: distance pass, exp and the row allocation
    // The distance pass alone over the same blocks, per value, for each of
    // kPassRowCounts rows per pass.
    std::vector<double> passNsPerValue;
};

// Rows per pass that the table times.
inline const std::vector<int>& passRowCounts() {
    static const std::vector<int> counts = {1, 2, 4, 6, 12, 24, 48};
    return counts;
}

// Times rows of a kernel over `active` random rows of `features` features,
// all of them active, for at least the given number of seconds each.
RowTiming timeKernelRows(std::int64_t features, std::int64_t active, double minSeconds);

// Seconds spent computing `rows` rows of the kernel (a multiple of
// kMaxRowsPerPass, as many as fit minSeconds), far apart from one another,
// over an active set of the kernel's first `active` samples.
double timeComputedRows(GaussianKernel& kernel, std::int64_t active, double minSeconds, std::int64_t& rows);

}  // namespace bench
}  // namespace tandil
