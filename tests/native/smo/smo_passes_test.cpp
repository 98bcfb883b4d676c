// The lane passes of both problem kinds against their plain references: scan, pair search, step, fused step and scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "smo/kind_operations.hpp"
#include "smo/smo_passes.hpp"
#include "support/problem_kinds.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::expectSameBits;
using testing_support::KindTraits;

// Thread counts of the passes, split at any size: odd counts give uneven
// chunks, and 7 gives more chunks than small sets have blocks.
constexpr int kPassThreadCounts[] = {1, 2, 3, 7};

// The problem's rows and passes on `threads` threads however few positions
// there are.
template <typename Problem>
void splitPasses(const Problem& problem, int threads) {
    problem.k->kernel->pool = testing_support::testPool(threads);
}

template <typename Kind>
class SmoPasses : public ::testing::Test {};

TYPED_TEST_SUITE(SmoPasses, testing_support::BothKinds, testing_support::KindNames);

// The plain passes read the variable-indexed state only.
SolverState unpackedCopy(const SolverState& state) {
    SolverState copy = state;
    smo::unpackActive(copy);
    return copy;
}

// The scan on a random state, against the plain pass: the same gradients,
// values and first positions, bit for bit.
template <typename Problem>
void expectScanAsReference(const Problem& problem, SolverState& state, SolverState& expected, double x, int trial) {
    const Extremes want = KindTraits<Problem>::referenceScan(problem, expected, x);
    const Extremes got = scanExtremes(problem, state, x);
    smo::syncPacked(state);
    ASSERT_EQ(got.iPos, want.iPos) << "trial " << trial;
    ASSERT_EQ(got.jPos, want.jPos) << "trial " << trial;
    ASSERT_EQ(bitsOf(got.violation), bitsOf(want.violation)) << "trial " << trial;
    ASSERT_EQ(std::isnan(got.sum), std::isnan(want.sum)) << "trial " << trial;
    if (!std::isnan(want.sum)) {
        ASSERT_EQ(bitsOf(got.sum), bitsOf(want.sum)) << "trial " << trial;
    }
    expectSameBits(state.g, expected.g, "g", trial);
}

// The pair choice, the step on the chosen pair, and the step with the next
// joint scan in its ka pass, against the plain passes; false when the
// choice found no pair.
template <typename Problem>
bool expectPairAndStepAsReference(const Problem& problem, const SolverState& start, std::mt19937_64& engine, double x,
                                  int trial) {
    using Traits = KindTraits<Problem>;
    const std::int64_t positions = static_cast<std::int64_t>(start.activeSet.size());
    if (positions == 0) return false;
    std::uniform_int_distribution<std::int64_t> position(0, positions - 1);
    const std::int64_t iPos = position(engine);
    const std::int64_t jPos = position(engine);
    SolverState expected = unpackedCopy(start);
    const PairPositions want = Traits::referencePair(problem, iPos, jPos, expected, x);
    const PairPositions got = selectPair(problem, iPos, jPos, start, x);
    EXPECT_EQ(got.pPos, want.pPos) << "trial " << trial;
    EXPECT_EQ(got.qPos, want.qPos) << "trial " << trial;
    if (want.pPos < 0 || want.qPos < 0 || got.pPos != want.pPos || got.qPos != want.qPos) return false;
    SolverState state = start;
    SolverState fused = start;
    Traits::referenceStep(problem, want.pPos, want.qPos, expected);
    updatePair(problem, want.pPos, want.qPos, state);
    smo::syncPacked(state);
    expectSameBits(state.a, expected.a, "a", trial);
    expectSameBits(state.dUp, expected.dUp, "dUp", trial);
    expectSameBits(state.dDn, expected.dDn, "dDn", trial);
    expectSameBits(state.ka, expected.ka, "ka", trial);
    EXPECT_EQ(bitsOf(state.asum), bitsOf(expected.asum)) << "trial " << trial;
    EXPECT_EQ(bitsOf(state.value), bitsOf(expected.value)) << "trial " << trial;

    Extremes ahead;
    const bool scanned = smo::updatePairAndScan(kernelThreadView(problem), want.pPos, want.qPos, fused, ahead);
    smo::syncPacked(fused);
    EXPECT_EQ(scanned, fused.asum != problem.maxAsum) << "trial " << trial;
    expectSameBits(fused.ka, state.ka, "fused ka", trial);
    EXPECT_EQ(bitsOf(fused.value), bitsOf(state.value)) << "trial " << trial;
    if (!scanned) return true;
    const Extremes next = scanExtremes(problem, state, 0.0);
    smo::syncPacked(state);
    expectSameBits(fused.g, state.g, "fused g", trial);
    EXPECT_EQ(ahead.iPos, next.iPos) << "trial " << trial;
    EXPECT_EQ(ahead.jPos, next.jPos) << "trial " << trial;
    EXPECT_EQ(bitsOf(ahead.violation), bitsOf(next.violation)) << "trial " << trial;
    return true;
}

