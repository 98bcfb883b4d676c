// The classification kind: the candidate scan and offsets, the objectives, the pair search and step, and the solve loop over samples boxed by class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "classification/classification_problem.hpp"
#include "shared/failures.hpp"
#include "smo/pair_move.hpp"
#include "smo/smo_loop.hpp"
#include "support/reference_loop.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::LoopControls;
using testing_support::ProblemInput;
using testing_support::bitsOf;
using testing_support::expectOptimal;
using testing_support::indexRange;
using testing_support::makeProblem;
using testing_support::randomInput;
using testing_support::scalarKernel;
using testing_support::solve;
using testing_support::splitLines;
using testing_support::twoSamples;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The candidate scan, the offsets and the objectives.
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
        const Extremes chosen = smo::select(variableView(problem, nullptr), state);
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
    smo::select(variableView(problem, nullptr), state);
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
    SolverState state = testing_support::startedState(problem);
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
        ASSERT_TRUE(smo::updatePairAndScan(kernelThreadView(problem), 0, 3, fused, got));
        EXPECT_TRUE(std::isnan(fused.g[at])) << "sample " << at << " gave " << fused.g[at];
        for (std::size_t k = 0; k < y.size(); ++k) {
            EXPECT_EQ(bitsOf(fused.g[k]), bitsOf(separate.g[k])) << "g of " << k << " with the label at " << at;
        }
        EXPECT_EQ(got.iPos, want.iPos);
        EXPECT_EQ(got.jPos, want.jPos);
        EXPECT_EQ(bitsOf(got.violation), bitsOf(want.violation));
    }
}

// ---- The pair search and the pair step.
constexpr double kRoom = 100.0;
constexpr std::int64_t kIPos = 0;  // the candidates of every case
constexpr std::int64_t kJPos = 3;

struct PairCase {
    const char* name;
    std::vector<double> points;  // one-dimensional rows
    std::vector<double> g;
    std::string rooms;           // per sample: 'f' can only fall, 'r' can only rise
    std::vector<double> y;
    double x;
    std::int64_t pPos;
    std::int64_t qPos;
};

SolverState stateFor(const PairCase& c) {
    const std::size_t n = c.points.size();
    SolverState state;
    state.a.assign(n, 0.0);
    state.ka.assign(n, 0.0);
    state.g = c.g;
    state.dUp.assign(n, 0.0);
    state.dDn.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) (c.rooms[k] == 'f' ? state.dDn[k] : state.dUp[k]) = kRoom;
    state.activeSet = indexRange(static_cast<std::int64_t>(n));
    return state;
}

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class SelectPairRules : public ::testing::TestWithParam<PairCase> {};

// Points 0, 1, 2, 3 on a line with a wide kernel: the i-candidate at 0 and
// its rising neighbour at 1 form kind A; the j-candidate at 3 and its falling
// neighbour at 2 form kind B. Both pairs are one unit apart with a gradient
// difference of 1, so their gains are the same bits, and both beat the
// candidates' own pair (0, 3), whose larger difference cannot make up for its
// larger curvature.
TEST_P(SelectPairRules, ChoosesThePair) {
    const PairCase& c = GetParam();
    ProblemInput input;
    for (double point : c.points) input.rows.push_back({point});
    input.y = c.y;
    input.w.assign(c.points.size(), kRoom);
    input.gamma = 0.05;
    const ClassificationProblem problem = makeProblem(input);
    const SolverState state = stateFor(c);
    const PairPositions pair = selectPair(problem, kIPos, kJPos, state, c.x);
    EXPECT_EQ(pair.pPos, c.pPos);
    EXPECT_EQ(pair.qPos, c.qPos);
}

