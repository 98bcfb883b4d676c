// Classification gradient, extreme candidates and objectives.
#include <limits>

#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/objective_sum.hpp"

namespace tandil {

// Candidates: among samples the filter admits, the largest gradient that can
// fall (dDn > 0) and the smallest that can rise (dUp > 0); a value replaces
// the kept one only when strictly better, so the first position wins ties.
namespace {

TANDIL_LANE_PASS
ExtremeTracker scanPositions(const ClassificationProblem& problem, SolverState& state, double x, std::int64_t begin,
                             std::int64_t end) {
    return smo::scanRange(variableView(problem), state, x, begin, end);
}

}  // namespace

Extremes scanExtremes(const ClassificationProblem& problem, SolverState& state, double x) {
    return smo::scanInChunks(*problem.k->kernel, state, [&](std::int64_t begin, std::int64_t end) {
        return scanPositions(problem, state, x, begin, end);
    });
}

// D = 1/2 sum a ka + sum [s w tau (tau - 1) - shift y a], tau = y a / w;
// P = 1/2 sum a ka + sum w hinge(shift - y (ka + b + sigma c)) + maxAsum c.
Objectives computeObjectives(const ClassificationProblem& problem, SolverState& state) {
    const double s = problem.smoothingParam;
    const std::size_t n = problem.y.size();
    double quadratic = 0.0;
    for (std::size_t k = 0; k < n; ++k) quadratic = quadratic + state.a[k] * state.ka[k];
    double linear = 0.0;
    double loss = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double yk = problem.y[k];
        const double tau = yk * state.a[k] / problem.w[k];
        linear = linear + (s * problem.w[k] * tau * (tau - 1.0) - problem.shift * yk * state.a[k]);
        const double z = problem.shift - yk * (state.ka[k] + state.b + classSign(yk) * state.c);
        loss = loss + problem.w[k] * smo::smoothedLoss(z, s);
    }
    const Objectives objectives = smo::objectivesOf(quadratic, loss, linear, problem.maxAsum, state.c);
    state.gap = objectives.primal + objectives.dual;
    return objectives;
}

}  // namespace tandil
