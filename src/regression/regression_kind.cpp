// The regression kind: its view's boxes and objectives, its passes, and the solver's operations under its own names.
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "shared/failures.hpp"
#include "smo/kind_operations.hpp"
#include "smo/pinned_passes.hpp"

namespace tandil {

TANDIL_PIN_PASSES(RegressionView);

void RegressionView::initialiseBoxes(SolverState& state) const {
    bool finite = true;
    for (std::int64_t k = 0; k < n; ++k) {
        checkIndex(k, weightCount);
        state.dUp[k] = w[k];
        state.dDn[k + n] = w[k];
        finite = finite && weightSurelyModerate(w[k]) && magnitudeSurelySmall(state.a[k]) &&
                 magnitudeSurelySmall(state.a[k + n]);
    }
    state.quotientsFinite = finite;
}

Objectives RegressionView::objectives(SolverState& state) const {
    const std::int64_t count = 2 * n;
    const double sigma = smoothingParam;
    double quadratic = 0.0;
    double loss = 0.0;
    double linear = 0.0;
    for (std::int64_t k = 0; k < count; ++k) quadratic = quadratic + state.ka[k] * state.a[k];
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t i = sampleOf(k, n);
        const double s = side(k);
        const double r = s * (state.ka[k] + state.b - s * state.c - y[i]) - epsilon;
        loss = loss + w[i] * smo::smoothedLoss(r, sigma);
        const double magnitude = s * state.a[k] / w[i];
        linear = linear + (-state.a[k] * y[i] + sigma * w[i] * magnitude * (magnitude - 1.0) + epsilon * s * state.a[k]);
    }
    const Objectives found = smo::objectivesOf(quadratic, loss, linear, maxAsum, state.c);
    state.gap = found.dual + found.primal;
    return found;
}

SharedRow variableRow(const RegressionProblem& problem, std::int64_t k) {
    return getRow(*problem.k, sampleOf(k, static_cast<std::int64_t>(problem.y.size())));
}

// Candidates as in classification: the largest gradient that can fall and
// the smallest that can rise, strictly better values only, so the first
// position wins ties; x admits one side of the tube (0: both).
Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x) {
    return scanExtremes(problem, state, x);
}

Objectives computeRegressionObjectives(const RegressionProblem& problem, SolverState& state) {
    return computeObjectives(problem, state);
}

// eta = (K_cc - 2 K_ck) + (2 lmbda sigma / w_c + 1) + 2 lmbda sigma / w_k for
// candidate c and partner k; t = smaller(smaller(dUp_q, dDn_p), d lmbda /
// larger(eta, regParam)), each choice ignoring a NaN operand.
PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x) {
    return selectPair(problem, iPos, jPos, state, x);
}

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state) {
    updatePair(problem, pPos, qPos, state);
}

void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result) {
    runSmoWithParameters(problem, logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit,
                         callback, result);
}

}  // namespace tandil
