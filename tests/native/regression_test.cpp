// Regression solver: the doubled layout, degenerate inputs, shrinking and restoring, the plain passes, optimality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "classification/smo_loop.hpp"
#include "reference_loop.hpp"
#include "regression/regression_problem.hpp"
#include "shared/failures.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::kLargeCache;
using testing_support::kNoLimit;
using testing_support::kRegParam;
using testing_support::Rows;
using testing_support::scalarKernel;
using testing_support::splitLines;

// Serves both as the neutral start for the extremes in referenceScan and as the value ZeroLimit
// expects for c.
constexpr double kInf = std::numeric_limits<double>::infinity();

// rows, y and w hold one entry per sample and should have equal lengths;
// ShortWeightsFailBeforeAnyStep breaks that on purpose. With the defaults a test gets no limit on
// the coefficients' absolute sum, no smoothing, a large cache and one thread, so it sets only what
// it is about.
struct RegressionInput {
    Rows rows;
    std::vector<double> y;
    std::vector<double> w;
    double lmbda = 0.5;
    double gamma = 1.5;
    double smoothingParam = 0.0;
    double maxAsum = kNoLimit;
    double epsilon = 0.1;
    std::int64_t cacheSize = kLargeCache;
    int threads = 1;
};

// Samples 0 .. n-1, then 0 .. n-1 again: position v stands for variable v.
std::vector<std::int64_t> doubledRange(std::int64_t n) {
    // For n = 2 this gives {0, 1, 0, 1}: position 3 is variable 3, which belongs to sample 3 - 2 =
    // 1.
    std::vector<std::int64_t> layout = indexRange(n);
    const std::vector<std::int64_t> again = indexRange(n);
    layout.insert(layout.end(), again.begin(), again.end());
    return layout;
}

// Builds a new kernel and cache on each call. Solves shrink the cache's active set, so tests that
// solve twice call this again rather than reuse a problem whose layout may have changed.
RegressionProblem makeRegressionProblem(const RegressionInput& input) {
    auto kernel = testing_support::threadedKernel(input.rows, input.gamma, input.threads);
    RegressionProblem problem;
    problem.k = newKernelCache(kernel, input.cacheSize);
    problem.y = input.y;
    problem.w = input.w;
    problem.lmbda = input.lmbda;
    problem.regParam = kRegParam;
    problem.smoothingParam = input.smoothingParam;
    problem.maxAsum = input.maxAsum;
    problem.epsilon = input.epsilon;
    // The layout has to list each sample twice before a row is read, because the passes index a
    // row by position and there are 2n positions at the start.
    resetActiveSet(*problem.k, doubledRange(static_cast<std::int64_t>(input.y.size())));
    return problem;
}

// A smooth target with noise over random rows.
RegressionInput randomRegressionInput(std::uint64_t seed, std::size_t n, std::size_t width) {
    RegressionInput input;
    input.rows = testing_support::randomRows(seed, n, width);
    // The noise engine gets a different seed from the one handed to randomRows and randomWeights,
    // while one seed argument still fixes the whole input.
    std::mt19937_64 engine(seed ^ 0x7f4a7c15u);
    std::normal_distribution<double> noise(0.0, 0.1);
    // The target depends on the first column alone; further columns only change the kernel values.
    // A row starting with 0.5 gets sin(1.5), about 0.997, plus noise of standard deviation 0.1.
    for (const auto& row : input.rows) input.y.push_back(std::sin(3.0 * row[0]) + noise(engine));
    input.w = testing_support::randomWeights(seed, n);
    return input;
}

struct Controls {
    bool logObjective = false;
    std::int64_t verbose = 0;
    // Large enough that a test can assert steps < maxSteps to show that the solve stopped by
    // itself and did not run out of steps.
    std::int64_t maxSteps = 1000000;
    std::int64_t shrinkingPeriod = 0;
    double tol = 1e-7;
    const ProgressCallback* callback = nullptr;
    std::int64_t callbackPeriod = 1;
};

SolveResult solveRegression(const RegressionProblem& problem, const Controls& controls) {
    SolveResult result;
    runRegressionSmo(problem, controls.logObjective, controls.verbose, controls.maxSteps, controls.shrinkingPeriod,
                     controls.callbackPeriod, controls.tol, 0.0, controls.callback, result);
    return result;
}

// With n = 5, variable 3 has side +1 and variable 8 has side -1, and both belong to sample 3.
double sideOf(std::size_t k, std::size_t n) { return k < n ? 1.0 : -1.0; }

// ka_k = (1/lmbda) sum_m a_m K(m mod n, k mod n), from the rows.
std::vector<double> regressionKa(const RegressionInput& input, const std::vector<double>& a) {
    // Recomputed from scratch with 4n² kernel evaluations, without the cache or the solver's
    // running ka, so an error gathered by the step-by-step updates shows in the optimality check
    // and is not carried into it.
    const std::size_t n = input.y.size();
    std::vector<double> ka(2 * n, 0.0);
    for (std::size_t k = 0; k < 2 * n; ++k) {
        double sum = 0.0;
        for (std::size_t m = 0; m < 2 * n; ++m) sum += a[m] * scalarKernel(input.rows, input.gamma, m % n, k % n);
        ka[k] = sum / input.lmbda;
    }
    return ka;
}

