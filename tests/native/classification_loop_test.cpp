// Classification solve loop: worked solves, stop rules, shrinking and restoring, optimality, reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>

#include "classification/classification_problem.hpp"
#include "classification/smo_loop.hpp"
#include "reference_loop.hpp"
#include "shared/failures.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::expectOptimal;
using testing_support::LoopControls;
using testing_support::makeProblem;
using testing_support::ProblemInput;
using testing_support::randomInput;
using testing_support::scalarKernel;
using testing_support::solve;
using testing_support::splitLines;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDefaultTol = 9.999999974752427e-07;

// Runs a solve with standard output captured.
SolveResult solveCaptured(const ClassificationProblem& problem, const LoopControls& controls, std::string& output) {
    ::testing::internal::CaptureStdout();
    SolveResult result;
    try {
        result = solve(problem, controls);
    } catch (...) {
        output = ::testing::internal::GetCapturedStdout();
        throw;
    }
    output = ::testing::internal::GetCapturedStdout();
    return result;
}

struct TableRow {
    std::int64_t step = 0;
    std::int64_t active = 0;
    std::int64_t size = 0;
    std::vector<double> numbers;  // the columns between step and active/size
};

TableRow parseRow(const std::string& line) {
    std::istringstream fields(line);
    TableRow row;
    fields >> row.step;
    std::string field;
    while (fields >> field) {
        const std::size_t slash = field.find('/');
        if (slash == std::string::npos) {
            row.numbers.push_back(std::stod(field));
        } else {
            row.active = std::stoll(field.substr(0, slash));
            row.size = std::stoll(field.substr(slash + 1));
        }
    }
    return row;
}

// Two samples at 0 and 1, y = {+1, -1}, w = 1, lmbda 0.1, gamma 1, shift 1.
ProblemInput twoSamples() {
    ProblemInput input;
    input.rows = {{0.0}, {1.0}};
    input.y = {1.0, -1.0};
    input.w = {1.0, 1.0};
    input.lmbda = 0.1;
    input.gamma = 1.0;
    return input;
}

// Step 1 moves t = d lmbda / Q = 2 lmbda / (2 - 2 K01) from the negative to the
// positive sample, which zeroes both gradients; step 2 meets the tolerance.
TEST(ClassificationSolve, TwoSamplesWorkedByHand) {
    const ProblemInput input = twoSamples();
    const SolveResult result = solve(makeProblem(input), LoopControls{});
    const double k01 = scalarKernel(input.rows, input.gamma, 0, 1);
    const double t = 2.0 * input.lmbda / (1.0 + 1.0 - 2.0 * k01);
    EXPECT_EQ(result.steps, 2);
    EXPECT_EQ(result.a, (std::vector<double>{t, -t}));
    EXPECT_NEAR(result.b, 0.0, 1e-12);
    EXPECT_EQ(result.c, 0.0);
    // D = 1/2 sum a ka - shift sum y a = t - 2 t at ka = {1, -1}.
    EXPECT_NEAR(result.value, t, 1e-12);
    EXPECT_LT(std::fabs(result.violation), 1e-12);
    EXPECT_EQ(result.gap, 0.0);
}

// With maxAsum 0.1 the first step is cut to 0.05 and asum lands on the limit;
// step 2 selects per class, each class holds one sample, so the violation is 0
// and c carries the gradients: g = -+(1 - (0.05 / lmbda)(1 - K01)).
TEST(ClassificationSolve, TwoSamplesOnTheLimit) {
    ProblemInput input = twoSamples();
    input.maxAsum = 0.1;
    const SolveResult result = solve(makeProblem(input), LoopControls{});
    const double k01 = scalarKernel(input.rows, input.gamma, 0, 1);
    EXPECT_EQ(result.steps, 2);
    EXPECT_EQ(result.a, (std::vector<double>{0.05, -0.05}));
    EXPECT_EQ(result.violation, 0.0);
    EXPECT_NEAR(result.b, 0.0, 1e-12);
    EXPECT_NEAR(result.c, 1.0 - 0.05 / input.lmbda * (1.0 - k01), 1e-12);
}

