// runRegressionSmo: the shared SMO loop over 2n dual variables, two per sample.
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "shared/failures.hpp"
#include "smo/extreme_tracker.hpp"
#include "smo/smo_loop.hpp"

namespace tandil {

// Variable k < n lives in [0, w], variable k >= n in [-w, 0].
void initialiseBoxes(const RegressionProblem& problem, SolverState& state) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t weights = static_cast<std::int64_t>(problem.w.size());
    bool finite = true;
    // Writes only the room each side has towards its far bound; dDn[k] and dUp[k + n] are left as
    // the state holds them. With n = 3, sample 1 sets dUp[1] and dDn[4] to w[1].
    for (std::int64_t k = 0; k < n; ++k) {
        // Since y sets the loop's length, a shorter w raises IndexDefect here, before w[k] is
        // read.
        checkIndex(k, weights);
        state.dUp[k] = problem.w[k];
        state.dDn[k + n] = problem.w[k];
        // One doubtful weight or starting value on either side clears the flag for the whole
        // state, because the scan's short gradient needs every quotient finite. Later boxes are
        // still filled.
        finite = finite && weightSurelyModerate(problem.w[k]) && magnitudeSurelySmall(state.a[k]) &&
                 magnitudeSurelySmall(state.a[k + n]);
    }
    state.quotientsFinite = finite;
}

void packActiveSet(const RegressionProblem& problem, SolverState& state) { smo::packActive(variableView(problem), state); }

void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result) {
    // Bundling the settings into one SmoControls picks the three-argument overload below, which
    // runs the loop.
    runRegressionSmo(problem,
                     printingControls(logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit,
                                      callback),
                     result);
}

void runRegressionSmo(const RegressionProblem& problem, const SmoControls& controls, SolveResult& result) {
    runSmo<RegressionKind>(problem, controls, result);
}

}  // namespace tandil