// Boxes, sum zero, the limit, and g + b + s_k c within tol / lmbda of 0
// wherever the variable may still move in that direction; zero-weight
// samples keep both variables at 0.
void expectRegressionOptimal(const RegressionInput& input, const SolveResult& result, double tol) {
    const std::size_t n = input.y.size();
    // A wrong size has to end the check here, since the loops below index a by variable.
    ASSERT_EQ(result.a.size(), 2 * n);
    const std::vector<double> ka = regressionKa(input, result.a);
    // The solver compares violation * lmbda with tol, so in units of the gradient the allowance is
    // tol / lmbda. With tol 1e-7 and lmbda 0.5 that is 2e-7.
    const double bound = tol / input.lmbda;
    const double sigma = input.smoothingParam;
    double sum = 0.0;
    double asum = 0.0;
    double weightSum = 0.0;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        const double side = sideOf(k, n);
        const double w = input.w[k % n];
        const double a = result.a[k];
        // A variable on side +1 lives in [0, w], one on side -1 in [-w, 0].
        const double lower = side > 0.0 ? 0.0 : -w;
        const double upper = side > 0.0 ? w : 0.0;
        const double margin = 1e-9 * w;  // the rooms are tracked apart from a
        EXPECT_GE(a, lower - margin) << "variable " << k;
        EXPECT_LE(a, upper + margin) << "variable " << k;
        sum += a;
        asum += std::fabs(a);
        weightSum += w;
        // Has to come before the gradient, where a / w would be 0/0 and the NaN would fail both
        // comparisons.
        if (w == 0.0) {
            EXPECT_EQ(a, 0.0) << "variable " << k;
            continue;
        }
        // side * a is the size of a on either side, so the smoothing term mirrors between them.
        // With sigma 0.5, w 1 and a = 0.5 on side +1 or -0.5 on side -1, 2 * side * a / w - 1 is 0
        // and only side * epsilon remains.
        const double g = (ka[k] - input.y[k % n]) + side * (input.epsilon + sigma * (2.0 * side * a / w - 1.0));
        const double residual = g + result.b + side * result.c;
        // A positive residual means that lowering a would still help, a negative one that raising
        // it would. So each sign is checked only where a has room that way; strictly inside the
        // box both checks apply and the residual must be near 0.
        if (a > lower + margin) {
            EXPECT_LE(residual, bound) << "variable " << k << " can fall";
        }
        if (a < upper - margin) {
            EXPECT_GE(residual, -bound) << "variable " << k << " can rise";
        }
    }
    // Each step takes t from one variable and gives it to another, so the sum stays 0 up to
    // rounding, which grows with the size of the coefficients; hence a tolerance scaled by the
    // weights.
    EXPECT_LE(std::fabs(sum), 1e-9 * weightSum);
    EXPECT_LE(asum, input.maxAsum * (1.0 + 1e-12));
    EXPECT_LT(result.violation * input.lmbda, tol);
}

