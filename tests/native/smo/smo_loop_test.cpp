// The solve loop of both problem kinds: stop rules, shrinking and restoring, optimality, reproducibility, interrupts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/problem_kinds.hpp"
#include "support/reference_loop.hpp"
#include "shared/clocks.hpp"
#include "shared/failures.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::expectSameRun;
using testing_support::KindTraits;
using testing_support::LoopControls;
using testing_support::RecordedLines;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDefaultTol = 9.999999974752427e-07;

template <typename Kind>
class SmoLoop : public ::testing::Test {
protected:
    using Traits = KindTraits<Kind>;
    using Input = typename Traits::Input;
};

TYPED_TEST_SUITE(SmoLoop, testing_support::BothKinds, testing_support::KindNames);

// Rows at every step: some show a shrunk set, the row after a restore the
// full one again, and the run ends on the full set at an optimum.
TYPED_TEST(SmoLoop, ShrinksThenRestoresBeforeStopping) {
    using Traits = typename TestFixture::Traits;
    const auto input = Traits::shrinkable();
    const std::int64_t size = Traits::variables(input);
    LoopControls controls;
    controls.verbose = 1;
    controls.shrinkingPeriod = 10;
    RecordedLines lines;
    const SolveResult result = Traits::solve(Traits::make(input), controls, &lines);
    ASSERT_EQ(lines.text.size(), static_cast<std::size_t>(result.steps) + 1) << "the header and one row a step";
    ASSERT_EQ(lines.rows.size(), static_cast<std::size_t>(result.steps));
    int restores = 0;
    int shrunk = 0;
    for (std::size_t k = 0; k < lines.rows.size(); ++k) {
        const ProgressRow& row = lines.rows[k];
        EXPECT_EQ(row.step, static_cast<std::int64_t>(k) + 1);
        EXPECT_EQ(row.size, size);
        if (row.active < size) ++shrunk;
        if (k + 1 < lines.rows.size() && row.active < size && lines.rows[k + 1].active == size) ++restores;
    }
    EXPECT_GE(shrunk, 1);
    EXPECT_GE(restores, 1);
    EXPECT_EQ(lines.rows.back().step, result.steps);
    EXPECT_EQ(lines.rows.back().active, size);
    Traits::expectOptimal(input, result, controls.tol);
}

// maxAsum 0 puts the loop in per-side selection from the start with no
// variable able to move: both scans are empty on one side.
TYPED_TEST(SmoLoop, ZeroLimit) {
    using Traits = typename TestFixture::Traits;
    auto input = Traits::small();
    input.maxAsum = 0.0;
    const SolveResult result = Traits::solve(Traits::make(input), LoopControls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_EQ(result.a, std::vector<double>(static_cast<std::size_t>(Traits::variables(input)), 0.0));
    EXPECT_TRUE(std::isnan(result.b));
    EXPECT_EQ(result.c, kInf);
}

// An empty scan on the empty, and so full, set: violation -inf meets any
// tolerance at step 1, and b = -0.5 * NaN.
TYPED_TEST(SmoLoop, NoSamples) {
    using Traits = typename TestFixture::Traits;
    const SolveResult result = Traits::solve(Traits::make(typename TestFixture::Input{}), LoopControls{});
    EXPECT_EQ(result.steps, 1);
    EXPECT_TRUE(result.a.empty());
    EXPECT_TRUE(std::isnan(result.b));
    EXPECT_EQ(result.violation, -kInf);
}

struct CallbackLog {
    std::vector<std::int64_t> steps;
};

bool recordStep(const SolveResult& progress, void* environment) {
    static_cast<CallbackLog*>(environment)->steps.push_back(progress.steps);
    return false;
}

// The boxes are set up before the header and the first callback.
TYPED_TEST(SmoLoop, ShortWeightsFailBeforeAnyStep) {
    using Traits = typename TestFixture::Traits;
    auto input = Traits::random(17, 4, 2);
    input.w.resize(3);
    CallbackLog log;
    const ProgressCallback callback{recordStep, &log};
    LoopControls controls;
    controls.verbose = 1;
    controls.callback = &callback;
    RecordedLines lines;
    try {
        Traits::solve(Traits::make(input), controls, &lines);
        FAIL() << "no failure";
    } catch (const IndexDefect& failure) {
        EXPECT_STREQ(failure.what(), "index 3 not in 0 .. 2");
    }
    EXPECT_TRUE(lines.text.empty());
    EXPECT_TRUE(log.steps.empty());
}

// Optimal from the result and the rows alone, with and without smoothing,
// the limit and shrinking.
TYPED_TEST(SmoLoop, RandomProblemsEndOptimal) {
    using Traits = typename TestFixture::Traits;
    for (const testing_support::RandomCase& c : Traits::randomCases()) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " n " << c.n << " width " << c.width << " s "
                                          << c.smoothing << (c.limited ? " limited" : " unlimited") << " shrinking "
                                          << c.shrinkingPeriod);
        auto input = Traits::random(c.seed, c.n, c.width);
        input.smoothingParam = c.smoothing;
        LoopControls controls;
        controls.tol = kDefaultTol;
        controls.shrinkingPeriod = c.shrinkingPeriod;
        if (c.limited) {
            // Half of what the unlimited solution uses, so the limit is active.
            double asum = 0.0;
            for (double a : Traits::solve(Traits::make(input), controls).a) asum += std::fabs(a);
            input.maxAsum = 0.5 * asum;
        }
        const SolveResult result = Traits::solve(Traits::make(input), controls);
        EXPECT_LT(result.steps, controls.maxSteps);
        Traits::expectOptimal(input, result, controls.tol);
        if (c.limited) {
            double asum = 0.0;
            for (double a : result.a) asum += std::fabs(a);
            EXPECT_NEAR(asum, input.maxAsum, 1e-9 * input.maxAsum) << "the limit is reached";
        }
    }
}