// Ties everywhere, NaN gradients of zero weights, active sets of every
// length and layout, every other one packed as a shrink packs it (its
// copies compared once synced back). The pair and the step run after the
// scan refreshed the gradients and, where the kind allows it, on the drawn
// state too, whose gradients need not follow from ka. With threads, chunk
// borders fall between any positions.
template <typename Kind>
void expectRandomStatesAsReference(int threads) {
    using Traits = KindTraits<Kind>;
    std::mt19937_64 engine(Traits::kStateSeed);
    int steps = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        typename Traits::State r = Traits::randomState(engine);
        splitPasses(r.problem, threads);
        if (trial % 2 == 1) smo::packActive(variableView(r.problem, nullptr), r.state);
        const double x = static_cast<double>(trial % 3) - 1.0;
        const bool drawnStep =
            Traits::kPairOnDrawnState && expectPairAndStepAsReference<Kind>(r.problem, r.state, engine, x, trial);
        if (drawnStep) ++steps;
        ASSERT_FALSE(::testing::Test::HasFailure());
        SolverState expected = unpackedCopy(r.state);
        expectScanAsReference<Kind>(r.problem, r.state, expected, x, trial);
        if (expectPairAndStepAsReference<Kind>(r.problem, r.state, engine, x, trial)) ++steps;
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_GT(steps, Traits::kPairOnDrawnState ? 2000 : 1000) << "most trials should find a pair";
}

TYPED_TEST(SmoPasses, EqualThePlainPassesOnRandomStates) {
    for (int threads : kPassThreadCounts) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        expectRandomStatesAsReference<TypeParam>(threads);
    }
}