TEST(RegressionLayout, StartStateAndKernelRows) {
    RegressionInput input = randomRegressionInput(71, 5, 2);
    input.w = {1.0, 2.0, 0.5, 1.0, 3.0};
    const RegressionProblem problem = makeRegressionProblem(input);
    EXPECT_EQ(problem.k->kernel->activeSet, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
    const SolverState state = smo::startState(problem);
    EXPECT_EQ(state.activeSet, indexRange(10));
    // All coefficients start at 0, so a variable on side +1 can only rise, by its weight, and one
    // on side -1 can only fall by it. dUp and dDn are therefore the weights in opposite halves.
    EXPECT_EQ(state.dUp, (std::vector<double>{1, 2, 0.5, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.dDn, (std::vector<double>{0, 0, 0, 0, 0, 1, 2, 0.5, 1, 3}));
    // Both variables of a sample share its cached row, which covers every variable.
    const SharedRow upper = variableRow(problem, 3);
    // Compares addresses, not contents: variable 8 = 3 + 5 must hit the row cached for variable 3
    // and not compute a second one.
    EXPECT_EQ(variableRow(problem, 8).get(), upper.get());
    ASSERT_EQ(upper->data.size(), 10u);
    for (std::size_t pos = 0; pos < 10; ++pos) {
        EXPECT_EQ(bitsOf(upper->data[pos]), bitsOf(scalarKernel(input.rows, input.gamma, 3, pos % 5)));
    }
}

// With b = 0.5, c = 0.25 and the last violation 1, G = g + b + s_k c; the
// cache hears the kept variables' samples.
TEST(RegressionLayout, ShrinkDropsPinnedVariablesAndPassesSamples) {
    RegressionInput input = randomRegressionInput(72, 4, 2);
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = smo::startState(problem);
    // Variables 0-3 lie on side +1, 4-7 on side -1.
    state.g = {-2.0, 0.5, -1.5, 5.0, 1.5, -1.5, 0.65, -3.0};
    //      G: -1.25 1.25 -0.75 5.75  1.75 -1.25  0.9  -2.75
    state.dUp = {0.0, 0.0, 0.0, 0.5, 1.0, 1.0, 1.0, 0.0};
    state.dDn = {1.0, 1.0, 1.0, 0.5, 0.0, 0.0, 0.0, 1.0};
    state.b = 0.5;
    state.c = 0.25;
    state.violation = 1.0;
    std::vector<std::int64_t> scratch;
    smo::shrink(problem, state, scratch);
    // Variable 0 can only fall but has G = -1.25, below -1, so it goes, as does 7 with -2.75.
    // Variable 4 can only rise but has G = 1.75, above 1, so it goes too. Variables 2 and 6 have
    // the same kind of sign, yet at -0.75 and 0.9 they lie within the violation and stay. Variable
    // 3 stays in spite of G = 5.75 because it has room both ways.
    EXPECT_EQ(state.activeSet, (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
    // Variables 5 and 6 become samples 5 - 4 = 1 and 6 - 4 = 2, in the same order as the active
    // set, so that a position means the same variable in a row as in the state.
    EXPECT_EQ(problem.k->kernel->activeSet, (std::vector<std::int64_t>{1, 2, 3, 1, 2}));
}

// The restore resets the doubled layout and rebuilds ka in variable order,
// one row per nonzero variable, a NaN counting as nonzero.
TEST(RegressionLayout, RestoreRebuildsKaInVariableOrder) {
    RegressionInput input = randomRegressionInput(73, 6, 3);
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = smo::startState(problem);
    state.a = {0.5, 0.0, 0.25, 0.0, 0.0, 0.125, 0.0, -0.5, 0.0, -0.375, 0.0, -0.75};
    state.activeSet = {0, 2, 7};
    // Matches the active set above: variable 7 is sample 7 - 6 = 1. Both sides start out shrunk,
    // so the restore has to widen the state and the cache.
    shrinkActiveSet(*problem.k, {0, 2, 1});
    std::vector<std::int64_t> scratch;
    smo::restore(problem, state, scratch);
    EXPECT_EQ(state.activeSet, indexRange(12));
    EXPECT_EQ(problem.k->kernel->activeSet, doubledRange(6));
    std::vector<double> expected(12, 0.0);
    for (std::size_t l = 0; l < 12; ++l) {
        // NaN == 0.0 is false, so a NaN coefficient is not skipped.
        if (state.a[l] == 0.0) continue;
        for (std::size_t m = 0; m < 12; ++m) {
            // Floating-point sums depend on their order, and the check below is to the bit. So the
            // terms are added by ascending l, and a / lmbda is formed before the product, as in
            // 0.5 / 0.5 = 1 for variable 0.
            expected[m] += state.a[l] / input.lmbda * scalarKernel(input.rows, input.gamma, l % 6, m % 6);
        }
    }
    for (std::size_t m = 0; m < 12; ++m) EXPECT_EQ(bitsOf(state.ka[m]), bitsOf(expected[m])) << m;

    // Variable 4 was 0 and added nothing before. Its row covers every variable, so one NaN
    // coefficient must now spread to all twelve entries of ka.
    state.a[4] = std::numeric_limits<double>::quiet_NaN();
    smo::restore(problem, state, scratch);
    for (double ka : state.ka) EXPECT_TRUE(std::isnan(ka));
}

// Worked by hand: y = {1, -1.5}, w = {1, 2}, epsilon 0.1, sigma 0.5, maxAsum 3.
TEST(RegressionObjectives, WorkedByHand) {
    RegressionInput input = randomRegressionInput(70, 2, 1);
    input.y = {1.0, -1.5};
    input.w = {1.0, 2.0};
    input.epsilon = 0.1;
    input.smoothingParam = 0.5;
    input.maxAsum = 3.0;
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = smo::startState(problem);
    state.a = {0.3, 0.0, 0.0, -0.3};
    state.ka = {0.6, -0.4, 0.6, -0.4};
    state.b = 0.2;
    state.c = 0.05;
    const Objectives found = computeRegressionObjectives(problem, state);
    // Q = 0.3. r = {-0.35 (quadratic: 0.15^2 / 2), 1.15 (linear), 0.05 (quadratic:
    // 0.55^2 / 2), -1.45 (zero)}; Z = 0.01125 + 2 * 1.15 + 0.15125.
    // L = -0.375 (variable 0) - 0.5475 (variable 3).
    EXPECT_NEAR(found.primal, 0.15 + (0.01125 + 2.3 + 0.15125) + 3.0 * 0.05, 1e-12);
    // The 0.15 is Q / 2. Variable 0 gives 0.3 * (-1 + 0.1) + 0.5 * (0.09 / 1 - 0.3) = -0.27 -
    // 0.105 = -0.375, and variable 3 gives -0.45 + 0.03 + 0.5 * (0.09 / 2 - 0.3) = -0.5475.
    EXPECT_NEAR(found.dual, 0.15 - 0.9225, 1e-12);
    // The dual is kept with the sign of a minimization, so the gap is a sum and not a difference:
    // 2.7625 - 0.7725 = 1.99.
    EXPECT_NEAR(state.gap, found.primal + found.dual, 1e-15);
}

// A zero weight boxes both variables at 0 and makes their gradients 0/0.
TEST(RegressionDegenerate, ZeroWeightSample) {
    RegressionInput input = randomRegressionInput(74, 30, 2);
    input.w[4] = 0.0;
    input.w[17] = 0.0;
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = smo::startState(problem);
    const Extremes found = scanRegressionExtremes(problem, state, 0.0);
    // Samples 4 and 17 together with their second variables, 4 + 30 and 17 + 30. The NaN gradient
    // must be stored, yet neither extreme may land on it.
    for (std::int64_t k : {4, 17, 34, 47}) {
        EXPECT_TRUE(std::isnan(state.g[k])) << k;
        EXPECT_NE(found.iPos, k);
        EXPECT_NE(found.jPos, k);
    }
    EXPECT_TRUE(std::isnan(computeRegressionObjectives(problem, state).dual));
    EXPECT_TRUE(std::isnan(state.gap));

    // The NaN objectives must not keep the solve from ending: it should stop on the violation,
    // which the zero-weight variables do not enter.
    Controls controls;
    controls.shrinkingPeriod = 5;
    const SolveResult result = solveRegression(makeRegressionProblem(input), controls);
    EXPECT_LT(result.steps, controls.maxSteps);
    expectRegressionOptimal(input, result, controls.tol);
}

// Without smoothing the lanes skip the smoothing term only where it is
// surely a zero: a weight and a coefficient so large that 2*s*a/w
// overflows make the formula's term NaN, in a lane block as in the tail.
TEST(RegressionDegenerate, OverflowingQuotientKeepsTheFormulasNaN) {
    RegressionInput input = randomRegressionInput(75, 6, 2);
    for (std::int64_t k : {1, 11}) {
        input.w.assign(6, 1.0);
        input.w[k % 6] = 1.5e308;
        const RegressionProblem problem = makeRegressionProblem(input);
        SolverState state = smo::startState(problem);
        // 2 * 1e308 already overflows to infinity, and dividing by 1.5e308 leaves it infinite; the
        // smoothing parameter 0 times infinity is NaN. Variable 11 lies on side -1, so its
        // coefficient is negative to make the same +infinity.
        state.a[k] = k < 6 ? 1e308 : -1e308;
        scanRegressionExtremes(problem, state, 0.0);
        EXPECT_TRUE(std::isnan(state.g[k])) << "variable " << k << " gave " << state.g[k];
    }
}

// With no absolute sum to spend, the first selection must already end the solve and leave every
// coefficient at 0. b is tested with isnan because NaN equals nothing, while the infinite c can be
// compared directly.
TEST(RegressionDegenerate, ZeroLimit) {
    RegressionInput input = randomRegressionInput(75, 10, 2);
    input.maxAsum = 0.0;
    const SolveResult result = solveRegression(makeRegressionProblem(input), Controls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_EQ(result.a, std::vector<double>(20, 0.0));
    EXPECT_TRUE(std::isnan(result.b));
    EXPECT_EQ(result.c, kInf);
}

// Extremes over no variables leave +infinity and -infinity, whose sum is NaN, and b is expected to
// be NaN as well. The empty problem still counts one step, the one in which the loop stops.
TEST(RegressionDegenerate, NoSamples) {
    const SolveResult result = solveRegression(makeRegressionProblem(RegressionInput{}), Controls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_TRUE(result.a.empty());
    EXPECT_TRUE(std::isnan(result.b));
}

// Four targets but three weights: the failure has to name index 3 and the valid range 0 .. 2, and
// come as an exception and not as a read past the end.
TEST(RegressionDegenerate, ShortWeightsFailBeforeAnyStep) {
    RegressionInput input = randomRegressionInput(76, 4, 2);
    input.w.resize(3);
    try {
        solveRegression(makeRegressionProblem(input), Controls{});
        FAIL() << "no failure";
    } catch (const IndexDefect& failure) {
        EXPECT_STREQ(failure.what(), "index 3 not in 0 .. 2");
    }
}

TEST(RegressionShrinking, ShrinksThenRestoresBeforeStopping) {
    RegressionInput input = randomRegressionInput(77, 120, 2);
    input.epsilon = 0.2;
    Controls controls;
    controls.verbose = 1;
    controls.shrinkingPeriod = 10;
    ::testing::internal::CaptureStdout();
    const SolveResult result = solveRegression(makeRegressionProblem(input), controls);
    const std::vector<std::string> lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(result.steps) + 1);
    // Reads the last column, which has the form active/total: "37/240" gives 37. The total is 2 *
    // 120 variables, not the number of samples.
    auto activeOf = [](const std::string& row) {
        const std::string last = row.substr(row.rfind(' ') + 1);
        EXPECT_EQ(last.substr(last.find('/')), "/240");
        return std::stoll(last.substr(0, last.find('/')));
    };
    int restores = 0;
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        // Shrinking only removes variables, so a count that goes from below 240 to exactly 240
        // between two lines marks a restore.
        if (activeOf(lines[k]) < 240 && activeOf(lines[k + 1]) == 240) ++restores;
    }
    EXPECT_GE(restores, 1);
    // The loop may stop on the tolerance only with all variables active, since a violation found
    // on a shrunk set says nothing about the dropped ones.
    EXPECT_EQ(activeOf(lines.back()), 240);
    expectRegressionOptimal(input, result, controls.tol);
}

struct RandomCase {
    std::uint64_t seed;
    std::size_t n;
    std::size_t width;
    double smoothing;
    bool limited;
    std::int64_t shrinkingPeriod;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RandomCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << "seed " << c.seed << " n " << c.n << " width " << c.width << " s " << c.smoothing
        << (c.limited ? " limited" : " unlimited") << " shrinking " << c.shrinkingPeriod;
}

class RegressionRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RegressionRandom, EndsOptimal) {
    const RandomCase& c = GetParam();
    RegressionInput input = randomRegressionInput(c.seed, c.n, c.width);
    input.smoothingParam = c.smoothing;
    Controls controls;
    controls.tol = 9.999999974752427e-07;
    controls.shrinkingPeriod = c.shrinkingPeriod;
    if (c.limited) {
        // Half of what the unlimited solution uses, so the limit is active.
        double asum = 0.0;
        // This solve must run before maxAsum is set below, while the input is still unlimited. The
        // loop may walk the member of the returned temporary directly, because binding to it keeps
        // the whole result alive until the loop ends.
        for (double a : solveRegression(makeRegressionProblem(input), controls).a) asum += std::fabs(a);
        input.maxAsum = 0.5 * asum;
    }
    const SolveResult result = solveRegression(makeRegressionProblem(input), controls);
    EXPECT_LT(result.steps, controls.maxSteps);
    expectRegressionOptimal(input, result, controls.tol);
    if (c.limited) {
        double asum = 0.0;
        for (double a : result.a) asum += std::fabs(a);
        // expectRegressionOptimal only checks that the sum stays under the limit. Half of the
        // unlimited sum has to bind, so a smaller sum here would mean that the solve stopped short
        // of it.
        EXPECT_NEAR(asum, input.maxAsum, 1e-9 * input.maxAsum) << "the limit is reached";
    }
}

// The cases cover all four pairings of smoothing and limit. Period 1 appears with and without a
// limit because it is special: a shrink would fall due right after each restore, before the full
// set had been used for a step.
INSTANTIATE_TEST_SUITE_P(Cases, RegressionRandom,
                         ::testing::Values(RandomCase{81, 50, 2, 0.0, false, 0}, RandomCase{82, 120, 3, 0.2, false, 7},
                                           RandomCase{83, 200, 5, 0.0, true, 0}, RandomCase{84, 80, 2, 0.2, true, 5},
                                           RandomCase{85, 150, 4, 0.0, false, 1}, RandomCase{86, 100, 3, 0.2, true, 1},
                                           RandomCase{87, 60, 2, 0.0, true, 13}));

// The same solve gives the same bits whatever the cache holds.
TEST(RegressionSolve, ReproducibleBitForBit) {
    RegressionInput input = randomRegressionInput(88, 90, 3);
    input.smoothingParam = 0.1;
    input.maxAsum = 15.0;
    Controls controls;
    controls.shrinkingPeriod = 4;
    const SolveResult reference = solveRegression(makeRegressionProblem(input), controls);
    // Small capacities force rows to be dropped and computed again, which must not change a bit.
    // The first entry repeats the reference's own capacity and so checks that a plain second run
    // agrees.
    for (std::int64_t capacity : {kLargeCache, std::int64_t{0}, std::int64_t{1}, std::int64_t{5}}) {
        input.cacheSize = capacity;
        const SolveResult again = solveRegression(makeRegressionProblem(input), controls);
        EXPECT_EQ(again.steps, reference.steps);
        ASSERT_EQ(again.a.size(), reference.a.size());
        for (std::size_t k = 0; k < again.a.size(); ++k) ASSERT_EQ(bitsOf(again.a[k]), bitsOf(reference.a[k])) << k;
        EXPECT_EQ(bitsOf(again.b), bitsOf(reference.b));
        EXPECT_EQ(bitsOf(again.c), bitsOf(reference.c));
        EXPECT_EQ(bitsOf(again.value), bitsOf(reference.value));
    }
}

// The smaller of two values, ignoring one that is NaN.
double smaller(double first, double second) {
    // Two NaNs give NaN, and on a tie the first value is returned, which decides between 0.0 and
    // -0.0 when results are compared by bits.
    if (std::isnan(first)) return second;
    if (std::isnan(second)) return first;
    return second < first ? second : first;
}

// Used for the curvature against regParam: a NaN curvature, as from a zero weight without
// smoothing, falls back to regParam.
double larger(double first, double second) {
    if (std::isnan(first)) return second;
    if (std::isnan(second)) return first;
    return second > first ? second : first;
}

// Finds, by position in the active set, the largest gradient among variables that can fall and the
// smallest among those that can rise. Both comparisons are strict, so a tie keeps the earliest
// position, and a NaN gradient compares false and is passed over.
Extremes referenceScan(const RegressionProblem& problem, SolverState& state, double x) {
    const std::size_t n = problem.y.size();
    double largest = -kInf;
    double smallest = kInf;
    Extremes found;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        const double side = sideOf(k, n);
        const double g = (state.ka[k] - problem.y[k % n]) +
                         side * (problem.epsilon + problem.smoothingParam * (2.0 * side * state.a[k] / problem.w[k % n] - 1.0));
        // Stored before the side filter, so g is refreshed for every active variable, including
        // those that x then excludes.
        state.g[k] = g;
        // x = 0 admits both sides, x = 1 only side +1 and x = -1 only side -1.
        if (!(x * side >= 0.0)) continue;
        if (state.dDn[k] > 0.0 && g > largest) {
            largest = g;
            found.iPos = static_cast<std::int64_t>(pos);
        }
        if (state.dUp[k] > 0.0 && g < smallest) {
            smallest = g;
            found.jPos = static_cast<std::int64_t>(pos);
        }
    }
    // If neither extreme was found, violation is -infinity and sum is NaN. Both positions keep the
    // default of Extremes.
    found.violation = largest - smallest;
    found.sum = smallest + largest;
    return found;
}

// What smoothing adds to a pair's curvature for one variable: lmbda 0.5, sigma 0.25 and w 0.5 give
// 2 * 0.5 * 0.25 / 0.5 = 0.5. A zero weight gives infinity with smoothing and 0/0 without.
double smoothingOf(const RegressionProblem& problem, std::size_t k) {
    return 2.0 * problem.lmbda * problem.smoothingParam / problem.w[k % problem.y.size()];
}

// The unconstrained best step d * lmbda / eta, cut to the room of both variables. Rooms 0.5 and 1,
// d = 1, lmbda 0.5 and eta 2 give 0.25. Raising eta to at least regParam covers curvatures that
// are zero, negative or NaN.
double referenceStepLength(const RegressionProblem& problem, double roomDown, double roomUp, double d, double eta) {
    return smaller(smaller(roomDown, roomUp), d * problem.lmbda / larger(eta, problem.regParam));
}

// Tries two kinds of pair in one pass: i falls and k rises (A), or k falls and j rises (B). The
// better gain decides which extreme is kept.
PairPositions referencePair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                            const SolverState& state, double x) {
    const std::size_t n = problem.y.size();
    const std::size_t i = static_cast<std::size_t>(state.activeSet[iPos]);
    const std::size_t j = static_cast<std::size_t>(state.activeSet[jPos]);
    const SharedRow rowI = variableRow(problem, static_cast<std::int64_t>(i));
    const SharedRow rowJ = variableRow(problem, static_cast<std::int64_t>(j));
    const double lmbda = problem.lmbda;
    // The objective's change for a step t: d = 1, eta = 2, lmbda = 0.5 and t = 0.25 give 0.25 * (1
    // - 0.5) = 0.125, while a room of only 0.1 gives 0.1 * (1 - 0.2) = 0.08.
    auto gain = [lmbda](double t, double d, double eta) { return t * (d - (0.5 / lmbda) * eta * t); };
    // Starting at 0 with strict comparisons means that a partner must promise a real gain; a step
    // of length 0 is never chosen.
    double bestA = 0.0;
    double bestB = 0.0;
    std::int64_t posA = -1;
    std::int64_t posB = -1;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        if (!(x * sideOf(k, n) >= 0.0)) continue;
        if (state.dUp[k] > 0.0 && state.g[i] - state.g[k] > 0.0) {
            const double d = state.g[i] - state.g[k];
            // K(i,i) - 2 K(i,k) + K(k,k) plus both smoothing terms, with 1 in the place of K(k,k),
            // where referenceStep reads the row. The grouping is part of the expected result,
            // because another order of additions could round differently.
            const double eta = (rowI->data[iPos] - 2.0 * rowI->data[pos]) + (smoothingOf(problem, i) + 1.0) +
                               smoothingOf(problem, k);
            const double value = gain(referenceStepLength(problem, state.dUp[k], state.dDn[i], d, eta), d, eta);
            if (value > bestA) {
                bestA = value;
                posA = static_cast<std::int64_t>(pos);
            }
        }
        if (state.dDn[k] > 0.0 && state.g[k] - state.g[j] > 0.0) {
            const double d = state.g[k] - state.g[j];
            const double eta = (rowJ->data[jPos] - 2.0 * rowJ->data[pos]) + (smoothingOf(problem, j) + 1.0) +
                               smoothingOf(problem, k);
            const double value = gain(referenceStepLength(problem, state.dDn[k], state.dUp[j], d, eta), d, eta);
            if (value > bestB) {
                bestB = value;
                posB = static_cast<std::int64_t>(pos);
            }
        }
    }
    // A tie goes to the pair with j. If no partner was found both gains are 0, so this returns
    // pPos = -1, which callers take as no pair.
    if (bestA > bestB) return {iPos, posA};
    return {posB, jPos};
}

void referenceStep(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::size_t n = problem.y.size();
    const std::size_t p = static_cast<std::size_t>(state.activeSet[pPos]);
    const std::size_t q = static_cast<std::size_t>(state.activeSet[qPos]);
    const SharedRow rowP = variableRow(problem, static_cast<std::int64_t>(p));
    const SharedRow rowQ = variableRow(problem, static_cast<std::int64_t>(q));
    const double d = state.g[p] - state.g[q];
    const double eta = (smoothingOf(problem, q) + smoothingOf(problem, p)) + (rowP->data[pPos] + rowQ->data[qPos]) -
                       2.0 * rowP->data[qPos];
    double t = smaller(smaller(state.dUp[q], state.dDn[p]), d * problem.lmbda / larger(eta, problem.regParam));
    // p falls and q rises. From side +1 to side -1 both move toward 0 and the absolute sum drops
    // by 2t; the other way round both move away and it grows by 2t. On one side the two changes
    // cancel and asum stays as it is.
    if (p < n && q >= n) {
        state.asum = state.asum - 2.0 * t;
    } else if (p >= n && q < n) {
        // With maxAsum 3, asum 2.75 and t = 0.5, 2t = 1 exceeds the remaining 0.25, so t becomes
        // 0.125. asum is then assigned the limit itself, not added up, because the loop detects an
        // active limit by exact equality.
        if (2.0 * t >= problem.maxAsum - state.asum) {
            t = (problem.maxAsum - state.asum) * 0.5;
            state.asum = problem.maxAsum;
        } else {
            state.asum = state.asum + 2.0 * t;
        }
    }
    state.a[p] -= t;
    // Subtracting t from the room itself makes the room exactly 0 when t was cut to it. Deriving
    // it from a and the weight could leave a tiny rest, and the variable would still count as
    // movable.
    state.dDn[p] -= t;
    state.dUp[p] += t;
    state.a[q] += t;
    state.dDn[q] += t;
    state.dUp[q] -= t;
    // Adds the same gain that referencePair ranks by, here with the final t. It needs the
    // gradients from before the step, which this function leaves untouched.
    state.value = state.value - t * ((state.g[q] - state.g[p]) + 0.5 * eta * (t / problem.lmbda));
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        // Rows are read by position but ka by variable. Variables outside the active set keep
        // their old ka until a restore rebuilds it.
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        state.ka[k] += (rowQ->data[pos] - rowP->data[pos]) * (t / problem.lmbda);
    }
}