// Every loop case of a kind, solved with rows and passes on each of the
// thread counts, gives the run that reference(problem, controls) gives on the
// calling thread alone.
template <typename Kind, typename Reference>
void expectEveryLoopCaseRunsAs(const Reference& reference, std::initializer_list<int> threadCounts) {
    using Traits = KindTraits<Kind>;
    for (const testing_support::LoopCase& c : Traits::loopCases()) {
        auto input = Traits::plainLoopInput();
        input.maxAsum = c.maxAsum;
        LoopControls controls;
        controls.shrinkingPeriod = c.shrinkingPeriod;
        controls.maxSteps = Traits::kPlainLoopSteps;
        const SolveResult want = reference(Traits::make(input), controls);
        for (int threads : threadCounts) {
            SCOPED_TRACE(::testing::Message() << "shrinkingPeriod " << c.shrinkingPeriod << ", maxAsum " << c.maxAsum
                                              << ", " << threads << " threads");
            input.threads = threads;
            expectSameRun(Traits::solve(Traits::make(input), controls), want);
        }
    }
}

// The solve loop runs the next selection's scan inside a step's ka pass
// whenever no shrink comes first and the limit is not active. Whatever the
// shrinking period and however often the limit becomes active, the run is
// the plain loop's, bit for bit. With worker threads (odd counts split
// unevenly, 16 is more than there are sample groups) every row is the same,
// so the run is too.
TYPED_TEST(SmoLoop, SameRunAsThePlainLoop) {
    expectEveryLoopCaseRunsAs<TypeParam>(
        [](const auto& problem, const LoopControls& controls) {
            return testing_support::referenceRun<TypeParam>(problem, controls.maxSteps, controls.shrinkingPeriod,
                                                            controls.tol);
        },
        {1, 2, 3, 7, 16});
}

// The plain passes as a kind of their own: scan, pair search and step as
// their formulas, one position at a time, each reading a position's kernel
// value through the layout's slot map.
template <typename Problem>
struct PlainPasses {
    using Traits = KindTraits<Problem>;
    static Extremes scan(const Problem& problem, SolverState& state, double x) {
        return Traits::referenceScan(problem, state, x);
    }
    static PairPositions choosePair(const Problem& problem, std::int64_t iPos, std::int64_t jPos,
                                    const SolverState& state, double x) {
        return Traits::referencePair(problem, iPos, jPos, state, x);
    }
    static void step(const Problem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
        Traits::referenceStep(problem, pPos, qPos, state);
    }
};

