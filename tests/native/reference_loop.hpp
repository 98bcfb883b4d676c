// The SMO loop as plain statements, for checking the solve loops' shortcuts against.
#pragma once

#include <cstdint>
#include <vector>

#include "smo/smo_loop.hpp"

namespace tandil {
namespace testing_support {

// runSmo without output, callback or time limit, and with every selection
// scanning on its own: shrink, select, stop or restore, choose, step.
template <typename Kind>
SolveResult referenceRun(const typename Kind::Problem& problem, std::int64_t maxSteps, std::int64_t shrinkingPeriod,
                         double tol) {
    std::vector<std::int64_t> kernelIndices;
    smo::resetToAllVariables(problem, kernelIndices);
    SolverState state = smo::startState(problem);
    const std::int64_t count = variableCount(problem);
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
            smo::shrink(problem, state, kernelIndices);
            // The plain passes read the variable-indexed state only.
            smo::unpackActive(state);
        }
        const Extremes candidates = smo::select<Kind>(problem, state);
        if (tol > state.violation * problem.lmbda) {
            if (static_cast<std::int64_t>(state.activeSet.size()) >= count) {
                result.steps = s;
                break;
            }
            smo::restore(problem, state, kernelIndices);
            restoredLastStep = true;
            continue;
        }
        if (candidates.iPos < 0 || candidates.jPos < 0) {
            result.steps = s;
            break;
        }
        const std::int64_t i = state.activeSet[candidates.iPos];
        const double x = problem.maxAsum > 0.0 && state.asum == problem.maxAsum ? variableSide(problem, i) : 0.0;
        const PairPositions pair = Kind::choosePair(problem, candidates.iPos, candidates.jPos, state, x);
        if (pair.pPos < 0 || pair.qPos < 0) {
            result.steps = s;
            break;
        }
        Kind::updatePair(problem, pair.pPos, pair.qPos, state);
    }
    smo::copyState(state, result);
    return result;
}

}  // namespace testing_support
}  // namespace tandil