struct RandomRegressionState {
    RegressionInput input;
    RegressionProblem problem;
    SolverState state;
};

// Few distinct values, so gradients, kernel values and gains tie often; the
// active set is full or a random ascending subset, the rooms need not match a.
RandomRegressionState randomRegressionState(std::mt19937_64& engine) {
    // Every call takes a draw from the shared engine, so adding, removing or reordering calls
    // changes all later random states.
    auto pick = [&engine](std::initializer_list<double> values) {
        std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
        return *(values.begin() + index(engine));
    };
    std::uniform_int_distribution<std::size_t> count(1, 12);
    // Usually 1 to 12 samples, and 19 about one time in twelve, so the active sets range from
    // empty to 38 variables.
    const std::size_t n = count(engine) == 12 ? 19 : count(engine);
    RandomRegressionState r;
    for (std::size_t k = 0; k < n; ++k) {
        r.input.rows.push_back({pick({0.0, 1.0, 2.0}), pick({0.0, 0.5})});
        r.input.y.push_back(pick({0.0, 0.5, -1.0}));
        r.input.w.push_back(pick({0.5, 1.0, 2.0, 1.0, 0.0}));
    }
    r.input.epsilon = pick({0.0, 0.25});
    r.input.smoothingParam = pick({0.0, 0.0, 0.25});
    r.input.lmbda = pick({0.5, 1.0});
    r.input.gamma = 0.5;
    r.input.maxAsum = pick({kNoLimit, 3.0});
    r.problem = makeRegressionProblem(r.input);
    SolverState& state = r.state;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        state.a.push_back(pick({0.0, 0.25, -0.25, 0.5}));
        state.ka.push_back(pick({-0.5, 0.0, 0.25, 1.0}));
        state.g.push_back(pick({-1.0, 0.0, 1.0}));
        state.dUp.push_back(pick({0.0, 0.5, 1.0}));
        state.dDn.push_back(pick({0.0, 0.5, 1.0}));
    }
    state.asum = pick({0.0, 1.0, 2.75});
    state.value = 0.125;
    const bool full = pick({0.0, 1.0}) > 0.0;
    std::vector<std::int64_t> samples;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        if (full || pick({0.0, 1.0}) > 0.0) {
            state.activeSet.push_back(static_cast<std::int64_t>(k));
            samples.push_back(static_cast<std::int64_t>(k % n));
        }
    }
    // Rows must be laid out like the chosen subset, or a position would name one variable in the
    // row and another in the state.
    if (!full) shrinkActiveSet(*r.problem.k, samples);
    return r;
}

