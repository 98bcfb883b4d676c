// Shared builders and plain reference formulas for the native tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "parallel/worker_pool.hpp"
#include "report/line_sink.hpp"
#include "smo/kind_operations.hpp"
#include "smo/smo_loop.hpp"

namespace tandil {
namespace testing_support {

using Rows = std::vector<std::vector<double>>;

// The curvature floor solveClassification uses: 1e-10 rounded to single precision.
constexpr double kRegParam = 1.000000013351432e-10;
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
constexpr std::int64_t kLargeCache = 10000;

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The value a row holds for active position pos: a row stores one value per
// distinct sample of the kernel's active layout.
inline double valueAt(const GaussianKernel& kernel, const KernelRow& row, std::size_t pos) {
    return row.data.at(static_cast<std::size_t>(kernel.active.slotOf.at(pos)));
}

// Each position's slot in a row over `layout`: distinct samples numbered in
// order of first appearance.
inline std::vector<std::size_t> slotNumbers(const std::vector<std::int64_t>& layout) {
    std::vector<std::size_t> slots;
    std::vector<std::int64_t> seen;
    for (std::int64_t j : layout) {
        const auto at = std::find(seen.begin(), seen.end(), j);
        slots.push_back(static_cast<std::size_t>(at - seen.begin()));
        if (at == seen.end()) seen.push_back(j);
    }
    return slots;
}

// The samples a layout lists, position by position.
inline std::vector<std::int64_t> layoutSamples(const SampleView& view) {
    std::vector<std::int64_t> samples;
    for (std::int64_t slot : view.slotOf) samples.push_back(view.distinctIndex.at(static_cast<std::size_t>(slot)));
    return samples;
}

inline std::size_t distinctCount(std::vector<std::int64_t> layout) {
    std::sort(layout.begin(), layout.end());
    return static_cast<std::size_t>(std::unique(layout.begin(), layout.end()) - layout.begin());
}

inline std::vector<std::int64_t> indexRange(std::int64_t count) {
    std::vector<std::int64_t> range(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) range[k] = k;
    return range;
}

// K(i, j) = exp(-gamma (|x_i|^2 + |x_j|^2 - 2 x_i.x_j)) one value at a time, in that order, over the
// common prefix of the two rows only.
inline double scalarKernel(const Rows& rows, double gamma, std::size_t i, std::size_t j) {
    auto norm = [](const std::vector<double>& row) {
        double s = 0.0;
        for (double v : row) s = s + v * v;
        return s;
    };
    const std::size_t m = std::min(rows[i].size(), rows[j].size());
    double s = norm(rows[i]) + norm(rows[j]);
    for (std::size_t t = 0; t < m; ++t) {
        const double p = rows[i][t] * rows[j][t];
        s = s - 2.0 * p;
    }
    return std::exp(-(s * gamma));
}

// Rows with entries uniform in [-1, 1]; ragged lengths in [1, width] when asked.
inline Rows randomRows(std::uint64_t seed, std::size_t n, std::size_t width, bool ragged = false) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<std::size_t> length(1, width);
    Rows rows(n);
    for (auto& row : rows) {
        row.resize(ragged ? length(engine) : width);
        for (double& v : row) v = value(engine);
    }
    return rows;
}

// Labels +1/-1 that follow a noisy linear rule, so the problem has both
// support vectors and clearly classified samples.
inline std::vector<double> noisyLabels(std::uint64_t seed, const Rows& rows) {
    std::mt19937_64 engine(seed ^ 0x5bd1e995u);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<double> y;
    for (const auto& row : rows) y.push_back(row[0] + noise(engine) > 0.0 ? 1.0 : -1.0);
    return y;
}

inline std::vector<double> randomWeights(std::uint64_t seed, std::size_t n) {
    std::mt19937_64 engine(seed ^ 0x2545f491u);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    std::vector<double> w(n);
    for (double& v : w) v = weight(engine);
    return w;
}

struct ProblemInput {
    Rows rows;
    std::vector<double> y;
    std::vector<double> w;
    double lmbda = 1.0;
    double gamma = 1.0;
    double smoothingParam = 0.0;
    double maxAsum = kNoLimit;
    double shift = 1.0;    // classification
    double epsilon = 0.1;  // regression
    std::int64_t cacheSize = kLargeCache;
    int threads = 1;
};

// A pool of `threads` threads (null for 1), made once per count and kept
// for the whole test program, that splits any work as far as its threads
// go, so that small problems take the threaded paths too.
inline WorkerPool* testPool(int threads) {
    if (threads <= 1) return nullptr;
    static std::map<int, std::unique_ptr<WorkerPool>> pools;
    std::unique_ptr<WorkerPool>& pool = pools[threads];
    if (pool == nullptr) {
        pool = std::make_unique<WorkerPool>(threads);
        pool->leastShareCost = 0.0;
    }
    return pool.get();
}

// Rows and passes run by `threads` threads, split however small they are.
inline std::shared_ptr<GaussianKernel> threadedKernel(const Rows& rows, double gamma, int threads) {
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(rows, gamma));
    kernel->pool = testPool(threads);
    return kernel;
}

