// The classification kind: its view's boxes and objectives, its passes, and its solve loop with the loop's own parameters.
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "shared/failures.hpp"
#include "smo/kind_operations.hpp"
#include "smo/pinned_passes.hpp"

namespace tandil {

TANDIL_PIN_PASSES(ClassificationView);

void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result) {
    runSmoWithParameters(problem, logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit,
                         callback, result);
}

// Only one bound is written per sample, dUp for a positive label and dDn otherwise; the other
// keeps the value the state came with.
void ClassificationView::initialiseBoxes(SolverState& state) const {
    bool finite = true;
    for (std::int64_t k = 0; k < n; ++k) {
        checkIndex(k, weightCount);
        if (y[k] > 0.0) {
            state.dUp[k] = w[k];
        } else {
            state.dDn[k] = w[k];
        }
        finite = finite && magnitudeSurelySmall(y[k]) && magnitudeSurelySmall(state.a[k]) && weightSurelyModerate(w[k]);
    }
    // True only if every label, starting coefficient and weight passed its test; one failure
    // settles it for the whole solve state.
    state.quotientsFinite = finite;
}

// Reads ka, b and c as they stand in the state, and stores the gap there besides returning the
// objectives.
Objectives ClassificationView::objectives(SolverState& state) const {
    const double s = smoothingParam;
    double quadratic = 0.0;
    for (std::int64_t k = 0; k < n; ++k) quadratic = quadratic + state.a[k] * state.ka[k];
    double linear = 0.0;
    double loss = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        const double yk = y[k];
        // The coefficient as a signed share of its box: y = 1, a = 1 and w = 2 give 0.5, where tau
        // * (tau - 1) is -0.25, its lowest value.
        const double tau = yk * state.a[k] / w[k];
        linear = linear + (s * w[k] * tau * (tau - 1.0) - shift * yk * state.a[k]);
        // yk times its class sign is |yk|, so c lowers z for both classes when it is positive.
        const double z = shift - yk * (state.ka[k] + state.b + classSign(yk) * state.c);
        loss = loss + w[k] * smo::smoothedLoss(z, s);
    }
    const Objectives objectives = smo::objectivesOf(quadratic, loss, linear, maxAsum, state.c);
    // A sum, so the gap is zero when the dual value equals minus the primal one.
    state.gap = objectives.primal + objectives.dual;
    return objectives;
}

}  // namespace tandil