void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* field, int trial) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << field << " of variable " << k << " in trial " << trial;
    }
}

// Ties, NaN gradients of zero weights, active sets of every length: the scan,
// the pair and the step are the plain passes', bit for bit.
TEST(RegressionPasses, EqualThePlainPassesOnRandomStates) {
    std::mt19937_64 engine(89);
    int steps = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        RandomRegressionState r = randomRegressionState(engine);
        const double x = static_cast<double>(trial % 3) - 1.0;
        // Copied before either scan runs, because both overwrite g.
        SolverState expected = r.state;
        const Extremes want = referenceScan(r.problem, expected, x);
        const Extremes got = scanRegressionExtremes(r.problem, r.state, x);
        ASSERT_EQ(got.iPos, want.iPos) << "trial " << trial;
        ASSERT_EQ(got.jPos, want.jPos) << "trial " << trial;
        ASSERT_EQ(bitsOf(got.violation), bitsOf(want.violation)) << "trial " << trial;
        // Infinity plus -infinity gives NaN when no variable qualifies, and the bits of such a NaN
        // may differ between two ways of computing it, so only being NaN is compared.
        ASSERT_EQ(std::isnan(got.sum), std::isnan(want.sum)) << "trial " << trial;
        if (!std::isnan(want.sum)) {
            ASSERT_EQ(bitsOf(got.sum), bitsOf(want.sum)) << "trial " << trial;
        }
        expectSameBits(r.state.g, expected.g, "g", trial);

        const std::int64_t positions = static_cast<std::int64_t>(r.state.activeSet.size());
        if (positions == 0) continue;
        std::uniform_int_distribution<std::int64_t> position(0, positions - 1);
        // Random positions, not the scan's extremes, so the search also meets an i that cannot
        // fall or a j that cannot rise.
        const std::int64_t iPos = position(engine);
        const std::int64_t jPos = position(engine);
        const PairPositions wantPair = referencePair(r.problem, iPos, jPos, expected, x);
        const PairPositions gotPair = chooseRegressionPair(r.problem, iPos, jPos, r.state, x);
        ASSERT_EQ(gotPair.pPos, wantPair.pPos) << "trial " << trial;
        ASSERT_EQ(gotPair.qPos, wantPair.qPos) << "trial " << trial;
        if (wantPair.pPos < 0 || wantPair.qPos < 0) continue;
        ++steps;
        // Taken after the scan but before the step, so the fused step below starts from exactly
        // the state that the separate step gets.
        SolverState fused = r.state;
        referenceStep(r.problem, wantPair.pPos, wantPair.qPos, expected);
        updateRegressionPair(r.problem, wantPair.pPos, wantPair.qPos, r.state);
        expectSameBits(r.state.a, expected.a, "a", trial);
        expectSameBits(r.state.dUp, expected.dUp, "dUp", trial);
        expectSameBits(r.state.dDn, expected.dDn, "dDn", trial);
        expectSameBits(r.state.ka, expected.ka, "ka", trial);
        ASSERT_EQ(bitsOf(r.state.asum), bitsOf(expected.asum)) << "trial " << trial;
        ASSERT_EQ(bitsOf(r.state.value), bitsOf(expected.value)) << "trial " << trial;

        // The step with the next joint scan in its ka pass: the same state,
        // and the scan's result and gradient.
        Extremes ahead;
        const bool scanned = updateRegressionPairAndScan(r.problem, wantPair.pPos, wantPair.qPos, fused, ahead);
        // The scan made ahead covers both sides, which is the right selection only while the limit
        // is not active, so the step must report no scan when it lands on the limit.
        ASSERT_EQ(scanned, fused.asum != r.problem.maxAsum) << "trial " << trial;
        expectSameBits(fused.ka, r.state.ka, "fused ka", trial);
        ASSERT_EQ(bitsOf(fused.value), bitsOf(r.state.value)) << "trial " << trial;
        if (!scanned) continue;
        const Extremes next = scanRegressionExtremes(r.problem, r.state, 0.0);
        expectSameBits(fused.g, r.state.g, "fused g", trial);
        ASSERT_EQ(ahead.iPos, next.iPos) << "trial " << trial;
        ASSERT_EQ(ahead.jPos, next.jPos) << "trial " << trial;
        ASSERT_EQ(bitsOf(ahead.violation), bitsOf(next.violation)) << "trial " << trial;
    }
    // Trials without a pair skip the step checks; this keeps the test from passing with those
    // checks hardly ever run.
    EXPECT_GT(steps, 1000) << "most trials should find a pair";
}

