// Classification pair step: the second-order pair choice and its tie rules, the clipped step, the maxAsum cut.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "classification/classification_problem.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::makeProblem;
using testing_support::ProblemInput;
using testing_support::scalarKernel;

constexpr double kInf = std::numeric_limits<double>::infinity();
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

}  // namespace
}  // namespace tandil
