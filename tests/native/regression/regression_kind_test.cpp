// Regression solver: the doubled layout, degenerate inputs, shrinking and restoring, the plain passes, optimality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "smo/smo_loop.hpp"
#include "support/reference_loop.hpp"
#include "regression/regression_problem.hpp"
#include "shared/failures.hpp"
#include "support/regression_support.hpp"
#include "support/test_support.hpp"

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
using testing_support::Controls;
using testing_support::doubledRange;
using testing_support::expectRegressionOptimal;
using testing_support::makeRegressionProblem;
using testing_support::randomRegressionInput;
using testing_support::RegressionInput;
using testing_support::sideOf;
using testing_support::solveRegression;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RegressionLayout, StartStateAndKernelRows) {
    RegressionInput input = randomRegressionInput(71, 5, 2);
    input.w = {1.0, 2.0, 0.5, 1.0, 3.0};
    const RegressionProblem problem = makeRegressionProblem(input);
    EXPECT_EQ(testing_support::layoutSamples(problem.k->kernel->active), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
    const SolverState state = testing_support::startedState(problem);
    EXPECT_EQ(state.activeSet, indexRange(10));
    EXPECT_EQ(state.dUp, (std::vector<double>{1, 2, 0.5, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.dDn, (std::vector<double>{0, 0, 0, 0, 0, 1, 2, 0.5, 1, 3}));
    // Both variables of a sample share its cached row, which covers every variable.
    const SharedRow upper = variableRow(problem, 3);
    EXPECT_EQ(variableRow(problem, 8).get(), upper.get());
    ASSERT_EQ(upper->data.size(), 5u) << "one value per sample";
    for (std::size_t pos = 0; pos < 10; ++pos) {
        EXPECT_EQ(bitsOf(testing_support::valueAt(*problem.k->kernel, *upper, pos)), bitsOf(scalarKernel(input.rows, input.gamma, 3, pos % 5)));
    }
}

// With b = 0.5, c = 0.25 and the last violation 1, G = g + b + s_k c; the
// cache hears the kept variables' samples.
TEST(RegressionLayout, ShrinkDropsPinnedVariablesAndPassesSamples) {
    RegressionInput input = randomRegressionInput(72, 4, 2);
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = testing_support::startedState(problem);
    // Variables 0-3 lie on side +1, 4-7 on side -1.
    state.g = {-2.0, 0.5, -1.5, 5.0, 1.5, -1.5, 0.65, -3.0};
    //      G: -1.25 1.25 -0.75 5.75  1.75 -1.25  0.9  -2.75
    state.dUp = {0.0, 0.0, 0.0, 0.5, 1.0, 1.0, 1.0, 0.0};
    state.dDn = {1.0, 1.0, 1.0, 0.5, 0.0, 0.0, 0.0, 1.0};
    state.b = 0.5;
    state.c = 0.25;
    state.violation = 1.0;
    smo::shrink(variableView(problem, nullptr), state);
    EXPECT_EQ(state.activeSet, (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(testing_support::layoutSamples(problem.k->kernel->active), (std::vector<std::int64_t>{1, 2, 3, 1, 2}));
    // The set has gaps, so the passes get its state by position, the +1
    // side first, each position with its sample's target.
    ASSERT_TRUE(state.packed.on);
    EXPECT_EQ(state.packed.lowerVariables, 3);
    EXPECT_EQ(state.packed.g, (std::vector<double>{0.5, -1.5, 5.0, -1.5, 0.65}));
    EXPECT_EQ(state.packed.dUp, (std::vector<double>{0.0, 0.0, 0.5, 1.0, 1.0}));
    EXPECT_EQ(state.packed.y, (std::vector<double>{input.y[1], input.y[2], input.y[3], input.y[1], input.y[2]}));
}

// The restore resets the doubled layout and rebuilds ka in variable order,
// one row per nonzero variable, a NaN counting as nonzero.
TEST(RegressionLayout, RestoreRebuildsKaInVariableOrder) {
    RegressionInput input = randomRegressionInput(73, 6, 3);
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = testing_support::startedState(problem);
    state.a = {0.5, 0.0, 0.25, 0.0, 0.0, 0.125, 0.0, -0.5, 0.0, -0.375, 0.0, -0.75};
    state.activeSet = {0, 2, 7};
    shrinkActiveSet(*problem.k, {0, 2, 1});
    smo::restore(variableView(problem, nullptr), state);
    EXPECT_EQ(state.activeSet, indexRange(12));
    EXPECT_EQ(testing_support::layoutSamples(problem.k->kernel->active), doubledRange(6));
    std::vector<double> expected(12, 0.0);
    for (std::size_t l = 0; l < 12; ++l) {
        if (state.a[l] == 0.0) continue;
        for (std::size_t m = 0; m < 12; ++m) {
            expected[m] += state.a[l] / input.lmbda * scalarKernel(input.rows, input.gamma, l % 6, m % 6);
        }
    }
    for (std::size_t m = 0; m < 12; ++m) EXPECT_EQ(bitsOf(state.ka[m]), bitsOf(expected[m])) << m;

    state.a[4] = std::numeric_limits<double>::quiet_NaN();
    smo::restore(variableView(problem, nullptr), state);
    for (double ka : state.ka) EXPECT_TRUE(std::isnan(ka));
}

// Each choice of the step ignores a NaN operand: a NaN room leaves the other
// room, and the step takes it when d lmbda / eta is larger.
TEST(RegressionStep, NaNRoomIsIgnored) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    RegressionInput input = randomRegressionInput(69, 2, 1);
    input.w = {1.0, 1.0};
    for (const bool nanBelow : {false, true}) {
        const RegressionProblem problem = makeRegressionProblem(input);
        SolverState state = testing_support::startedState(problem);
        // Variable 0 falls, variable 1 rises, d = 1000.
        state.g = {500.0, -500.0, 0.0, 0.0};
        state.dDn = {nanBelow ? kNan : 0.25, 0.0, 0.0, 0.0};
        state.dUp = {0.0, nanBelow ? 0.25 : kNan, 0.0, 0.0};
        updateRegressionPair(problem, 0, 1, state);
        EXPECT_EQ(state.a[0], -0.25) << (nanBelow ? "dDn_p" : "dUp_q") << " NaN";
        EXPECT_EQ(state.a[1], 0.25);
    }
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
    SolverState state = testing_support::startedState(problem);
    state.a = {0.3, 0.0, 0.0, -0.3};
    state.ka = {0.6, -0.4, 0.6, -0.4};
    state.b = 0.2;
    state.c = 0.05;
    const Objectives found = computeRegressionObjectives(problem, state);
    // Q = 0.3. r = {-0.35 (quadratic: 0.15^2 / 2), 1.15 (linear), 0.05 (quadratic:
    // 0.55^2 / 2), -1.45 (zero)}; Z = 0.01125 + 2 * 1.15 + 0.15125.
    // L = -0.375 (variable 0) - 0.5475 (variable 3).
    EXPECT_NEAR(found.primal, 0.15 + (0.01125 + 2.3 + 0.15125) + 3.0 * 0.05, 1e-12);
    EXPECT_NEAR(found.dual, 0.15 - 0.9225, 1e-12);
    EXPECT_NEAR(state.gap, found.primal + found.dual, 1e-15);
}

// A zero weight boxes both variables at 0 and makes their gradients 0/0.
TEST(RegressionDegenerate, ZeroWeightSample) {
    RegressionInput input = randomRegressionInput(74, 30, 2);
    input.w[4] = 0.0;
    input.w[17] = 0.0;
    const RegressionProblem problem = makeRegressionProblem(input);
    SolverState state = testing_support::startedState(problem);
    const Extremes found = scanRegressionExtremes(problem, state, 0.0);
    for (std::int64_t k : {4, 17, 34, 47}) {
        EXPECT_TRUE(std::isnan(state.g[k])) << k;
        EXPECT_NE(found.iPos, k);
        EXPECT_NE(found.jPos, k);
    }
    EXPECT_TRUE(std::isnan(computeRegressionObjectives(problem, state).dual));
    EXPECT_TRUE(std::isnan(state.gap));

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
        SolverState state = testing_support::startedState(problem);
        state.a[k] = k < 6 ? 1e308 : -1e308;
        scanRegressionExtremes(problem, state, 0.0);
        EXPECT_TRUE(std::isnan(state.g[k])) << "variable " << k << " gave " << state.g[k];
    }
}

}  // namespace
}  // namespace tandil