// The solve loop runs the next selection's scan inside a step's ka pass
// whenever no shrink comes first and the limit is not active. Whatever the
// shrinking period and however often the limit becomes active, the run is
// the plain loop's, bit for bit.
struct LoopCase {
    std::int64_t shrinkingPeriod;
    double maxAsum;
};

// GoogleTest prints parameters through this operator, also when LoopCase sits inside the tuple
// made by Combine.
std::ostream& operator<<(std::ostream& out, const LoopCase& c) {
    return out << "shrinkingPeriod " << c.shrinkingPeriod << ", maxAsum " << c.maxAsum;
}

// With worker threads (odd counts split unevenly; 7 is more than the sample
// groups) every row is the same, so the run is the same to the bit: the
// reference runs on the calling thread alone.
class RegressionPlainLoop : public ::testing::TestWithParam<std::tuple<LoopCase, int>> {};

TEST_P(RegressionPlainLoop, SameRunBitForBit) {
    const LoopCase& loop = std::get<0>(GetParam());
    RegressionInput input = randomRegressionInput(31, 80, 2);
    input.maxAsum = loop.maxAsum;
    Controls controls;
    controls.shrinkingPeriod = loop.shrinkingPeriod;
    // Runs before threads is set, so the reference keeps the default of one thread.
    const SolveResult want = testing_support::referenceRun(makeRegressionProblem(input), controls.maxSteps,
                                                           controls.shrinkingPeriod, controls.tol);
    input.threads = std::get<1>(GetParam());
    const SolveResult got = solveRegression(makeRegressionProblem(input), controls);
    testing_support::expectSameRun(got, want);
}

