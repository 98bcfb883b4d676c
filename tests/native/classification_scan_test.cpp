// Classification selection: gradient, extreme candidates, offsets of both selection modes, objectives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>

#include "classification/classification_problem.hpp"
#include "smo/pair_move.hpp"
#include "smo/smo_loop.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::LoopControls;
using testing_support::makeProblem;
using testing_support::ProblemInput;
using testing_support::solve;

constexpr double kInf = std::numeric_limits<double>::infinity();

ProblemInput lineInput(std::vector<double> y) {
    ProblemInput input;
    for (std::size_t k = 0; k < y.size(); ++k) input.rows.push_back({static_cast<double>(k)});
    input.w.assign(y.size(), 1.0);
    input.y = std::move(y);
    return input;
}

// The loop's start state: everything 0, the rooms from the class boxes.
SolverState startState(const ClassificationProblem& problem) {
    const std::size_t n = problem.y.size();
    SolverState state;
    state.a.assign(n, 0.0);
    state.g.assign(n, 0.0);
    state.ka.assign(n, 0.0);
    state.dUp.assign(n, 0.0);
    state.dDn.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) (problem.y[k] > 0.0 ? state.dUp[k] : state.dDn[k]) = problem.w[k];
    state.activeSet = indexRange(static_cast<std::int64_t>(n));
    return state;
}

struct StartCase {
    double shift;
    double smoothing;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << "shift " << c.shift << " s " << c.smoothing; }

class StartSelection : public ::testing::TestWithParam<StartCase> {};