// Many samples with spread-out values, so that most partners are passed over
// by the search's gain bounds once a good gain is known; near-duplicate rows
// give curvatures at or below zero, and a tiny lmbda disables the bounds.
template <typename Kind>
void expectBoundedSearchAsReference(double lmbda, int threads) {
    using Traits = KindTraits<Kind>;
    std::mt19937_64 engine(Traits::kBoundsSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    typename Traits::Input input;
    for (std::size_t k = 0; k < Traits::kBoundsSamples; ++k) {
        const double first = k % 50 == 1 ? input.rows[k - 1][0] : unit(engine);
        input.rows.push_back({first, unit(engine) * 0.01});
        input.y.push_back(Traits::boundsLabel(unit(engine)));
        input.w.push_back(1.0);
    }
    input.lmbda = lmbda;
    input.gamma = 3.0;
    const auto problem = Traits::make(input);
    splitPasses(problem, threads);
    const std::int64_t variables = Traits::variables(input);
    SolverState state;
    for (std::int64_t k = 0; k < variables; ++k) {
        const double room = unit(engine) < 0.3 ? 0.0 : unit(engine);
        state.a.push_back(0.0);
        state.ka.push_back(0.0);
        state.g.push_back(std::ldexp(unit(engine), -static_cast<int>(unit(engine) * 30.0)));
        state.dUp.push_back(room);
        state.dDn.push_back(room == 0.0 || unit(engine) < 0.5 ? 1.0 - room : 0.0);
        state.activeSet.push_back(k);
    }
    std::uniform_int_distribution<std::int64_t> position(0, variables - 1);
    for (int trial = 0; trial < 200; ++trial) {
        const std::int64_t iPos = position(engine);
        const std::int64_t jPos = position(engine);
        const PairPositions want = Traits::referencePair(problem, iPos, jPos, state, 0.0);
        const PairPositions got = selectPair(problem, iPos, jPos, state, 0.0);
        ASSERT_EQ(got.pPos, want.pPos) << "trial " << trial;
        ASSERT_EQ(got.qPos, want.qPos) << "trial " << trial;
    }
}

TYPED_TEST(SmoPasses, SearchBoundsEqualThePlainPass) {
    for (int threads : kPassThreadCounts) {
        for (double lmbda : {1e-3, 0.1, 10.0, 1e-70}) {
            SCOPED_TRACE(::testing::Message() << "lmbda " << lmbda << ", " << threads << " threads");
            expectBoundedSearchAsReference<TypeParam>(lmbda, threads);
        }
    }
}

// Where the second range of a pass over the active positions begins.
template <typename Problem>
std::int64_t secondRangeBegin(const Problem& problem, std::int64_t positions) {
    std::int64_t second = -1;
    const auto pool = problem.k->kernel->pool;
    parallelForRanges(pool, smo::passWork(*problem.k, positions), [&](std::int64_t range, std::int64_t begin, std::int64_t) {
        if (range == 1) second = begin;
    });
    return second;
}

// Equal bests on both sides of a chunk border, all samples alike so that
// only the state tells the variables apart: the position before the border
// wins, in the scan and in the pair search.
TYPED_TEST(SmoPasses, TieAcrossAChunkBorderGoesToTheEarlierPosition) {
    using Traits = KindTraits<TypeParam>;
    // Odd, so that regression's borders fall inside its first side.
    constexpr std::size_t kSamples = 41;
    for (int threads : {2, 3, 7}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        typename Traits::Input input;
        for (std::size_t k = 0; k < kSamples; ++k) {
            input.rows.push_back({0.5, 0.25});
            input.y.push_back(Traits::boundsLabel(0.9));
            input.w.push_back(1.0);
        }
        const auto problem = Traits::make(input);
        splitPasses(problem, threads);
        const std::int64_t variables = Traits::variables(input);
        const std::int64_t border = secondRangeBegin(problem, variables);
        ASSERT_GT(border, 0);
        SolverState state;
        state.a.assign(variables, 0.0);
        state.ka.assign(variables, 0.0);
        state.g.assign(variables, 0.0);
        state.dUp.assign(variables, 1.0);
        state.dDn.assign(variables, 1.0);
        state.activeSet.resize(variables);
        std::iota(state.activeSet.begin(), state.activeSet.end(), std::int64_t{0});
        state.ka[border - 1] = state.ka[border] = -1.0;
        const Extremes scanned = scanExtremes(problem, state, 0.0);
        EXPECT_EQ(scanned.jPos, border - 1);
        EXPECT_EQ(scanned.iPos, 0);

        // Only the candidate at position 0 falls; the two partners have the
        // larger slope towards it.
        std::fill(state.g.begin(), state.g.end(), 0.0);
        std::fill(state.dDn.begin(), state.dDn.end(), 0.0);
        state.g[0] = 1.0;
        state.dDn[0] = 1.0;
        state.dUp[0] = 0.0;
        state.g[border - 1] = state.g[border] = -1.0;
        const PairPositions pair = selectPair(problem, 0, 0, state, 0.0);
        EXPECT_EQ(pair.pPos, 0);
        EXPECT_EQ(pair.qPos, border - 1);
    }
}

}  // namespace
}  // namespace tandil
