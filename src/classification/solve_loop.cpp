// runClassificationSmo: the shared SMO loop over n samples boxed by class.
#include "classification/classification_problem.hpp"
#include "classification/smo_loop.hpp"
#include "shared/failures.hpp"

namespace tandil {

std::int64_t variableCount(const ClassificationProblem& problem) { return static_cast<std::int64_t>(problem.y.size()); }

// Positive samples live in [0, w], negative ones in [-w, 0].
void initialiseBoxes(const ClassificationProblem& problem, SolverState& state) {
    const std::int64_t n = variableCount(problem);
    const std::int64_t weights = static_cast<std::int64_t>(problem.w.size());
    for (std::int64_t k = 0; k < n; ++k) {
        checkIndex(k, weights);
        if (problem.y[k] > 0.0) {
            state.dUp[k] = problem.w[k];
        } else {
            state.dDn[k] = problem.w[k];
        }
    }
}

double variableSide(const ClassificationProblem& problem, std::int64_t k) { return classSign(problem.y[k]); }

std::int64_t kernelIndex(const ClassificationProblem&, std::int64_t k) { return k; }

Extremes scanCandidates(const ClassificationProblem& problem, SolverState& state, double x) {
    return scanExtremes(problem, state, x);
}

PairPositions choosePair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    return selectPair(problem, iPos, jPos, state, x);
}

void takePairStep(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    updatePair(problem, pPos, qPos, state);
}

bool takePairStepAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                         Extremes& next) {
    return updatePairAndScan(problem, pPos, qPos, state, next);
}

Objectives objectives(const ClassificationProblem& problem, SolverState& state) {
    return computeObjectives(problem, state);
}

void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result,
                          InterruptCheck interruptCheck) {
    runSmo(problem, SmoControls{logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit, callback,
                            interruptCheck},
           result);
}

}  // namespace tandil