// Shrinks cut the rows to the distinct samples left, in an order of their
// own, and restores rebuild ka from rows over the full layout: whichever
// period makes them, the solve is the run of the plain passes, bit for bit,
// with rows computed on one thread or split over three.
TYPED_TEST(SmoLoop, SameRunAsThePlainPasses) {
    expectEveryLoopCaseRunsAs<TypeParam>(
        [](const auto& problem, const LoopControls& controls) {
            return testing_support::referenceRun<TypeParam, PlainPasses<TypeParam>>(
                problem, controls.maxSteps, controls.shrinkingPeriod, controls.tol);
        },
        {1, 3});
}

// The same solve gives the same bits whatever the cache holds: a row cut by
// a shrink equals the row computed afresh over the shrunk set.
TYPED_TEST(SmoLoop, ReproducibleBitForBit) {
    using Traits = typename TestFixture::Traits;
    LoopControls controls;
    auto input = Traits::reproducible(controls.shrinkingPeriod);
    const SolveResult reference = Traits::solve(Traits::make(input), controls);
    for (std::int64_t capacity : Traits::capacities()) {
        SCOPED_TRACE(::testing::Message() << "cache of " << capacity << " rows");
        input.cacheSize = capacity;
        expectSameRun(Traits::solve(Traits::make(input), controls), reference);
    }
}

// The loop lays the kernel out over its variables itself: a cache whose
// kernel was left on another active set gives the same run.
TYPED_TEST(SmoLoop, SetsTheKernelLayoutItself) {
    using Traits = typename TestFixture::Traits;
    const auto input = Traits::shrinkable();
    LoopControls controls;
    controls.shrinkingPeriod = 10;
    const SolveResult reference = Traits::solve(Traits::make(input), controls);
    const auto problem = Traits::make(input);
    resetActiveSet(*problem.k, {1, 0});
    expectSameRun(Traits::solve(problem, controls), reference);
    EXPECT_EQ(static_cast<std::int64_t>(problem.k->kernel->active.slotOf.size()), Traits::variables(input));
}

// A callback that burns thread CPU time, so that each step outlasts a good
// part of the interrupt's polling period.
constexpr double kSecondsPerStep = 0.02;

bool spendCpuTime(const SolveResult&, void*) {
    const double until = ownCpuSeconds() + kSecondsPerStep;
    while (ownCpuSeconds() < until) {
    }
    return false;
}

struct InterruptLog {
    int calls = 0;
    int throwAt = 0;  // 0: never
};

void countOrStop(void* environment) {
    auto* log = static_cast<InterruptLog*>(environment);
    ++log->calls;
    if (log->calls == log->throwAt) throw std::runtime_error("interrupted");
}

// A check that throws ends the solve with its exception, on its own call and
// between steps; one that returns changes nothing in the run.
TYPED_TEST(SmoLoop, InterruptCheckStopsOrChangesNothing) {
    using Traits = typename TestFixture::Traits;
    const auto input = Traits::random(19, 40, 2);
    const ProgressCallback slow{spendCpuTime, nullptr};
    LoopControls controls;
    controls.callback = &slow;
    controls.callbackPeriod = 1;
    controls.maxSteps = 12;  // some 0.24 s: a few polls
    const SolveResult reference = Traits::solve(Traits::make(input), controls);

    InterruptLog quiet;
    const SolveResult watched =
        testing_support::solveOnKernelThreads(Traits::make(input), controls, nullptr, InterruptCheck{countOrStop, &quiet});
    EXPECT_GE(quiet.calls, 2) << "polled every " << kInterruptPollSeconds << " s";
    EXPECT_LE(quiet.calls, 12) << "at most once a step";
    expectSameRun(watched, reference);

    InterruptLog stopping;
    stopping.throwAt = 2;
    try {
        testing_support::solveOnKernelThreads(Traits::make(input), controls, nullptr,
                                              InterruptCheck{countOrStop, &stopping});
        FAIL() << "no interrupt";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "interrupted");
    }
    EXPECT_EQ(stopping.calls, 2) << "no call after the one that threw";
}

}  // namespace
}  // namespace tandil
