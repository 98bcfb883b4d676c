// Times kernel rows split over pools of several sizes, whatever the split rule would say of them.
#include "split_bench.hpp"

#include <memory>

#include "bench_data.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "kernel_row_bench.hpp"
#include "parallel/worker_pool.hpp"

namespace tandil {
namespace bench {
namespace {

// Builds one kernel over generated rows with every sample active, then times the same row
// computations on a fresh pool for each requested thread count. The kernel is shared by all the
// timings, so only the pool differs between them.
constexpr std::uint64_t kSplitSeed = 31337;
constexpr double kMicrosecondsPerSecond = 1e6;

}  // namespace

SplitTiming timeRowSplits(std::int64_t features, std::int64_t active, const std::vector<int>& threadCounts,
                          double minSeconds) {
    SplitTiming timing;
    timing.features = features;
    timing.active = active;
    GaussianKernel kernel = newGaussianKernel(normalRows(active, features, kSplitSeed), 1.0 / static_cast<double>(features));
    std::vector<std::int64_t> all(static_cast<std::size_t>(active));
    for (std::int64_t k = 0; k < active; ++k) all[k] = k;
    setKernelActiveSet(kernel, all);
    for (int threads : threadCounts) {
        WorkerPool pool(threads);
        pool.leastShareCost = 0.0;
        kernel.pool = &pool;
        std::int64_t rows = 0;
        const double seconds = timeComputedRows(kernel, active, minSeconds, rows);
        // Mean time per row, appended in the order of threadCounts: 0.5 s over 1000 rows gives 500
        // microseconds.
        timing.rowMicroseconds.push_back(kMicrosecondsPerSecond * seconds / static_cast<double>(rows));
        // The pool dies at the end of this iteration while the kernel lives on, so its pointer is
        // cleared first.
        kernel.pool = nullptr;
    }
    return timing;
}

}  // namespace bench
}  // namespace tandil