// maxAsum 0 puts the loop in per-class selection from the start with no
// coefficient able to move: both scans are empty on one side.
TEST(ClassificationSolve, ZeroLimit) {
    ProblemInput input = twoSamples();
    input.maxAsum = 0.0;
    const SolveResult result = solve(makeProblem(input), LoopControls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_EQ(result.a, (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(std::isnan(result.b));
    EXPECT_EQ(result.c, kInf);
}

TEST(ClassificationSolve, ProgressRowsOfAConvergedRun) {
    std::string output;
    LoopControls controls;
    controls.verbose = 1;
    controls.logObjective = true;
    const SolveResult result = solveCaptured(makeProblem(twoSamples()), controls, output);
    const std::vector<std::string> lines = splitLines(output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "      step       time  violation        gap     obj(p)     obj(d) obj(d:est)    asum   active/size");
    const TableRow first = parseRow(lines[1]);
    EXPECT_EQ(first.step, 1);
    EXPECT_EQ(first.numbers[1], 2.0);  // violation 2 (shift + s)
    const TableRow last = parseRow(lines[2]);
    EXPECT_EQ(last.step, result.steps);
    EXPECT_EQ(last.active, 2);
    EXPECT_EQ(last.size, 2);
    ASSERT_EQ(last.numbers.size(), 7u);
    EXPECT_NEAR(last.numbers[2], 0.0, 1e-6) << "no duality gap at the optimum";
    EXPECT_NEAR(last.numbers[3], result.value, 1e-6) << "obj(p)";
    EXPECT_NEAR(last.numbers[4], result.value, 1e-6) << "obj(d)";
    EXPECT_NEAR(last.numbers[5], result.value, 1e-6) << "obj(d:est)";
    EXPECT_NEAR(last.numbers[6], 2.0 * result.a[0], 0.005) << "asum";
    EXPECT_EQ(result.gap, 0.0) << "the loop leaves the result's gap alone";
}

class ClassificationTableRows : public ::testing::TestWithParam<std::int64_t> {};

// A row at every multiple of verbose, and one at the step that meets the tolerance.
TEST_P(ClassificationTableRows, AtMultiplesAndAtTheLastStep) {
    const std::int64_t verbose = GetParam();
    LoopControls controls;
    controls.verbose = verbose;
    std::string output;
    const SolveResult result = solveCaptured(makeProblem(randomInput(18, 40, 2)), controls, output);
    const std::vector<std::string> lines = splitLines(output);
    if (verbose <= 0) {
        EXPECT_EQ(output, "");
        return;
    }
    std::vector<std::int64_t> expected;
    for (std::int64_t s = verbose; s < result.steps; s += verbose) expected.push_back(s);
    expected.push_back(result.steps);
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(lines[0], "      step       time  violation obj(d:est)     asum   active/size");
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(parseRow(lines[k + 1]).step, expected[k]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationTableRows, ::testing::Values(1, 3, 1000000, 0, -1));

struct StepLimitCase {
    std::int64_t maxSteps;
    std::int64_t verbose;
};

void PrintTo(const StepLimitCase& c, std::ostream* os) { *os << "maxSteps " << c.maxSteps << " verbose " << c.verbose; }

class ClassificationStepLimit : public ::testing::TestWithParam<StepLimitCase> {};

TEST_P(ClassificationStepLimit, StopsWithMaxSteps) {
    const StepLimitCase& c = GetParam();
    const ProblemInput input = randomInput(11, 60, 3);
    LoopControls controls;
    controls.maxSteps = c.maxSteps;
    controls.verbose = c.verbose;
    std::string output;
    const SolveResult result = solveCaptured(makeProblem(input), controls, output);
    EXPECT_EQ(result.steps, c.maxSteps);
    const std::vector<std::string> lines = splitLines(output);
    const std::size_t rows = c.maxSteps > 0 ? static_cast<std::size_t>(c.maxSteps) : 0;
    EXPECT_EQ(lines.size(), c.verbose > 0 ? rows + 1 : 0u) << output;
    if (c.maxSteps <= 0) {
        EXPECT_EQ(result.a, std::vector<double>(60, 0.0));
        EXPECT_EQ(result.b, 0.0);
        EXPECT_EQ(result.c, 0.0);
        EXPECT_EQ(result.value, 0.0);
    } else {
        EXPECT_GT(result.value, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationStepLimit,
                         ::testing::Values(StepLimitCase{0, 0}, StepLimitCase{-3, 1}, StepLimitCase{5, 0},
                                           StepLimitCase{5, 1}));

class ClassificationTimeLimit : public ::testing::TestWithParam<std::tuple<std::int64_t, int>> {};

// A nanosecond is gone before the first step; the message is printed only
// with a table, after one row per completed step. Worker threads change
// nothing of that.
TEST_P(ClassificationTimeLimit, StopsAndReports) {
    const std::int64_t verbose = std::get<0>(GetParam());
    LoopControls controls;
    controls.verbose = verbose;
    controls.timeLimit = 1e-9;
    controls.tol = 1e-12;
    ProblemInput input = randomInput(12, 400, 4);
    input.threads = std::get<1>(GetParam());
    std::string output;
    const SolveResult result = solveCaptured(makeProblem(input), controls, output);
    ASSERT_GE(result.steps, 1);
    EXPECT_GT(result.time, controls.timeLimit);
    const std::vector<std::string> lines = splitLines(output);
    if (verbose > 0) {
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(result.steps) + 1) << output;
        EXPECT_EQ(lines.back(), "time limit reached");
    } else {
        EXPECT_EQ(output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationTimeLimit,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1, 3)));

struct CallbackLog {
    std::vector<std::int64_t> steps;
    std::vector<std::vector<double>> a;
    bool stop = false;
};

bool recordProgress(const SolveResult& progress, void* environment) {
    auto* log = static_cast<CallbackLog*>(environment);
    log->steps.push_back(progress.steps);
    log->a.push_back(progress.a);
    return log->stop;
}

TEST(ClassificationCallback, TrueAtTheFirstCallStopsAndAlwaysSaysSo) {
    for (std::int64_t verbose : {0, 2}) {
        CallbackLog log;
        log.stop = true;
        const ProgressCallback callback{recordProgress, &log};
        LoopControls controls;
        controls.verbose = verbose;
        controls.callbackPeriod = 3;
        controls.callback = &callback;
        std::string output;
        const SolveResult result = solveCaptured(makeProblem(randomInput(13, 50, 2)), controls, output);
        EXPECT_EQ(result.steps, 3);
        ASSERT_EQ(log.steps, (std::vector<std::int64_t>{3}));
        EXPECT_EQ(log.a[0], result.a) << "the snapshot is the final state";
        EXPECT_GT(result.value, 0.0);
        const std::vector<std::string> lines = splitLines(output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "terminated by callback");
        EXPECT_EQ(lines.size(), verbose > 0 ? 3u : 1u) << output;  // header and the row of step 2
    }
}

class ClassificationCallbackPeriod : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(ClassificationCallbackPeriod, CalledAtEveryMultiple) {
    const std::int64_t period = GetParam();
    CallbackLog log;
    const ProgressCallback callback{recordProgress, &log};
    LoopControls controls;
    controls.callbackPeriod = period;
    controls.callback = &callback;
    const SolveResult result = solve(makeProblem(randomInput(14, 40, 2)), controls);
    std::vector<std::int64_t> expected;
    for (std::int64_t s = period; period > 0 && s <= result.steps; s += period) expected.push_back(s);
    EXPECT_EQ(log.steps, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationCallbackPeriod, ::testing::Values(1, 4, 0, -2));

bool stopWithoutEnvironment(const SolveResult&, void* environment) { return environment == nullptr; }

TEST(ClassificationCallback, FunctionWithoutEnvironment) {
    const ProgressCallback callback{stopWithoutEnvironment, nullptr};
    LoopControls controls;
    controls.callback = &callback;
    controls.callbackPeriod = 2;
    std::string output;
    EXPECT_EQ(solveCaptured(makeProblem(randomInput(15, 30, 2)), controls, output).steps, 2);
    EXPECT_EQ(output, "terminated by callback\n");
}

class ClassificationOneClass : public ::testing::TestWithParam<double> {};

// Without the other class one side of the scan is empty: violation -inf, b infinite.
TEST_P(ClassificationOneClass, StopsAtStepOne) {
    const double label = GetParam();
    ProblemInput input = randomInput(16, 20, 2);
    input.y.assign(20, label);
    const SolveResult result = solve(makeProblem(input), LoopControls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_EQ(result.violation, -kInf);
    EXPECT_EQ(result.b, label > 0.0 ? kInf : -kInf);
    EXPECT_EQ(result.a, std::vector<double>(20, 0.0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationOneClass, ::testing::Values(1.0, -1.0, 0.0));

TEST(ClassificationSolve, NoSamples) {
    ProblemInput input;
    const SolveResult result = solve(makeProblem(input), LoopControls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_TRUE(result.a.empty());
    EXPECT_TRUE(std::isnan(result.b));
}

TEST(ClassificationSolve, ShortWeightsFailBeforeAnyStep) {
    ProblemInput input = randomInput(17, 3, 2);
    input.w.resize(2);
    CallbackLog log;
    const ProgressCallback callback{recordProgress, &log};
    LoopControls controls;
    controls.verbose = 1;
    controls.callback = &callback;
    std::string output;
    try {
        solveCaptured(makeProblem(input), controls, output);
        FAIL() << "no failure";
    } catch (const IndexDefect& failure) {
        EXPECT_STREQ(failure.what(), "index 2 not in 0 .. 1");
    }
    EXPECT_EQ(output, "");
    EXPECT_TRUE(log.steps.empty());
}

// A problem where most samples end up clearly classified, so shrinking drops
// many of them and the shrunk phase converges before the full one.
ProblemInput shrinkableInput() {
    ProblemInput input = randomInput(21, 150, 2);
    input.lmbda = 0.05;
    input.gamma = 3.0;
    return input;
}

TEST(ClassificationShrinking, ShrinksThenRestoresBeforeStopping) {
    const ProblemInput input = shrinkableInput();
    LoopControls controls;
    controls.verbose = 1;
    controls.shrinkingPeriod = 10;
    std::string output;
    const SolveResult result = solveCaptured(makeProblem(input), controls, output);
    const std::vector<std::string> lines = splitLines(output);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(result.steps) + 1);
    int restores = 0;
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        const TableRow row = parseRow(lines[k]);
        const TableRow next = parseRow(lines[k + 1]);
        EXPECT_EQ(row.size, 150);
        if (row.active < 150 && next.active == 150) ++restores;
    }
    EXPECT_GE(restores, 1);
    const TableRow last = parseRow(lines.back());
    EXPECT_EQ(last.step, result.steps);
    EXPECT_EQ(last.active, 150);
    expectOptimal(input, result, controls.tol);
}

// The solve loop runs the next selection's scan inside a step's ka pass
// whenever no shrink comes first and the limit is not active. Whatever the
// shrinking period and however often the limit becomes active, the run is
// the plain loop's, bit for bit.
struct LoopCase {
    std::int64_t shrinkingPeriod;
    double maxAsum;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c) {
    return out << "shrinkingPeriod " << c.shrinkingPeriod << ", maxAsum " << c.maxAsum;
}

constexpr std::int64_t kLoopSteps = 3000;

// With worker threads (odd counts split unevenly; 16 is more than the
// sample groups) every row is the same, so the run is the same to the bit:
// the reference runs on the calling thread alone.
class ClassificationPlainLoop : public ::testing::TestWithParam<std::tuple<LoopCase, int>> {};

TEST_P(ClassificationPlainLoop, SameRunBitForBit) {
    const LoopCase& loop = std::get<0>(GetParam());
    ProblemInput input = shrinkableInput();
    input.maxAsum = loop.maxAsum;
    LoopControls controls;
    controls.shrinkingPeriod = loop.shrinkingPeriod;
    controls.maxSteps = kLoopSteps;  // the runs on the limit converge slowly
    const SolveResult want =
        testing_support::referenceRun(makeProblem(input), controls.maxSteps, controls.shrinkingPeriod, controls.tol);
    input.threads = std::get<1>(GetParam());
    const SolveResult got = solve(makeProblem(input), controls);
    testing_support::expectSameRun(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationPlainLoop,
                         ::testing::Combine(::testing::Values(LoopCase{0, kInf}, LoopCase{1, kInf}, LoopCase{2, kInf},
                                                              LoopCase{7, kInf}, LoopCase{150, kInf},
                                                              LoopCase{0, 4.0}, LoopCase{3, 4.0}, LoopCase{1, 4.0}),
                                            ::testing::Values(1, 2, 3, 7, 16)));

// With b = 0.5, c = 0.25 and the last violation 1, t = g + b + sigma c.
// Dropped: at the upper bound with t < 0, or at the lower bound with t > 0,
// and t^2 > 1. Sample 7 stays only because its class offset is -c.
TEST(ClassificationShrinking, DropsPinnedSamplesBeyondTheViolation) {
    ProblemInput input;
    input.y = {1, 1, -1, -1, 1, 1, -1, -1};
    for (std::size_t k = 0; k < input.y.size(); ++k) input.rows.push_back({static_cast<double>(k)});
    input.w.assign(input.y.size(), 1.0);
    const ClassificationProblem problem = makeProblem(input);
    SolverState state;
    state.g = {-2.0, 0.5, 1.5, -1.5, -1.5, 5.0, -3.0, 0.65};
    //         t: -1.25 1.25 1.75 -1.25 -0.75 5.75 -2.75 0.9
    state.dUp = {0.0, 0.0, 1.0, 1.0, 0.0, 0.5, 0.0, 1.0};
    state.dDn = {1.0, 1.0, 0.0, 0.0, 1.0, 0.5, 1.0, 0.0};
    state.b = 0.5;
    state.c = 0.25;
    state.violation = 1.0;
    state.activeSet = testing_support::indexRange(8);
    std::vector<std::int64_t> scratch;
    smo::shrink(problem, state, scratch);
    const std::vector<std::int64_t> kept = {1, 3, 4, 5, 7};
    EXPECT_EQ(state.activeSet, kept);
    EXPECT_EQ(problem.k->kernel->activeSet, kept);
}

// Dual objective D(a) from the rows, for comparing solutions reached on different paths.
double dualFromScratch(const ProblemInput& input, const std::vector<double>& a) {
    const std::vector<double> ka = testing_support::kaFromScratch(input, a);
    double d = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double tau = input.y[k] * a[k] / input.w[k];
        d += 0.5 * a[k] * ka[k] + input.smoothingParam * input.w[k] * tau * (tau - 1.0) - input.shift * input.y[k] * a[k];
    }
    return d;
}

// With a period of 1, the step after a restore must not shrink again on the
// gradients the restore left stale, or the loop would restore forever.
TEST(ClassificationShrinking, PeriodOneConverges) {
    const ProblemInput input = shrinkableInput();
    LoopControls controls;
    controls.maxSteps = 200000;
    controls.shrinkingPeriod = 1;
    const ClassificationProblem problem = makeProblem(input);
    std::vector<std::int64_t> activeSizes;
    struct Observer {
        const ClassificationProblem* problem;
        std::vector<std::int64_t>* sizes;
    } observer{&problem, &activeSizes};
    const ProgressCallback watch{[](const SolveResult&, void* environment) {
                                     auto* o = static_cast<Observer*>(environment);
                                     o->sizes->push_back(static_cast<std::int64_t>(o->problem->k->kernel->activeSet.size()));
                                     return false;
                                 },
                                 &observer};
    controls.callback = &watch;
    const SolveResult shrunk = solve(problem, controls);
    EXPECT_LT(shrunk.steps, controls.maxSteps);
    bool restored = false;
    for (std::size_t k = 1; k < activeSizes.size(); ++k) restored = restored || (activeSizes[k - 1] < 150 && activeSizes[k] == 150);
    EXPECT_TRUE(restored) << "the run should need a restore";
    expectOptimal(input, shrunk, controls.tol);

    LoopControls plain;
    const SolveResult full = solve(makeProblem(input), plain);
    double weightSum = 0.0;
    for (double w : input.w) weightSum += w;
    EXPECT_NEAR(dualFromScratch(input, shrunk.a), dualFromScratch(input, full.a), controls.tol * weightSum);
}

struct NonPositiveTolCase {
    const char* name;
    int problemKind;  // 0: two samples, 1: one class only, 2: random
    double tol;
    std::int64_t steps;  // expected, or 0 when the step limit may end the run
};

ProblemInput nonPositiveTolInput(int problemKind) {
    if (problemKind == 0) return twoSamples();
    ProblemInput input = randomInput(22, 30, 2);
    if (problemKind == 1) input.y.assign(30, 1.0);
    return input;
}

void PrintTo(const NonPositiveTolCase& c, std::ostream* os) { *os << c.name; }

class ClassificationNonPositiveTol : public ::testing::TestWithParam<NonPositiveTolCase> {};

// No step can meet such a tolerance. A run ends as converged when no pair
// can improve (two samples: the step zeroes the violation) or a candidate is
// missing (one class, where only a NaN tolerance gets past the stop test);
// otherwise rounding keeps the violation positive and the step limit ends it.
TEST_P(ClassificationNonPositiveTol, EndsWithoutFailing) {
    const NonPositiveTolCase& c = GetParam();
    const ProblemInput input = nonPositiveTolInput(c.problemKind);
    LoopControls controls;
    controls.tol = c.tol;
    controls.maxSteps = 20000;
    const SolveResult result = solve(makeProblem(input), controls);
    if (c.steps > 0) {
        EXPECT_EQ(result.steps, c.steps);
    }
    if (c.problemKind != 1) expectOptimal(input, result, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassificationNonPositiveTol,
    ::testing::Values(NonPositiveTolCase{"TwoSamplesZero", 0, 0.0, 2}, NonPositiveTolCase{"TwoSamplesNegative", 0, -1.0, 2},
                      NonPositiveTolCase{"TwoSamplesNan", 0, kNan, 2}, NonPositiveTolCase{"OneClassNan", 1, kNan, 1},
                      NonPositiveTolCase{"OneClassZero", 1, 0.0, 1}, NonPositiveTolCase{"RandomZero", 2, 0.0, 0},
                      NonPositiveTolCase{"RandomNan", 2, kNan, 0}),
    [](const ::testing::TestParamInfo<NonPositiveTolCase>& info) { return std::string(info.param.name); });

struct RandomCase {
    std::uint64_t seed;
    std::size_t n;
    std::size_t width;
    double smoothing;
    bool limited;
    std::int64_t shrinkingPeriod;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << "seed " << c.seed << " n " << c.n << " width " << c.width << " s " << c.smoothing
        << (c.limited ? " limited" : " unlimited") << " shrinking " << c.shrinkingPeriod;
}

class ClassificationRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(ClassificationRandom, EndsOptimal) {
    const RandomCase& c = GetParam();
    ProblemInput input = randomInput(c.seed, c.n, c.width);
    input.smoothingParam = c.smoothing;
    LoopControls controls;
    controls.tol = kDefaultTol;
    controls.shrinkingPeriod = c.shrinkingPeriod;
    if (c.limited) {
        // Half of what the unlimited solution uses, so the limit is active.
        const SolveResult unlimited = solve(makeProblem(input), controls);
        double asum = 0.0;
        for (double a : unlimited.a) asum += std::fabs(a);
        input.maxAsum = 0.5 * asum;
    }
    const SolveResult result = solve(makeProblem(input), controls);
    EXPECT_LT(result.steps, controls.maxSteps);
    expectOptimal(input, result, controls.tol);
    if (c.limited) {
        double asum = 0.0;
        for (double a : result.a) asum += std::fabs(a);
        EXPECT_NEAR(asum, input.maxAsum, 1e-9 * input.maxAsum) << "the limit is reached";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassificationRandom,
                         ::testing::Values(RandomCase{31, 50, 2, 0.0, false, 0}, RandomCase{32, 120, 3, 0.3, false, 7},
                                           RandomCase{33, 200, 5, 0.0, true, 0}, RandomCase{34, 80, 2, 0.3, true, 5},
                                           RandomCase{35, 150, 4, 0.0, false, 1}, RandomCase{36, 100, 3, 0.3, true, 0},
                                           RandomCase{37, 200, 2, 0.0, true, 13}, RandomCase{38, 60, 5, 0.3, false, 0}));

void expectSameBits(const SolveResult& x, const SolveResult& y) {
    EXPECT_EQ(x.steps, y.steps);
    ASSERT_EQ(x.a.size(), y.a.size());
    for (std::size_t k = 0; k < x.a.size(); ++k) ASSERT_EQ(bitsOf(x.a[k]), bitsOf(y.a[k])) << k;
    EXPECT_EQ(bitsOf(x.b), bitsOf(y.b));
    EXPECT_EQ(bitsOf(x.c), bitsOf(y.c));
    EXPECT_EQ(bitsOf(x.value), bitsOf(y.value));
    EXPECT_EQ(bitsOf(x.violation), bitsOf(y.violation));
}

// The same solve gives the same bits, whatever the cache holds: a row cut by
// a shrink equals the row computed afresh over the shrunk set.
TEST(ClassificationSolve, ReproducibleBitForBit) {
    ProblemInput input = randomInput(41, 120, 3);
    input.smoothingParam = 0.2;
    input.maxAsum = 20.0;
    LoopControls controls;
    controls.shrinkingPeriod = 5;
    const SolveResult reference = solve(makeProblem(input), controls);
    expectSameBits(solve(makeProblem(input), controls), reference);
    for (std::int64_t capacity : {0, 1, 7}) {
        input.cacheSize = capacity;
        expectSameBits(solve(makeProblem(input), controls), reference);
    }
}

}  // namespace
}  // namespace tandil