// Positive samples start at g = -shift - s, negative ones at shift + s: the
// violation is 2 (shift + s), the offset 0, and the first negative falls
// towards the first positive.
TEST_P(StartSelection, ViolationAndOffset) {
    ProblemInput input = lineInput({1, 1, -1, 1, -1});
    input.shift = GetParam().shift;
    input.smoothingParam = GetParam().smoothing;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = startState(problem);
    const Extremes found = scanExtremes(problem, state, 0.0);
    const double edge = input.shift + input.smoothingParam;
    EXPECT_EQ(state.g, (std::vector<double>{-edge, -edge, edge, -edge, edge}));
    EXPECT_EQ(found.violation, 2.0 * edge);
    EXPECT_EQ(found.sum, 0.0);
    EXPECT_EQ(found.iPos, 2);
    EXPECT_EQ(found.jPos, 0);

    LoopControls oneStep;
    oneStep.maxSteps = 1;
    const SolveResult result = solve(problem, oneStep);
    EXPECT_EQ(result.steps, 1);
    EXPECT_EQ(result.violation, 2.0 * edge);
    EXPECT_EQ(result.b, 0.0);
    EXPECT_EQ(result.c, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartSelection,
                         ::testing::Values(StartCase{1.0, 0.0}, StartCase{1.0, 0.25}, StartCase{0.5, 2.0},
                                           StartCase{0.0, 0.0}));

// The filter narrows the candidates, never the refresh of g.
TEST(ScanExtremes, ClassFilterOnlyNarrowsTheCandidates) {
    ProblemInput input = lineInput({1, -1, 1, -1});
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = startState(problem);
    state.ka = {0.5, 0.25, -0.75, 2.0};
    state.dDn = {1.0, 1.0, 1.0, 1.0};
    state.dUp = {1.0, 1.0, 1.0, 1.0};
    const Extremes positive = scanExtremes(problem, state, 1.0);
    EXPECT_EQ(state.g, (std::vector<double>{-0.5, 1.25, -1.75, 3.0}));
    EXPECT_EQ(positive.iPos, 0);
    EXPECT_EQ(positive.jPos, 2);
    EXPECT_EQ(positive.violation, 1.25);
    EXPECT_EQ(positive.sum, -2.25);
    const Extremes negative = scanExtremes(problem, state, -1.0);
    EXPECT_EQ(negative.iPos, 3);
    EXPECT_EQ(negative.jPos, 1);
    EXPECT_EQ(negative.violation, 1.75);
}

TEST(ScanExtremes, EqualGradientsKeepTheFirstPosition) {
    ProblemInput input = lineInput({1, 1, -1, -1});
    input.shift = 0.0;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = startState(problem);
    state.dDn = {1.0, 1.0, 1.0, 1.0};
    state.dUp = {1.0, 1.0, 1.0, 1.0};
    const Extremes found = scanExtremes(problem, state, 0.0);
    EXPECT_EQ(found.iPos, 0);
    EXPECT_EQ(found.jPos, 0);
    EXPECT_EQ(found.violation, 0.0);
}

TEST(ScanExtremes, EmptyActiveSetAndInactiveSamples) {
    const ClassificationProblem problem = makeProblem(lineInput({1, -1, 1}));
    SolverState state = startState(problem);
    state.activeSet.clear();
    const Extremes none = scanExtremes(problem, state, 0.0);
    EXPECT_EQ(none.violation, -kInf);
    EXPECT_TRUE(std::isnan(none.sum));
    EXPECT_EQ(none.iPos, -1);
    EXPECT_EQ(none.jPos, -1);

    state.activeSet = {0, 2};
    state.g = {7.0, 7.0, 7.0};
    const Extremes positives = scanExtremes(problem, state, 0.0);
    EXPECT_EQ(state.g[1], 7.0) << "an inactive sample keeps its gradient";
    EXPECT_EQ(positives.iPos, -1) << "no active sample can fall";
    EXPECT_EQ(positives.jPos, 0);
    EXPECT_EQ(positives.violation, -kInf);
}

// asum on the limit: each class is scanned alone; b and c centre both classes.
TEST(Selection, PerClassOffsetsWorkedByHand) {
    ProblemInput input = lineInput({1, 1, -1, -1});
    input.shift = 0.0;
    input.maxAsum = 1.0;
    const ClassificationProblem problem = makeProblem(input);
    struct Case {
        std::vector<double> ka;
        double violation;
        std::int64_t iPos;
        std::int64_t jPos;
    };
    // g = ka with shift 0 and no smoothing. Positives {0.5, -0.25}: violation
    // 0.75, sum 0.25. Negatives {0.375, 0.25}: violation 0.125 in the first
    // case; in the second, {1, 0.25} ties the positives and wins.
    const Case cases[] = {{{0.5, -0.25, 0.375, 0.25}, 0.75, 0, 1}, {{0.5, -0.25, 1.0, 0.25}, 0.75, 2, 3}};
    for (const Case& c : cases) {
        SolverState state = startState(problem);
        state.dDn.assign(4, 1.0);
        state.dUp.assign(4, 1.0);
        state.ka = c.ka;
        state.asum = 1.0;
        const Extremes chosen = smo::select<ClassificationKind>(problem, state);
        const double sumPositive = c.ka[0] + c.ka[1];
        const double sumNegative = c.ka[2] + c.ka[3];
        EXPECT_EQ(state.b, -0.25 * (sumPositive + sumNegative));
        EXPECT_EQ(state.c, 0.25 * (sumNegative - sumPositive));
        EXPECT_EQ(state.violation, c.violation);
        EXPECT_EQ(chosen.iPos, c.iPos);
        EXPECT_EQ(chosen.jPos, c.jPos);
    }
}

TEST(Selection, JointModeKeepsC) {
    ProblemInput input = lineInput({1, -1});
    input.maxAsum = 1.0;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = startState(problem);
    state.ka = {0.25, 0.5};
    state.c = 0.7;
    state.asum = 0.5;
    smo::select<ClassificationKind>(problem, state);
    // g = {0.25 - 1, 0.5 + 1}: the negative falls from 1.5, the positive rises from -0.75.
    EXPECT_EQ(state.b, -0.5 * (1.5 + -0.75));
    EXPECT_EQ(state.c, 0.7);
    EXPECT_EQ(state.violation, 2.25);
}

// Worked by hand: y = {1, -1, 1}, w = {1, 2, 1}, shift 1, s 0.5, maxAsum 3.
TEST(ComputeObjectives, WorkedByHand) {
    ProblemInput input = lineInput({1, -1, 1});
    input.w = {1.0, 2.0, 1.0};
    input.smoothingParam = 0.5;
    input.maxAsum = 3.0;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = startState(problem);
    state.a = {0.2, -0.2, 0.0};
    state.ka = {0.3, -0.85, 2.0};
    state.b = 0.1;
    state.c = 0.05;
    const Objectives found = computeObjectives(problem, state);
    // tau = {0.2, 0.1, 0}; smoothing and shift terms -0.28, -0.29, 0; quadratic 0.23.
    EXPECT_NEAR(found.dual, 0.5 * 0.23 - 0.57, 1e-15);
    // z = {0.55 (linear), 0.2 (quadratic: 0.7^2 / 2), -1.15 (zero)}; limit term 3 * 0.05.
    EXPECT_NEAR(found.primal, 0.5 * 0.23 + 0.55 + 2.0 * 0.245 + 0.15, 1e-15);
    EXPECT_NEAR(state.gap, found.primal + found.dual, 1e-15);

    // The plain hinge with no limit: z = 0.55 and 0.2 count linearly, M = 0.
    ClassificationProblem plain = problem;
    plain.smoothingParam = 0.0;
    plain.maxAsum = kInf;
    EXPECT_NEAR(computeObjectives(plain, state).primal, 0.5 * 0.23 + 0.55 + 2.0 * 0.2, 1e-15);
}

// Without smoothing the lanes skip the smoothing term only where it is
// surely a zero: a label or a coefficient so large that 2*y*a/w overflows
// makes the formula's term 0 * inf = NaN, in a lane block as in the tail.
TEST(ScanExtremes, OverflowingQuotientKeepsTheFormulasNaN) {
    for (std::size_t at : {std::size_t{0}, std::size_t{4}}) {
        std::vector<double> y = {-1, 1, -1, 1, -1};
        y[at] = 1e308;
        const ClassificationProblem problem = makeProblem(lineInput(y));
        SolverState state = startState(problem);
        state.a[1] = 0.5;
        scanExtremes(problem, state, 0.0);
        EXPECT_TRUE(std::isnan(state.g[at])) << "sample " << at << " gave " << state.g[at];
        EXPECT_FALSE(std::isnan(state.g[1]));
    }
}

// A move that leaves a coefficient so large that 2*y*a/w overflows must end
// the short gradient: the next scan gives the formula's NaN there too.
TEST(ScanExtremes, MoveToAnOverflowingCoefficientKeepsTheFormulasNaN) {
    const ClassificationProblem problem = makeProblem(lineInput({-1, 1, -1, 1, -1}));
    SolverState state = smo::startState(problem);
    moveAmount(state, 0, 1, 1e308);
    scanExtremes(problem, state, 0.0);
    EXPECT_TRUE(std::isnan(state.g[0]));
    EXPECT_TRUE(std::isnan(state.g[1]));
    EXPECT_FALSE(std::isnan(state.g[2]));
}

// The step's ka pass fused with the next scan meets the same overflowing
// quotient, in a lane block and in the tail, and must leave the gradients
// and candidates that the step followed by its own scan leaves.
TEST(ScanExtremes, FusedScanOverflowingQuotientMatchesTheTwoPasses) {
    for (std::size_t at : {std::size_t{1}, std::size_t{5}}) {
        std::vector<double> y = {-1, 1, -1, 1, -1, 1};
        y[at] = 1e308;
        const ClassificationProblem problem = makeProblem(lineInput(y));
        SolverState start = startState(problem);
        start.a[3] = 0.5;
        scanExtremes(problem, start, 0.0);
        SolverState separate = start;
        updatePair(problem, 0, 3, separate);
        const Extremes want = scanExtremes(problem, separate, 0.0);
        SolverState fused = start;
        Extremes got;
        ASSERT_TRUE(updatePairAndScan(problem, 0, 3, fused, got));
        EXPECT_TRUE(std::isnan(fused.g[at])) << "sample " << at << " gave " << fused.g[at];
        for (std::size_t k = 0; k < y.size(); ++k) {
            EXPECT_EQ(bitsOf(fused.g[k]), bitsOf(separate.g[k])) << "g of " << k << " with the label at " << at;
        }
        EXPECT_EQ(got.iPos, want.iPos);
        EXPECT_EQ(got.jPos, want.jPos);
        EXPECT_EQ(bitsOf(got.violation), bitsOf(want.violation));
    }
}

}  // namespace
}  // namespace tandil
