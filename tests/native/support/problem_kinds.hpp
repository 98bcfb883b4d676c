// The two problem kinds side by side, for tests that hold for both solvers.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classification/classification_problem.hpp"
#include "regression/regression_problem.hpp"
#include "support/classification_references.hpp"
#include "support/regression_references.hpp"
#include "support/regression_support.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace testing_support {

// A random optimality case: inputs from a seed, the smoothing, whether the
// limit is set to half of what the unlimited solution uses, the shrinking.
struct RandomCase {
    std::uint64_t seed;
    std::size_t n;
    std::size_t width;
    double smoothing;
    bool limited;
    std::int64_t shrinkingPeriod;
};

// A run of the solve loop against the plain reference loop.
struct LoopCase {
    std::int64_t shrinkingPeriod;
    double maxAsum;
};

template <typename Kind>
struct KindTraits;

template <>
struct KindTraits<ClassificationProblem> {
    using Input = ProblemInput;
    static constexpr const char* name = "classification";
    static ClassificationProblem make(const Input& input) { return makeProblem(input); }
    static std::int64_t variables(const Input& input) { return static_cast<std::int64_t>(input.y.size()); }
    static SolveResult solve(const ClassificationProblem& problem, const LoopControls& controls,
                             RecordedLines* lines = nullptr) {
        return testing_support::solve(problem, controls, lines);
    }
    static void expectOptimal(const Input& input, const SolveResult& result, double tol) {
        testing_support::expectOptimal(input, result, tol);
    }
    static Input random(std::uint64_t seed, std::size_t n, std::size_t width) { return randomInput(seed, n, width); }
    // Most samples end up clearly classified, so shrinking drops many of
    // them and the shrunk phase converges before the full one.
    static Input shrinkable() {
        Input input = randomInput(21, 150, 2);
        input.lmbda = 0.05;
        input.gamma = 3.0;
        return input;
    }
    static Input small() { return twoSamples(); }
    static std::vector<RandomCase> randomCases() {
        return {{31, 50, 2, 0.0, false, 0}, {32, 120, 3, 0.3, false, 7}, {33, 200, 5, 0.0, true, 0},
                {34, 80, 2, 0.3, true, 5},  {35, 150, 4, 0.0, false, 1}, {36, 100, 3, 0.3, true, 0},
                {37, 200, 2, 0.0, true, 13}, {38, 60, 5, 0.3, false, 0}};
    }
    static Input plainLoopInput() { return shrinkable(); }
    static constexpr std::int64_t kPlainLoopSteps = 3000;  // the runs on the limit converge slowly
    static std::vector<LoopCase> loopCases() {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        return {{0, kInf}, {1, kInf}, {2, kInf}, {7, kInf}, {150, kInf}, {0, 4.0}, {3, 4.0}, {1, 4.0}};
    }
    static Input reproducible(std::int64_t& shrinkingPeriod) {
        Input input = randomInput(41, 120, 3);
        input.smoothingParam = 0.2;
        input.maxAsum = 20.0;
        shrinkingPeriod = 5;
        return input;
    }
    static std::vector<std::int64_t> capacities() { return {kLargeCache, 0, 1, 7}; }

    // Random states for the passes against their plain references.
    using State = RandomState;
    static constexpr std::uint64_t kStateSeed = 52;
    static constexpr bool kPairOnDrawnState = true;
    static State randomState(std::mt19937_64& engine) { return testing_support::randomState(engine); }
    static Extremes referenceScan(const ClassificationProblem& problem, SolverState& state, double x) {
        return testing_support::referenceScan(problem, state, x);
    }
    static PairPositions referencePair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                       const SolverState& state, double x) {
        return testing_support::referencePair(problem, iPos, jPos, state, x);
    }
    static void referenceStep(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos,
                              SolverState& state) {
        testing_support::referenceStep(problem, pPos, qPos, state);
    }
    // The search over many samples: a label from a uniform draw.
    static constexpr std::uint64_t kBoundsSeed = 17;
    static constexpr std::size_t kBoundsSamples = 700;
    static double boundsLabel(double uniform) { return uniform < 0.5 ? 1.0 : -1.0; }
};