// Eight loop cases times four thread counts make 32 runs. Period 160 equals the number of
// variables for the 80 samples.
INSTANTIATE_TEST_SUITE_P(Cases, RegressionPlainLoop,
                         ::testing::Combine(::testing::Values(LoopCase{0, kNoLimit}, LoopCase{1, kNoLimit},
                                                              LoopCase{2, kNoLimit}, LoopCase{7, kNoLimit},
                                                              LoopCase{160, kNoLimit}, LoopCase{0, 3.0},
                                                              LoopCase{3, 3.0}, LoopCase{1, 3.0}),
                                            ::testing::Values(1, 2, 3, 7)));

// Many samples with spread-out values, so that most partners are passed over
// by the search's gain bounds once a good gain is known; near-duplicate rows
// give curvatures at or below zero, and a tiny lmbda disables the bounds.
class RegressionPairBounds : public ::testing::TestWithParam<double> {};

TEST_P(RegressionPairBounds, EqualThePlainPass) {
    std::mt19937_64 engine(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr std::size_t kSamples = 350;
    RegressionInput input;
    for (std::size_t k = 0; k < kSamples; ++k) {
        // Samples 1, 51, 101 and so on copy the first coordinate of the sample before them. The
        // second coordinate stays below 0.01, so the two rows nearly coincide and K(i,i) - 2
        // K(i,k) + 1 comes close to 0.
        const double first = k % 50 == 1 ? input.rows[k - 1][0] : unit(engine);
        input.rows.push_back({first, unit(engine) * 0.01});
        input.y.push_back(unit(engine));
        input.w.push_back(1.0);
    }
    input.lmbda = GetParam();
    input.gamma = 3.0;
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state;
    for (std::size_t k = 0; k < 2 * kSamples; ++k) {
        const double room = unit(engine) < 0.3 ? 0.0 : unit(engine);
        state.a.push_back(0.0);
        state.ka.push_back(0.0);
        // Scales by a power of two from 2^0 down to 2^-29, so gradients differ by many orders of
        // magnitude and a few partners offer far larger gains than the rest.
        state.g.push_back(std::ldexp(unit(engine), -static_cast<int>(unit(engine) * 30.0)));
        state.dUp.push_back(room);
        // A variable without room to rise gets full room to fall. Otherwise it gets either the
        // rest, such as 0.7 for a room of 0.3, or none, so all three kinds of movable variable
        // occur.
        state.dDn.push_back(room == 0.0 || unit(engine) < 0.5 ? 1.0 - room : 0.0);
        state.activeSet.push_back(static_cast<std::int64_t>(k));
    }
    std::uniform_int_distribution<std::int64_t> position(0, 2 * kSamples - 1);
    // Neither search changes the state, so all 200 trials can share it and only the positions
    // vary.
    for (int trial = 0; trial < 200; ++trial) {
        const std::int64_t iPos = position(engine);
        const std::int64_t jPos = position(engine);
        const PairPositions want = referencePair(problem, iPos, jPos, state, 0.0);
        const PairPositions got = chooseRegressionPair(problem, iPos, jPos, state, 0.0);
        ASSERT_EQ(got.pPos, want.pPos) << "trial " << trial;
        ASSERT_EQ(got.qPos, want.qPos) << "trial " << trial;
    }
}

// lmbda scales the unconstrained step d * lmbda / eta: small values leave it well inside the
// rooms, while at 10 the rooms cut it more often.
INSTANTIATE_TEST_SUITE_P(Lambdas, RegressionPairBounds, ::testing::Values(1e-3, 0.1, 10.0, 1e-70));

}  // namespace
}  // namespace tandil
