// The SMO loop as plain statements, for checking the solve loop's shortcuts against.
#pragma once

#include <cstdint>
#include <vector>

#include "smo/kind_operations.hpp"
#include "smo/smo_loop.hpp"

namespace tandil {
namespace testing_support {

// The passes a reference run steps with: the solver's own operations.
template <typename Problem>
struct SolverPasses {
    static Extremes scan(const Problem& problem, SolverState& state, double x) { return scanExtremes(problem, state, x); }
    static PairPositions choosePair(const Problem& problem, std::int64_t iPos, std::int64_t jPos,
                                    const SolverState& state, double x) {
        return selectPair(problem, iPos, jPos, state, x);
    }
    static void step(const Problem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
        updatePair(problem, pPos, qPos, state);
    }
};

// runSmo without output, callback or time limit, and with every selection
// scanning on its own through Passes' scan, choosePair and step: shrink,
// select, stop or restore, choose, step.
template <typename Problem, typename Passes = SolverPasses<Problem>>
SolveResult referenceRun(const Problem& problem, std::int64_t maxSteps, std::int64_t shrinkingPeriod, double tol) {
    const auto view = [&] { return kernelThreadView(problem); };
    SolverState state;
    smo::activateAllVariables(view(), state);
    smo::startState(view(), state);
    const std::int64_t count = view().variables;
    SolveResult result;
    bool restoredLastStep = false;
    for (std::int64_t s = 1;; ++s) {
        if (s > maxSteps) {
            result.steps = maxSteps;
            break;
        }
        const bool skipShrink = restoredLastStep && shrinkingPeriod == 1;
        restoredLastStep = false;
        if (smo::isMultiple(s, shrinkingPeriod) && !skipShrink) {
            smo::shrink(view(), state);
            // The plain passes read the variable-indexed state only.
            smo::unpackActive(state);
        }
        Extremes candidates;
        if (state.asum != problem.maxAsum) {
            candidates = smo::adoptJoint(state, Passes::scan(problem, state, 0.0));
        } else {
            const Extremes positive = Passes::scan(problem, state, 1.0);
            const Extremes negative = Passes::scan(problem, state, -1.0);
            state.b = -smo::kQuarter * (positive.sum + negative.sum);
            state.c = smo::kQuarter * (negative.sum - positive.sum);
            candidates = positive.violation > negative.violation ? positive : negative;
            state.violation = candidates.violation;
        }
        if (tol > state.violation * problem.lmbda) {
            if (static_cast<std::int64_t>(state.activeSet.size()) >= count) {
                result.steps = s;
                break;
            }
            smo::restore(view(), state);
            restoredLastStep = true;
            continue;
        }
        if (candidates.iPos < 0 || candidates.jPos < 0) {
            result.steps = s;
            break;
        }
        const std::int64_t i = state.activeSet[candidates.iPos];
        const double x = problem.maxAsum > 0.0 && state.asum == problem.maxAsum ? view().side(i) : 0.0;
        const PairPositions pair = Passes::choosePair(problem, candidates.iPos, candidates.jPos, state, x);
        if (pair.pPos < 0 || pair.qPos < 0) {
            result.steps = s;
            break;
        }
        Passes::step(problem, pair.pPos, pair.qPos, state);
    }
    smo::copyState(state, result);
    return result;
}

}  // namespace testing_support
}  // namespace tandil