template <>
struct KindTraits<RegressionProblem> {
    using Input = RegressionInput;
    static constexpr const char* name = "regression";
    static RegressionProblem make(const Input& input) { return makeRegressionProblem(input); }
    static std::int64_t variables(const Input& input) { return 2 * static_cast<std::int64_t>(input.y.size()); }
    static SolveResult solve(const RegressionProblem& problem, const LoopControls& controls,
                             RecordedLines* lines = nullptr) {
        return solveRegression(problem, controls, lines);
    }
    static void expectOptimal(const Input& input, const SolveResult& result, double tol) {
        expectRegressionOptimal(input, result, tol);
    }
    static Input random(std::uint64_t seed, std::size_t n, std::size_t width) {
        return randomRegressionInput(seed, n, width);
    }
    static Input shrinkable() {
        Input input = randomRegressionInput(77, 120, 2);
        input.epsilon = 0.2;
        return input;
    }
    static Input small() { return randomRegressionInput(75, 10, 2); }
    static std::vector<RandomCase> randomCases() {
        return {{81, 50, 2, 0.0, false, 0}, {82, 120, 3, 0.2, false, 7}, {83, 200, 5, 0.0, true, 0},
                {84, 80, 2, 0.2, true, 5},  {85, 150, 4, 0.0, false, 1}, {86, 100, 3, 0.2, true, 1},
                {87, 60, 2, 0.0, true, 13}};
    }
    static Input plainLoopInput() { return randomRegressionInput(31, 80, 2); }
    static constexpr std::int64_t kPlainLoopSteps = 1000000;
    static std::vector<LoopCase> loopCases() {
        return {{0, kNoLimit}, {1, kNoLimit}, {2, kNoLimit}, {7, kNoLimit},
                {160, kNoLimit}, {0, 3.0}, {3, 3.0}, {1, 3.0}};
    }
    static Input reproducible(std::int64_t& shrinkingPeriod) {
        Input input = randomRegressionInput(88, 90, 3);
        input.smoothingParam = 0.1;
        input.maxAsum = 15.0;
        shrinkingPeriod = 4;
        return input;
    }
    static std::vector<std::int64_t> capacities() { return {kLargeCache, 0, 1, 5}; }

    using State = RandomRegressionState;
    static constexpr std::uint64_t kStateSeed = 89;
    // A drawn state gives zero-weight variables finite gradients, which no
    // run reaches (its first scan makes them 0/0, NaN): there the search,
    // which skips the partner's smoothing division when sigma is 0, and the
    // reference, which divides 0 by 0, part. Only scanned states are searched.
    static constexpr bool kPairOnDrawnState = false;
    static State randomState(std::mt19937_64& engine) { return randomRegressionState(engine); }
    static Extremes referenceScan(const RegressionProblem& problem, SolverState& state, double x) {
        return testing_support::referenceScan(problem, state, x);
    }
    static PairPositions referencePair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                       const SolverState& state, double x) {
        return testing_support::referencePair(problem, iPos, jPos, state, x);
    }
    static void referenceStep(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                              SolverState& state) {
        testing_support::referenceStep(problem, pPos, qPos, state);
    }
    static constexpr std::uint64_t kBoundsSeed = 23;
    static constexpr std::size_t kBoundsSamples = 350;
    static double boundsLabel(double uniform) { return uniform; }
};

using BothKinds = ::testing::Types<ClassificationProblem, RegressionProblem>;

struct KindNames {
    template <typename Kind>
    static std::string GetName(int) {
        return KindTraits<Kind>::name;
    }
};

}  // namespace testing_support
}  // namespace tandil