// The kernel's active set laid out over every variable, as the solve loop
// lays it out when it starts, for tests that call the passes directly.
template <typename Problem>
Problem withFullLayout(Problem problem) {
    SolverState scratch;
    smo::activateAllVariables(variableView(problem, nullptr), scratch);
    return problem;
}

// The state a solve starts from, every variable active and the kernel laid
// out over them.
template <typename Problem>
SolverState startedState(const Problem& problem) {
    const auto view = variableView(problem, nullptr);
    SolverState state;
    smo::activateAllVariables(view, state);
    smo::startState(view, state);
    return state;
}

// The fields both problem records share, from the input.
template <typename Problem>
Problem problemFrom(const ProblemInput& input) {
    auto kernel = threadedKernel(input.rows, input.gamma, input.threads);
    Problem problem;
    problem.k = newKernelCache(kernel, input.cacheSize);
    problem.y = input.y;
    problem.w = input.w;
    problem.lmbda = input.lmbda;
    problem.regParam = kRegParam;
    problem.smoothingParam = input.smoothingParam;
    problem.maxAsum = input.maxAsum;
    return problem;
}

// Built the way solveClassification builds it, with the full layout.
inline ClassificationProblem makeProblem(const ProblemInput& input) {
    ClassificationProblem problem = problemFrom<ClassificationProblem>(input);
    problem.shift = input.shift;
    return withFullLayout(problem);
}

// Two samples at 0 and 1, y = {+1, -1}, w = 1, lmbda 0.1, gamma 1, shift 1.
inline ProblemInput twoSamples() {
    ProblemInput input;
    input.rows = {{0.0}, {1.0}};
    input.y = {1.0, -1.0};
    input.w = {1.0, 1.0};
    input.lmbda = 0.1;
    input.gamma = 1.0;
    return input;
}

inline ProblemInput randomInput(std::uint64_t seed, std::size_t n, std::size_t width) {
    ProblemInput input;
    input.rows = randomRows(seed, n, width);
    input.y = noisyLabels(seed, input.rows);
    input.w = randomWeights(seed, n);
    input.lmbda = 0.5;
    input.gamma = 1.5;
    return input;
}

struct LoopControls {
    bool logObjective = false;
    std::int64_t verbose = 0;
    std::int64_t maxSteps = 1000000;
    std::int64_t shrinkingPeriod = 0;
    std::int64_t callbackPeriod = 1;
    double tol = 1e-7;
    double timeLimit = 0.0;
    const ProgressCallback* callback = nullptr;
};

// Every line a solve loop sent, and the progress rows among them.
struct RecordedLines {
    std::vector<std::string> text;
    std::vector<ProgressRow> rows;
    std::string joined() const {
        std::string all;
        for (const std::string& line : text) all += line + "\n";
        return all;
    }
};

inline LineSink recordingSink(RecordedLines& lines) {
    return LineSink{[](const std::string& text, const ProgressRow* row, void* environment) {
                        auto* recorded = static_cast<RecordedLines*>(environment);
                        recorded->text.push_back(text);
                        if (row != nullptr) recorded->rows.push_back(*row);
                    },
                    &lines};
}

inline SmoControls smoControls(const LoopControls& controls, LineSink lines, InterruptCheck interrupt,
                               WorkerPool* pool) {
    return SmoControls{controls.logObjective, controls.verbose, controls.maxSteps, controls.shrinkingPeriod,
                       controls.callbackPeriod, controls.tol, controls.timeLimit, controls.callback, lines, interrupt,
                       pool};
}

// The loop on the problem's kernel's threads, as a solve call runs it.
template <typename Problem>
SolveResult solveOnKernelThreads(const Problem& problem, const LoopControls& controls, RecordedLines* lines = nullptr,
                                 InterruptCheck interrupt = InterruptCheck{}) {
    SolveResult result;
    runSmo(problem,
           smoControls(controls, lines ? recordingSink(*lines) : LineSink{}, interrupt, problem.k->kernel->pool),
           result);
    return result;
}

