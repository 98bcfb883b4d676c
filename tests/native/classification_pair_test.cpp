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

// The pair choice as one plain pass, reading kernel values through the cache.
PairPositions referencePair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                            const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const SharedRow rowI = getRow(*problem.k, i);
    const SharedRow rowJ = getRow(*problem.k, j);
    const double lmbda = problem.lmbda;
    const double s = problem.smoothingParam;
    auto gain = [&](double roomP, double roomQ, double d, double q) {
        const double denominator = q >= problem.regParam ? q : problem.regParam;
        const double t = std::min(std::min(roomP, roomQ), d * lmbda / denominator);
        return t * (d - (0.5 / lmbda) * q * t);
    };
    double bestA = 0.0;
    double bestB = 0.0;
    std::int64_t posA = -1;
    std::int64_t posB = -1;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double side = problem.y[k] > 0.0 ? 1.0 : -1.0;
        if (!(x * side >= 0.0)) continue;
        if (state.dUp[k] > 0.0 && state.g[i] - state.g[k] > 0.0) {
            const double d = state.g[i] - state.g[k];
            const double q = rowI->data[iPos] + 1.0 - 2.0 * rowI->data[pos] + 2.0 * lmbda * s / problem.w[i] +
                             2.0 * lmbda * s / problem.w[k];
            const double value = gain(state.dDn[i], state.dUp[k], d, q);
            if (value > bestA) {
                bestA = value;
                posA = static_cast<std::int64_t>(pos);
            }
        }
        if (state.dDn[k] > 0.0 && state.g[k] - state.g[j] > 0.0) {
            const double d = state.g[k] - state.g[j];
            const double q = rowJ->data[jPos] + 1.0 - 2.0 * rowJ->data[pos] + 2.0 * lmbda * s / problem.w[j] +
                             2.0 * lmbda * s / problem.w[k];
            const double value = gain(state.dDn[k], state.dUp[j], d, q);
            if (value > bestB) {
                bestB = value;
                posB = static_cast<std::int64_t>(pos);
            }
        }
    }
    if (bestA > bestB) return {iPos, posA};
    return {posB, jPos};
}

// The step as plain statements in the defining order.
void referenceStep(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::int64_t p = state.activeSet[pPos];
    const std::int64_t q = state.activeSet[qPos];
    const SharedRow rowP = getRow(*problem.k, p);
    const SharedRow rowQ = getRow(*problem.k, q);
    const double lmbda = problem.lmbda;
    const double s = problem.smoothingParam;
    const double d = state.g[p] - state.g[q];
    const double curvature = rowP->data[pPos] + rowQ->data[qPos] - 2.0 * rowP->data[qPos] +
                             2.0 * lmbda * s / problem.w[p] + 2.0 * lmbda * s / problem.w[q];
    const double denominator = curvature >= problem.regParam ? curvature : problem.regParam;
    double t = std::min(std::min(state.dDn[p], state.dUp[q]), d * lmbda / denominator);
    const double sideP = problem.y[p] > 0.0 ? 1.0 : -1.0;
    const double sideQ = problem.y[q] > 0.0 ? 1.0 : -1.0;
    if (sideP != sideQ) {
        if (sideP > 0.0) {
            state.asum = state.asum - 2.0 * t;
        } else if (2.0 * t >= problem.maxAsum - state.asum) {
            t = (problem.maxAsum - state.asum) * 0.5;
            state.asum = problem.maxAsum;
        } else {
            state.asum = state.asum + 2.0 * t;
        }
    }
    state.a[p] -= t;
    state.dDn[p] -= t;
    state.dUp[p] += t;
    state.a[q] += t;
    state.dDn[q] += t;
    state.dUp[q] -= t;
    state.value = state.value - t * ((state.g[q] - state.g[p]) + 0.5 * curvature * t / lmbda);
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        state.ka[k] += (t / lmbda) * (rowQ->data[pos] - rowP->data[pos]);
    }
}

void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* field, int trial) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << field << " of sample " << k << " in trial " << trial;
    }
}