const double kNudge = 1.0 / 1024.0;

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectPairRules,
    ::testing::Values(
        PairCase{"TieGoesToKindB", {0, 1, 2, 3}, {1, 0, 0, -1}, "frfr", {1, 1, 1, 1}, 0.0, 2, 3},
        PairCase{"LargerKindAWins", {0, 1, 2, 3}, {1, -kNudge, 0, -1}, "frfr", {1, 1, 1, 1}, 0.0, 0, 1},
        PairCase{"FilterDropsAPartner", {0, 1, 2, 3}, {1, 0, 0, -1}, "frfr", {1, 1, -1, 1}, 1.0, 0, 1},
        PairCase{"FirstPositionWinsInKindA", {0, 1, 2, 3, 1}, {1, -kNudge, 0, -1, -kNudge}, "frfrr", {1, 1, 1, 1, 1},
                 0.0, 0, 1},
        PairCase{"FirstPositionWinsInKindB", {0, 1, 2, 3, 2}, {1, 0, 0, -1, 0}, "frfrf", {1, 1, 1, 1, 1}, 0.0, 2,
                 3}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

struct StepCase {
    const char* name;
    double yP;
    double yQ;
    double roomP;  // dDn of the falling sample
    double asum;
    double maxAsum;
    double t;      // expected step
    double asumAfter;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class UpdatePairStep : public ::testing::TestWithParam<StepCase> {};

// Two samples at 0 and 1 (gamma 1, lmbda 1) with d = 2: the uncut step is the
// room of 1, since d / Q = 2 / (2 - 2 e^-1) > 1.
TEST_P(UpdatePairStep, MovesTAndKeepsTheLimit) {
    const StepCase& c = GetParam();
    ProblemInput input;
    input.rows = {{0.0}, {1.0}};
    input.y = {c.yP, c.yQ};
    input.w = {1.0, 1.0};
    input.maxAsum = c.maxAsum;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state;
    state.a = {0.0, 0.0};
    state.ka = {0.0, 0.0};
    state.g = {1.0, -1.0};
    state.dDn = {c.roomP, 0.0};
    state.dUp = {0.0, 1.0};
    state.asum = c.asum;
    state.value = 0.5;
    state.activeSet = {0, 1};
    updatePair(problem, 0, 1, state);

    EXPECT_EQ(bitsOf(state.asum), bitsOf(c.asumAfter));
    EXPECT_EQ(state.a[0], -c.t);
    EXPECT_EQ(state.a[1], c.t);
    EXPECT_EQ(state.dDn[0], c.roomP - c.t);
    EXPECT_EQ(state.dUp[0], c.t);
    EXPECT_EQ(state.dDn[1], c.t);
    EXPECT_EQ(state.dUp[1], 1.0 - c.t);
    const double k01 = scalarKernel(input.rows, 1.0, 0, 1);
    const double q = 1.0 + 1.0 - 2.0 * k01;
    EXPECT_DOUBLE_EQ(state.value, 0.5 - c.t * (-2.0 + 0.5 * q * c.t));
    EXPECT_DOUBLE_EQ(state.ka[0], c.t * (k01 - 1.0));
    EXPECT_DOUBLE_EQ(state.ka[1], c.t * (1.0 - k01));
    EXPECT_EQ(state.g, (std::vector<double>{1.0, -1.0})) << "the next scan refreshes g";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePairStep,
    ::testing::Values(
        // A falling negative and a rising positive move away from zero; the
        // cut lands on the limit exactly, where 0.2 + (0.9 - 0.2) would give
        // 0.8999999999999999.
        StepCase{"CutToTheLimit", -1, 1, 1.0, 0.2, 0.9, (0.9 - 0.2) * 0.5, 0.9},
        StepCase{"ReachingTheLimitCuts", -1, 1, (0.9 - 0.2) * 0.5, 0.2, 0.9, (0.9 - 0.2) * 0.5, 0.9},
        StepCase{"NoLimit", -1, 1, 1.0, 0.125, kInf, 1.0, 2.125},
        StepCase{"TowardsZero", 1, -1, 1.0, 2.5, 3.0, 1.0, 0.5},
        StepCase{"SameClass", 1, 1, 1.0, 0.7, 0.7, 1.0, 0.7},
        StepCase{"ClippedByTheRoom", -1, -1, 0.25, 0.0, kInf, 0.25, 0.0}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// ---- The solve loop.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDefaultTol = 9.999999974752427e-07;

// Runs a solve with its lines recorded, joined as they would be printed.
SolveResult solveCaptured(const ClassificationProblem& problem, const LoopControls& controls, std::string& output) {
    testing_support::RecordedLines lines;
    SolveResult result;
    try {
        result = solve(problem, controls, &lines);
    } catch (...) {
        output = lines.joined();
        throw;
    }
    output = lines.joined();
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

// Through the wrapper with the loop's own parameters, whose lines go to
// standard output.
TEST(ClassificationCallback, FunctionWithoutEnvironment) {
    const ProgressCallback callback{stopWithoutEnvironment, nullptr};
    SolveResult result;
    ::testing::internal::CaptureStdout();
    runClassificationSmo(makeProblem(randomInput(15, 30, 2)), false, 0, 1000000, 0, 2, 1e-7, 0.0, &callback, result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "terminated by callback\n");
    EXPECT_EQ(result.steps, 2);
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

// A problem where most samples end up clearly classified, so shrinking drops
// many of them and the shrunk phase converges before the full one.
ProblemInput shrinkableInput() {
    ProblemInput input = randomInput(21, 150, 2);
    input.lmbda = 0.05;
    input.gamma = 3.0;
    return input;
}

// With b = 0.5, c = 0.25 and the last violation 1, t = g + b + sigma c.
// Dropped: at the upper bound with t < 0, or at the lower bound with t > 0,
// and t^2 > 1. Sample 7 stays only because its class offset is -c; sample 8
// sits on the boundary, t^2 = 1 exactly, and stays.
TEST(ClassificationShrinking, DropsPinnedSamplesBeyondTheViolation) {
    ProblemInput input;
    input.y = {1, 1, -1, -1, 1, 1, -1, -1, 1};
    for (std::size_t k = 0; k < input.y.size(); ++k) input.rows.push_back({static_cast<double>(k)});
    input.w.assign(input.y.size(), 1.0);
    const ClassificationProblem problem = makeProblem(input);
    SolverState state = testing_support::startedState(problem);
    state.g = {-2.0, 0.5, 1.5, -1.5, -1.5, 5.0, -3.0, 0.65, -1.75};
    //         t: -1.25 1.25 1.75 -1.25 -0.75 5.75 -2.75 0.9 -1
    state.dUp = {0.0, 0.0, 1.0, 1.0, 0.0, 0.5, 0.0, 1.0, 0.0};
    state.dDn = {1.0, 1.0, 0.0, 0.0, 1.0, 0.5, 1.0, 0.0, 1.0};
    state.b = 0.5;
    state.c = 0.25;
    state.violation = 1.0;
    state.activeSet = testing_support::indexRange(9);
    smo::shrink(variableView(problem, nullptr), state);
    const std::vector<std::int64_t> kept = {1, 3, 4, 5, 7, 8};
    EXPECT_EQ(state.activeSet, kept);
    EXPECT_EQ(testing_support::layoutSamples(problem.k->kernel->active), kept);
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
                                     o->sizes->push_back(static_cast<std::int64_t>(o->problem->k->kernel->active.slotOf.size()));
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

// More threads than active samples: the solve is the single-thread one.
TEST(ClassificationSolve, MoreThreadsThanActiveSamples) {
    testing_support::ProblemInput input = testing_support::randomInput(5, 9, 3);
    testing_support::LoopControls controls;
    controls.shrinkingPeriod = 2;
    const SolveResult want = testing_support::solve(testing_support::makeProblem(input), controls);
    input.threads = 7;
    const SolveResult got = testing_support::solve(testing_support::makeProblem(input), controls);
    EXPECT_EQ(got.steps, want.steps);
    ASSERT_EQ(got.a.size(), want.a.size());
    for (std::size_t k = 0; k < got.a.size(); ++k) EXPECT_EQ(bitsOf(got.a[k]), bitsOf(want.a[k])) << k;
    EXPECT_EQ(bitsOf(got.b), bitsOf(want.b));
    EXPECT_EQ(bitsOf(got.value), bitsOf(want.value));
}

}  // namespace
}  // namespace tandil