inline SolveResult solve(const ClassificationProblem& problem, const LoopControls& controls,
                         RecordedLines* lines = nullptr) {
    return solveOnKernelThreads(problem, controls, lines);
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// ka_k = (1/lmbda) * sum_l a_l K(l, k), from the rows, without the solver's running updates.
inline std::vector<double> kaFromScratch(const ProblemInput& input, const std::vector<double>& a) {
    const std::size_t n = a.size();
    std::vector<double> ka(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (std::size_t l = 0; l < n; ++l) sum += a[l] * scalarKernel(input.rows, input.gamma, l, k);
        ka[k] = sum / input.lmbda;
    }
    return ka;
}

inline double classSideOf(double label) { return label > 0.0 ? 1.0 : -1.0; }

// Optimality of a finished classification solve, checked from the result and
// the rows alone: every coefficient lies in its box, the sum is zero, the limit
// holds, and g + b + sigma * c is within tol / lmbda of 0 wherever the
// coefficient may still move in that direction.
inline void expectOptimal(const ProblemInput& input, const SolveResult& result, double tol) {
    const std::size_t n = input.y.size();
    ASSERT_EQ(result.a.size(), n);
    const std::vector<double> ka = kaFromScratch(input, result.a);
    const double bound = tol / input.lmbda;
    double sum = 0.0;
    double asum = 0.0;
    double weightSum = 0.0;
    const double s = input.smoothingParam;
    for (std::size_t k = 0; k < n; ++k) {
        const double y = input.y[k];
        const double w = input.w[k];
        const double side = classSideOf(y);
        const double lower = side > 0.0 ? 0.0 : -w;
        const double upper = side > 0.0 ? w : 0.0;
        const double a = result.a[k];
        // The rooms to the bounds are tracked apart from a, so a may pass a
        // bound by the rounding of its running sum.
        const double margin = 1e-9 * w;
        EXPECT_GE(a, lower - margin) << "sample " << k;
        EXPECT_LE(a, upper + margin) << "sample " << k;
        sum += a;
        asum += std::fabs(a);
        weightSum += w;
        const double g = ka[k] - y * input.shift + y * s * (2.0 * y * a / w - 1.0);
        const double residual = g + result.b + side * result.c;
        if (a > lower + margin) {
            EXPECT_LE(residual, bound) << "sample " << k << " can fall";
        }
        if (a < upper - margin) {
            EXPECT_GE(residual, -bound) << "sample " << k << " can rise";
        }
    }
    EXPECT_LE(std::fabs(sum), 1e-9 * weightSum);
    EXPECT_LE(asum, input.maxAsum * (1.0 + 1e-12));
    EXPECT_LT(result.violation * input.lmbda, tol);
}

// Two vectors of the same bits; field and trial name the place of a difference.
inline void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* field,
                           int trial) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << field << " of variable " << k << " in trial " << trial;
    }
}

// Two runs that end in the same state, bit for bit.
inline void expectSameRun(const SolveResult& got, const SolveResult& want) {
    ASSERT_EQ(got.steps, want.steps);
    ASSERT_EQ(got.a.size(), want.a.size());
    for (std::size_t k = 0; k < got.a.size(); ++k) ASSERT_EQ(bitsOf(got.a[k]), bitsOf(want.a[k])) << "a of " << k;
    EXPECT_EQ(bitsOf(got.b), bitsOf(want.b));
    EXPECT_EQ(bitsOf(got.c), bitsOf(want.c));
    EXPECT_EQ(bitsOf(got.value), bitsOf(want.value));
    EXPECT_EQ(bitsOf(got.violation), bitsOf(want.violation));
}

// A problem and state drawn from few distinct values, so that gradients,
// kernel values and gains tie often; the active set is either full or a
// random ascending subset, and the rooms need not match the coefficients.
struct RandomState {
    ProblemInput input;
    ClassificationProblem problem;
    SolverState state;
};

inline RandomState randomState(std::mt19937_64& engine) {
    auto pick = [&engine](std::initializer_list<double> values) {
        std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
        return *(values.begin() + index(engine));
    };
    std::uniform_int_distribution<std::size_t> count(1, 21);
    const std::size_t n = count(engine) == 21 ? 37 : count(engine);
    RandomState r;
    for (std::size_t k = 0; k < n; ++k) {
        r.input.rows.push_back({pick({0.0, 1.0, 2.0}), pick({0.0, 0.5})});
        r.input.y.push_back(pick({1.0, -1.0, 0.0}));
        r.input.w.push_back(pick({0.5, 1.0, 2.0}));
    }
    r.input.shift = pick({0.0, 1.0});
    r.input.smoothingParam = pick({0.0, 0.0, 0.25});
    r.input.lmbda = pick({0.5, 1.0});
    r.input.gamma = 0.5;
    r.input.maxAsum = pick({kNoLimit, 3.0});
    r.problem = makeProblem(r.input);
    SolverState& state = r.state;
    for (std::size_t k = 0; k < n; ++k) {
        state.a.push_back(pick({0.0, 0.25, -0.25, 0.5}));
        state.ka.push_back(pick({-0.5, 0.0, 0.25, 1.0}));
        state.g.push_back(pick({-1.0, 0.0, 1.0}));
        state.dUp.push_back(pick({0.0, 0.5, 1.0}));
        state.dDn.push_back(pick({0.0, 0.5, 1.0}));
    }
    state.asum = pick({0.0, 1.0, 2.75});
    state.value = 0.125;
    const bool full = pick({0.0, 1.0}) > 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (full || pick({0.0, 1.0}) > 0.0) state.activeSet.push_back(static_cast<std::int64_t>(k));
    }
    if (!full) shrinkActiveSet(*r.problem.k, state.activeSet);
    // Either gradient form: every drawn quotient is finite.
    state.quotientsFinite = pick({0.0, 1.0}) > 0.0;
    return r;
}

}  // namespace testing_support
}  // namespace tandil
