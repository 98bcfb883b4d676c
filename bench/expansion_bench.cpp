// Times expandKernel as the companion's predictions run it: support vectors laid out once, rows from an array.
#include "expansion_bench.hpp"

#include <algorithm>
#include <chrono>

#include "bench_data.hpp"
#include "kernel/kernel_expansion.hpp"
#include "parallel/worker_pool.hpp"

namespace tandil {
namespace bench {
namespace {

// Both point sets come from fixed-seed generators and are flattened once, so every thread count
// works on the same numbers. Each count then gets its own pool and its own kernel layout, both
// built before the clock starts, and only the expandKernel calls are timed. The runs overwrite one
// output buffer, and the results hold one figure per requested count, in the order given.
constexpr std::uint64_t kVectorSeed = 4711;
constexpr std::uint64_t kRowSeed = 4712;
constexpr int kLeastRuns = 3;
constexpr double kNanosecondsPerSecond = 1e9;

// Rows end up back to back in row-major order, the plain array that DenseRows is given as a
// pointer with its row and column counts.
std::vector<double> flattened(const std::vector<std::vector<double>>& rows) {
    std::vector<double> values;
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    return values;
}

}  // namespace

ExpansionTiming timeExpansion(std::int64_t supportVectors, std::int64_t features, std::int64_t rows,
                              const std::vector<int>& threadCounts, double minSeconds) {
    ExpansionTiming timing{supportVectors, features, rows, {}};
    const std::vector<double> vectors = flattened(normalRows(supportVectors, features, kVectorSeed));
    const std::vector<double> values = flattened(normalRows(rows, features, kRowSeed));
    std::vector<double> coefficients(static_cast<std::size_t>(supportVectors));
    // Weights run 1, -0.5, 1, -0.5, so both signs occur and no term is zero.
    for (std::int64_t k = 0; k < supportVectors; ++k) coefficients[k] = k % 2 == 0 ? 1.0 : -0.5;
    const ExpansionTerms terms = expansionTerms(coefficients.data(), 1, supportVectors);
    const double intercept = 0.0;
    std::vector<double> out(static_cast<std::size_t>(rows));
    for (int threads : threadCounts) {
        WorkerPool pool(threads);
        const GaussianKernel layout = newGaussianKernel(DenseRows{vectors.data(), supportVectors, features, nullptr},
                                                        1.0 / static_cast<double>(features), &pool);
        double best = 0.0;
        double total = 0.0;
        // Both conditions must be met to stop: a minSeconds of 0 still gives three runs, and slow
        // runs go on no longer than those three once the time is reached.
        for (int run = 0; run < kLeastRuns || total < minSeconds; ++run) {
            const auto start = std::chrono::steady_clock::now();
            expandKernel(layout, terms, &intercept, DenseRows{values.data(), rows, features, nullptr}, out.data(), &pool);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The first run has to seed the minimum, because best starts at 0 and std::min would
            // keep that 0.
            best = run == 0 ? seconds : std::min(best, seconds);
            total += seconds;
        }
        // This is wall time over all kernel values: 4000 support vectors by 20000 rows make 80
        // million values, so a best run of 0.08 s gives 1 ns.
        timing.nsPerValue.push_back(kNanosecondsPerSecond * best / static_cast<double>(supportVectors * rows));
    }
    return timing;
}

}  // namespace bench
}  // namespace tandil
