// Regression gradient, extreme candidates and objectives over the 2n dual variables.
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/objective_sum.hpp"

namespace tandil {

SharedRow variableRow(const RegressionProblem& problem, std::int64_t k) {
    return getRow(*problem.k, kernelIndex(problem, k));
}

// Candidates as in classification: the largest gradient that can fall and
// the smallest that can rise, strictly better values only, so the first
// position wins ties; x admits one side of the tube (0: both).
namespace {

TANDIL_LANE_PASS
ExtremeTracker scanPositions(const RegressionProblem& problem, SolverState& state, double x, std::int64_t begin,
                             std::int64_t end) {
    return smo::scanRange(variableView(problem), state, x, begin, end);
}

}  // namespace

Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x) {
    return smo::scanInChunks(*problem.k->kernel, state, [&](std::int64_t begin, std::int64_t end) {
        return scanPositions(problem, state, x, begin, end);
    });
}

// Over all 2n variables, with i = k mod n and side s_k:
// r_k = s_k (ka_k + b - s_k c - y_i) - epsilon, Z = sum w_i loss(r_k),
// L = sum [-a_k y_i + sigma w_i m_k (m_k - 1) + epsilon s_k a_k], m_k = s_k a_k / w_i;
// P = 0.5 Q + Z + maxAsum c, D = 0.5 Q + L, Q = sum ka_k a_k, gap = D + P.
Objectives computeRegressionObjectives(const RegressionProblem& problem, SolverState& state) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t count = 2 * n;
    const double epsilon = problem.epsilon;
    const double sigma = problem.smoothingParam;
    double quadratic = 0.0;
    double loss = 0.0;
    double linear = 0.0;
    for (std::int64_t k = 0; k < count; ++k) quadratic = quadratic + state.ka[k] * state.a[k];
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t i = sampleOf(k, n);
        const double side = variableSide(problem, k);
        const double r = side * (state.ka[k] + state.b - side * state.c - problem.y[i]) - epsilon;
        loss = loss + problem.w[i] * smo::smoothedLoss(r, sigma);
        const double magnitude = side * state.a[k] / problem.w[i];
        linear = linear + (-state.a[k] * problem.y[i] + sigma * problem.w[i] * magnitude * (magnitude - 1.0) +
                           epsilon * side * state.a[k]);
    }
    const Objectives objectives = smo::objectivesOf(quadratic, loss, linear, problem.maxAsum, state.c);
    state.gap = objectives.dual + objectives.primal;
    return objectives;
}

}  // namespace tandil
