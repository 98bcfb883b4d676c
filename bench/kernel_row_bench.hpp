// Timing of computeRow and of its distance pass alone, per kernel value.
#pragma once

#include <cstdint>

namespace tandil {

struct GaussianKernel;

namespace bench {

struct RowTiming {
    std::int64_t features = 0;
    std::int64_t active = 0;
    std::int64_t rows = 0;          // rows computed in the timed run
    double rowNsPerValue = 0.0;     // computeRow: distance pass, exp and the row allocation
    double passNsPerValue = 0.0;    // the distance pass alone over the same blocks, one row per pass
    double pairPassNsPerValue = 0.0;  // the same with two rows per pass
    double batchPassNsPerValue = 0.0;  // the same with kMaxRowsPerPass rows per pass
};

// Times rows of a kernel over `active` random rows of `features` features,
// all of them active, for at least the given number of seconds each.
RowTiming timeKernelRows(std::int64_t features, std::int64_t active, double minSeconds);

// Seconds spent computing `rows` rows of the kernel (a multiple of
// kMaxRowsPerPass, as many as fit minSeconds), far apart from one another,
// over an active set of the kernel's first `active` samples.
double timeComputedRows(GaussianKernel& kernel, std::int64_t active, double minSeconds, std::int64_t& rows);

}  // namespace bench
}  // namespace tandil
