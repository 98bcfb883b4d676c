// runRegressionSmo: the shared SMO loop over 2n dual variables, two per sample.
#include "classification/smo_loop.hpp"
#include "regression/regression_problem.hpp"
#include "shared/failures.hpp"

namespace tandil {

std::int64_t variableCount(const RegressionProblem& problem) { return 2 * static_cast<std::int64_t>(problem.y.size()); }

// Variable k < n lives in [0, w], variable k >= n in [-w, 0].
void initialiseBoxes(const RegressionProblem& problem, SolverState& state) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t weights = static_cast<std::int64_t>(problem.w.size());
    for (std::int64_t k = 0; k < n; ++k) {
        checkIndex(k, weights);
        state.dUp[k] = problem.w[k];
        state.dDn[k + n] = problem.w[k];
    }
}

double variableSide(const RegressionProblem& problem, std::int64_t k) {
    return k < static_cast<std::int64_t>(problem.y.size()) ? 1.0 : -1.0;
}

std::int64_t kernelIndex(const RegressionProblem& problem, std::int64_t k) {
    return sampleOf(k, static_cast<std::int64_t>(problem.y.size()));
}

Extremes scanCandidates(const RegressionProblem& problem, SolverState& state, double x) {
    return scanRegressionExtremes(problem, state, x);
}

PairPositions choosePair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    return chooseRegressionPair(problem, iPos, jPos, state, x);
}

void takePairStep(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    updateRegressionPair(problem, pPos, qPos, state);
}

bool takePairStepAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                         Extremes& next) {
    return updateRegressionPairAndScan(problem, pPos, qPos, state, next);
}

Objectives objectives(const RegressionProblem& problem, SolverState& state) {
    return computeRegressionObjectives(problem, state);
}

void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result,
                      InterruptCheck interruptCheck) {
    runSmo(problem, SmoControls{logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit, callback,
                            interruptCheck},
           result);
}

}  // namespace tandil
