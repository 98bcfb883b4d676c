// Times scan, pair search and pair step of both solvers on a random state with cached rows.
#include "pass_bench.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bench_data.hpp"
#include "cache/kernel_cache.hpp"
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "smo/kind_operations.hpp"

namespace tandil {
namespace bench {
namespace {

constexpr std::uint64_t kPassSeed = 977;
constexpr std::int64_t kFeatures = 2;  // rows stay cached, so their cost does not enter
constexpr std::int64_t kDroppedEvery = 3;
constexpr double kRegParam = 1.000000013351432e-10;
constexpr double kLmbda = 0.1;
constexpr double kEpsilon = 0.1;
constexpr std::int64_t kMinRepeats = 20;
constexpr double kNanosecondsPerSecond = 1e9;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

volatile std::int64_t sink = 0;

// ns per active variable of one call of `pass`, repeated for minSeconds.
template <typename Pass>
double nsPerVariable(std::int64_t active, double minSeconds, Pass pass) {
    std::int64_t repeats = 0;
    const auto start = Clock::now();
    double seconds = 0.0;
    while (repeats < kMinRepeats || seconds < minSeconds) {
        sink = sink + pass();
        ++repeats;
        seconds = secondsSince(start);
    }
    return kNanosecondsPerSecond * seconds / static_cast<double>(repeats) / static_cast<double>(active);
}

// Gradients spread around zero, coefficients inside their boxes, a third of
// them at each bound, so that both kinds of partner occur.
void randomState(SolverState& state, std::int64_t count, const std::vector<double>& sides, std::mt19937_64& engine) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::int64_t k = 0; k < count; ++k) {
        const double u = unit(engine);
        const double magnitude = u < 1.0 / 3.0 ? 0.0 : (u < 2.0 / 3.0 ? 1.0 : unit(engine));
        const double a = sides[k] * magnitude;
        state.a.push_back(a);
        state.g.push_back(unit(engine) - 0.5);
        state.ka.push_back(unit(engine));
        state.dUp.push_back(sides[k] > 0.0 ? 1.0 - magnitude : magnitude);
        state.dDn.push_back(sides[k] > 0.0 ? magnitude : 1.0 - magnitude);
    }
    state.asum = 1.0;
    state.quotientsFinite = true;  // unit weights and coefficients, as a solve's start boxes find them
}

std::vector<std::int64_t> activeVariables(std::int64_t count, ActiveLayout layout) {
    std::vector<std::int64_t> active;
    for (std::int64_t k = 0; k < count; ++k) {
        if (layout == ActiveLayout::full || k % kDroppedEvery != 1) active.push_back(k);
    }
    return active;
}

// Times the passes of a problem whose state is set; the candidates are the
// first two positions, or for `fromExtremes` the scan's, so their rows are
// cached after the first call. From arbitrary candidates most blocks hold a
// partner the search must weigh in full; from the scan's, as in a solve, the
// gain bounds pass over nearly every block, so that timing is of the tests
// that pass over them.
template <typename Scan, typename Search, typename FromExtremes, typename Step, typename Fused>
PassTiming timeAll(std::int64_t variables, std::int64_t active, double minSeconds, Scan scan, Search search,
                   FromExtremes fromExtremes, Step step, Fused fused) {
    PassTiming timing;
    timing.variables = variables;
    timing.active = active;
    timing.scanNs = nsPerVariable(active, minSeconds, scan);
    timing.searchNs = nsPerVariable(active, minSeconds, search);
    timing.extremesNs = nsPerVariable(active, minSeconds, fromExtremes);
    timing.updateNs = nsPerVariable(active, minSeconds, step);
    timing.fusedNs = nsPerVariable(active, minSeconds, fused);
    return timing;
}

}  // namespace

const char* layoutName(ActiveLayout layout) {
    switch (layout) {
        case ActiveLayout::full:
            return "full";
        case ActiveLayout::gathered:
            return "gathered";
        case ActiveLayout::packed:
            return "packed";
    }
    return "";
}

