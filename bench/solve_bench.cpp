// Builds a ClassificationProblem over two blobs and times runClassificationSmo on it.
#include "solve_bench.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "bench_data.hpp"
#include "cache/kernel_cache.hpp"
#include "classification/classification_problem.hpp"
#include "parallel/worker_pool.hpp"

namespace tandil {
namespace bench {
namespace {

// Generates two-blob samples, builds a kernel, a row cache and a problem over them, and runs the
// SMO loop on it once. Data generation falls outside both clocks: one covers construction up to
// the reset of the active set, the other the solve alone. Support vectors are counted and the
// cache line is read once the second clock has stopped.
constexpr std::uint64_t kSolveSeed = 5489;
constexpr double kRegParam = 1.000000013351432e-10;  // what solveClassification passes
constexpr double kShift = 1.0;
constexpr std::int64_t kMaxSteps = 1000000000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

SolveTiming timeClassificationSolve(const SolveSettings& settings) {
    SolveTiming timing;
    timing.settings = settings;
    const LabelledRows data = twoBlobs(settings.n, settings.d, kSolveSeed);

    const auto setupStart = Clock::now();
    WorkerPool pool(settings.threads);
    // A copy, because the kernel takes its rows by move while data stays const; its cost counts as
    // setup.
    std::vector<std::vector<double>> rows = data.x;
    auto kernel = std::make_shared<GaussianKernel>(
        newGaussianKernel(std::move(rows), 1.0 / static_cast<double>(settings.d), nullptr, &pool));
    ClassificationProblem problem;
    problem.k = newKernelCache(kernel, settings.cacheSize);
    problem.y = data.y;
    problem.w.assign(data.y.size(), 1.0);
    problem.lmbda = settings.lmbda;
    problem.regParam = kRegParam;
    problem.shift = kShift;
    problem.maxAsum = std::numeric_limits<double>::infinity();
    std::vector<std::int64_t> all(static_cast<std::size_t>(settings.n));
    for (std::int64_t k = 0; k < settings.n; ++k) all[k] = k;
    // The active set starts as every sample in order, so n = 4 gives 0, 1, 2, 3.
    resetActiveSet(*problem.k, all);
    timing.setupSeconds = secondsSince(setupStart);

    const auto solveStart = Clock::now();
    // With the defaults the tolerance is 1e-3 * 0.1 = 1e-4.
    runClassificationSmo(problem, false, settings.verbose, kMaxSteps, settings.n, 1, settings.tolPerLambda * settings.lmbda, 0.0,
                         nullptr, timing.result);
    timing.wallSeconds = secondsSince(solveStart);

    for (std::size_t k = 0; k < timing.result.a.size(); ++k) {
        const double magnitude = timing.result.a[k] < 0.0 ? -timing.result.a[k] : timing.result.a[k];
        if (magnitude > 0.0) ++timing.supportVectors;
        // Exact equality picks out coefficients sitting on their bound. With weight 1, a = -1
        // counts in both totals, a = 0.4 only as a support vector, a = 0 in neither.
        if (magnitude == problem.w[k]) ++timing.boundedSupportVectors;
    }
    timing.cacheLine = cacheStatistics(*problem.k);
    return timing;
}

}  // namespace bench
}  // namespace tandil