// Ties everywhere, active sets of every length and layout: the pair and the
// step are the plain pass's, bit for bit.
TEST(PairStep, EqualsThePlainPassOnRandomStates) {
    std::mt19937_64 engine(52);
    int steps = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        testing_support::RandomState r = testing_support::randomState(engine);
        const std::int64_t positions = static_cast<std::int64_t>(r.state.activeSet.size());
        if (positions == 0) continue;
        std::uniform_int_distribution<std::int64_t> position(0, positions - 1);
        const std::int64_t iPos = position(engine);
        const std::int64_t jPos = position(engine);
        const double x = static_cast<double>(trial % 3) - 1.0;
        const PairPositions want = referencePair(r.problem, iPos, jPos, r.state, x);
        const PairPositions got = selectPair(r.problem, iPos, jPos, r.state, x);
        ASSERT_EQ(got.pPos, want.pPos) << "trial " << trial;
        ASSERT_EQ(got.qPos, want.qPos) << "trial " << trial;
        if (want.pPos < 0 || want.qPos < 0) continue;
        ++steps;
        SolverState expected = r.state;
        SolverState fused = r.state;
        referenceStep(r.problem, want.pPos, want.qPos, expected);
        updatePair(r.problem, want.pPos, want.qPos, r.state);
        expectSameBits(r.state.a, expected.a, "a", trial);
        expectSameBits(r.state.dUp, expected.dUp, "dUp", trial);
        expectSameBits(r.state.dDn, expected.dDn, "dDn", trial);
        expectSameBits(r.state.ka, expected.ka, "ka", trial);
        ASSERT_EQ(bitsOf(r.state.asum), bitsOf(expected.asum)) << "trial " << trial;
        ASSERT_EQ(bitsOf(r.state.value), bitsOf(expected.value)) << "trial " << trial;

        // The step with the next joint scan in its ka pass: the same state,
        // and the scan's result and gradient.
        Extremes ahead;
        const bool scanned = updatePairAndScan(r.problem, want.pPos, want.qPos, fused, ahead);
        ASSERT_EQ(scanned, fused.asum != r.problem.maxAsum) << "trial " << trial;
        expectSameBits(fused.ka, r.state.ka, "fused ka", trial);
        ASSERT_EQ(bitsOf(fused.value), bitsOf(r.state.value)) << "trial " << trial;
        if (!scanned) continue;
        const Extremes next = scanExtremes(r.problem, r.state, 0.0);
        expectSameBits(fused.g, r.state.g, "fused g", trial);
        ASSERT_EQ(ahead.iPos, next.iPos) << "trial " << trial;
        ASSERT_EQ(ahead.jPos, next.jPos) << "trial " << trial;
        ASSERT_EQ(bitsOf(ahead.violation), bitsOf(next.violation)) << "trial " << trial;
    }
    EXPECT_GT(steps, 1000) << "most trials should find a pair";
}

// Many samples with spread-out values, so that most partners are passed over
// by the search's gain bounds once a good gain is known; near-duplicate rows
// give curvatures at or below zero, and a tiny lmbda disables the bounds.
class PairSearchBounds : public ::testing::TestWithParam<double> {};

TEST_P(PairSearchBounds, EqualThePlainPass) {
    std::mt19937_64 engine(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr std::size_t kSamples = 700;
    ProblemInput input;
    for (std::size_t k = 0; k < kSamples; ++k) {
        const double first = k % 50 == 1 ? input.rows[k - 1][0] : unit(engine);
        input.rows.push_back({first, unit(engine) * 0.01});
        input.y.push_back(unit(engine) < 0.5 ? 1.0 : -1.0);
        input.w.push_back(1.0);
    }
    input.lmbda = GetParam();
    input.gamma = 3.0;
    const ClassificationProblem problem = makeProblem(input);
    SolverState state;
    for (std::size_t k = 0; k < kSamples; ++k) {
        const double room = unit(engine) < 0.3 ? 0.0 : unit(engine);
        state.a.push_back(0.0);
        state.ka.push_back(0.0);
        state.g.push_back(std::ldexp(unit(engine), -static_cast<int>(unit(engine) * 30.0)));
        state.dUp.push_back(room);
        state.dDn.push_back(room == 0.0 || unit(engine) < 0.5 ? 1.0 - room : 0.0);
        state.activeSet.push_back(static_cast<std::int64_t>(k));
    }
    std::uniform_int_distribution<std::int64_t> position(0, kSamples - 1);
    for (int trial = 0; trial < 200; ++trial) {
        const std::int64_t iPos = position(engine);
        const std::int64_t jPos = position(engine);
        const PairPositions want = referencePair(problem, iPos, jPos, state, 0.0);
        const PairPositions got = selectPair(problem, iPos, jPos, state, 0.0);
        ASSERT_EQ(got.pPos, want.pPos) << "trial " << trial;
        ASSERT_EQ(got.qPos, want.qPos) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Lambdas, PairSearchBounds, ::testing::Values(1e-3, 0.1, 10.0, 1e-70));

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