PassTiming timeClassificationPasses(std::int64_t samples, ActiveLayout layout, double minSeconds) {
    const LabelledRows data = twoBlobs(samples, kFeatures, kPassSeed);
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(data.x, 1.0));
    ClassificationProblem problem;
    problem.k = newKernelCache(kernel, samples);
    problem.y = data.y;
    problem.w.assign(data.y.size(), 1.0);
    problem.lmbda = kLmbda;
    problem.regParam = kRegParam;
    problem.shift = 1.0;
    problem.maxAsum = std::numeric_limits<double>::infinity();
    std::mt19937_64 engine(kPassSeed);
    SolverState state;
    randomState(state, samples, data.y, engine);
    state.activeSet = activeVariables(samples, layout);
    resetActiveSet(*problem.k, state.activeSet);
    if (layout == ActiveLayout::packed) smo::packActive(variableView(problem, nullptr), state);
    const std::int64_t active = static_cast<std::int64_t>(state.activeSet.size());
    return timeAll(
        samples, active, minSeconds, [&] { return scanExtremes(problem, state, 0.0).iPos; },
        [&] { return selectPair(problem, 0, 1, state, 0.0).qPos; },
        [&, candidates = scanExtremes(problem, state, 0.0)] {
            return selectPair(problem, candidates.iPos, candidates.jPos, state, 0.0).qPos;
        },
        [&] {
            updatePair(problem, 0, 1, state);
            return std::int64_t{0};
        },
        [&] {
            Extremes next;
            return smo::updatePairAndScan(kernelThreadView(problem), 0, 1, state, next) ? next.iPos : std::int64_t{0};
        });
}

PassTiming timeRegressionPasses(std::int64_t samples, ActiveLayout layout, double minSeconds) {
    const std::vector<std::vector<double>> rows = normalRows(samples, kFeatures, kPassSeed);
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(rows, 1.0));
    RegressionProblem problem;
    problem.k = newKernelCache(kernel, samples);
    std::mt19937_64 engine(kPassSeed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::int64_t i = 0; i < samples; ++i) problem.y.push_back(normal(engine));
    problem.w.assign(static_cast<std::size_t>(samples), 1.0);
    problem.lmbda = kLmbda;
    problem.regParam = kRegParam;
    problem.epsilon = kEpsilon;
    problem.maxAsum = std::numeric_limits<double>::infinity();
    const std::int64_t variables = 2 * samples;
    std::vector<double> sides(static_cast<std::size_t>(variables));
    for (std::int64_t k = 0; k < variables; ++k) sides[k] = k < samples ? 1.0 : -1.0;
    SolverState state;
    randomState(state, variables, sides, engine);
    state.activeSet = activeVariables(variables, layout);
    std::vector<std::int64_t> rowLayout;
    for (const std::int64_t k : state.activeSet) rowLayout.push_back(sampleOf(k, samples));
    resetActiveSet(*problem.k, rowLayout);
    if (layout == ActiveLayout::packed) smo::packActive(variableView(problem, nullptr), state);
    const std::int64_t active = static_cast<std::int64_t>(state.activeSet.size());
    return timeAll(
        variables, active, minSeconds, [&] { return scanRegressionExtremes(problem, state, 0.0).iPos; },
        [&] { return chooseRegressionPair(problem, 0, 1, state, 0.0).qPos; },
        [&, candidates = scanRegressionExtremes(problem, state, 0.0)] {
            return chooseRegressionPair(problem, candidates.iPos, candidates.jPos, state, 0.0).qPos;
        },
        [&] {
            updateRegressionPair(problem, 0, 1, state);
            return std::int64_t{0};
        },
        [&] {
            Extremes next;
            return smo::updatePairAndScan(kernelThreadView(problem), 0, 1, state, next) ? next.iPos : std::int64_t{0};
        });
}

}  // namespace bench
}  // namespace tandil
