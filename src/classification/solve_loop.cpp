// runClassificationSmo: the shared SMO loop over n samples boxed by class.
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "shared/failures.hpp"
#include "smo/extreme_tracker.hpp"
#include "smo/smo_loop.hpp"

namespace tandil {

// Positive samples live in [0, w], negative ones in [-w, 0].
void initialiseBoxes(const ClassificationProblem& problem, SolverState& state) {
    const std::int64_t n = variableCount(problem);
    const std::int64_t weights = static_cast<std::int64_t>(problem.w.size());
    bool finite = true;
    for (std::int64_t k = 0; k < n; ++k) {
        checkIndex(k, weights);
        // Only the side picked by the label is written, and the other keeps what the state already
        // held. With w[k] = 2, a label of 1 sets dUp[k] to 2 and a label of -1 sets dDn[k] to 2. A
        // label of exactly 0 fails the test and is handled as negative.
        if (problem.y[k] > 0.0) {
            state.dUp[k] = problem.w[k];
        } else {
            state.dDn[k] = problem.w[k];
        }
        // One failing sample turns the flag false for good. The && chain then skips the later
        // magnitude checks, while the boxes of the remaining samples are still filled.
        finite = finite && magnitudeSurelySmall(problem.y[k]) && magnitudeSurelySmall(state.a[k]) &&
                 weightSurelyModerate(problem.w[k]);
    }
    state.quotientsFinite = finite;
}

void packActiveSet(const ClassificationProblem& problem, SolverState& state) { smo::packActive(variableView(problem), state); }

void runClassificationSmo(const ClassificationProblem& problem, const SmoControls& controls, SolveResult& result) {
    runSmo<ClassificationKind>(problem, controls, result);
}

void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result) {
    // Lines go to standard output, each under the stream's lock.
    const SmoControls controls =
        printingControls(logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit, callback);
    // Both overloads end in the same runSmo instantiation; this one only packs its loose arguments
    // into controls first.
    runSmo<ClassificationKind>(problem, controls, result);
}

}  // namespace tandil
