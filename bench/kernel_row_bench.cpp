// Runs computeRow and the bare distance pass over a full active set and divides by the values made.
#include "kernel_row_bench.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_data.hpp"
#include "kernel/distance_pass.hpp"
#include "kernel/gaussian_kernel.hpp"

namespace tandil {
namespace bench {
namespace {

constexpr std::uint64_t kRowSeed = 20240611;
constexpr std::int64_t kRowStride = 7919;  // prime: consecutive timed rows are far apart in memory
constexpr std::int64_t kMinRows = kMaxRowsPerPass;  // so that batched passes cover the same rows
constexpr double kNanosecondsPerSecond = 1e9;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keeps the compiler from dropping rows nobody reads.
volatile double sink = 0.0;

// The same blocks computeRow hands to the pass, without exp and allocation;
// with several rows per pass the rows share every read of the samples, as
// when both candidates of a step miss the cache, or in a batch of restore
// rows.
double timePass(const GaussianKernel& kernel, std::int64_t active, std::int64_t rows, int rowsPerPass) {
    std::vector<double> s(static_cast<std::size_t>(kBlockSums));
    std::vector<double> features(static_cast<std::size_t>(kMaxRowsPerPass * kernel.width));
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < rows; r += rowsPerPass) {
        const double* xi[kMaxRowsPerPass];
        double xsqrI[kMaxRowsPerPass];
        for (int k = 0; k < rowsPerPass; ++k) {
            const std::int64_t i = ((r + k) * kRowStride) % active;
            xi[k] = features.data() + k * kernel.width;
            const double factor = kernel.scalesExactly ? kCrossTermFactor : 1.0;
            for (std::int64_t t = 0; t < kernel.width; ++t) {
                features[k * kernel.width + t] = factor * featureOf(kernel, i, t);
            }
            xsqrI[k] = kernel.xsqr[i];
        }
        const std::int64_t block = blockSlots(rowsPerPass);
        for (std::int64_t first = 0; first < active; first += block) {
            const std::int64_t count = std::min(block, active - first);
            const auto pass = kernel.scalesExactly ? distancePassOfScaledRows : distancePass;
            pass(rowsPerPass, xi, xsqrI, viewXsqr(kernel, kernel.active) + first,
                 groupColumns(viewColumns(kernel, kernel.active), kernel.width, first), kernel.width,
                 groupCount(count), s.data(), block);
            sink = sink + s[0];
        }
    }
    return secondsSince(start);
}

}  // namespace

double timeComputedRows(GaussianKernel& kernel, std::int64_t active, double minSeconds, std::int64_t& rows) {
    rows = 0;
    const auto start = Clock::now();
    double seconds = 0.0;
    while (rows < kMinRows || seconds < minSeconds) {
        const SharedRow row = computeRow(kernel, (rows * kRowStride) % active);
        sink = sink + row->data[static_cast<std::size_t>(rows % active)];
        ++rows;
        if (rows % kMaxRowsPerPass != 0) continue;
        seconds = secondsSince(start);
    }
    return seconds;
}

RowTiming timeKernelRows(std::int64_t features, std::int64_t active, double minSeconds) {
    GaussianKernel kernel = newGaussianKernel(normalRows(active, features, kRowSeed), 1.0 / features);
    std::vector<std::int64_t> all(static_cast<std::size_t>(active));
    for (std::int64_t k = 0; k < active; ++k) all[k] = k;
    setKernelActiveSet(kernel, all);

    RowTiming timing;
    timing.features = features;
    timing.active = active;
    const double rowSeconds = timeComputedRows(kernel, active, minSeconds, timing.rows);
    const double values = static_cast<double>(timing.rows) * static_cast<double>(active);
    timing.rowNsPerValue = rowSeconds * kNanosecondsPerSecond / values;
    const double scale = kNanosecondsPerSecond / values;
    for (int rowsPerPass : passRowCounts()) {
        timing.passNsPerValue.push_back(timePass(kernel, active, timing.rows, rowsPerPass) * scale);
    }
    return timing;
}

}  // namespace bench
}  // namespace tandil
