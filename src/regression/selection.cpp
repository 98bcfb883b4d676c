// Regression gradient, extreme candidates and objectives over the 2n dual variables.
#include <cmath>
#include <limits>

#include "classification/extreme_tracker.hpp"
#include "regression/regression_problem.hpp"

namespace tandil {
namespace {

constexpr double kQuarter = 0.25;
constexpr double kHalf = 0.5;

double tubeSide(std::int64_t k, std::int64_t n) { return k < n ? 1.0 : -1.0; }

// Epsilon-insensitive loss beyond the tube, smoothed over [-sigma, sigma].
double smoothedTubeLoss(double r, double sigma) {
    if (r >= sigma) return r;
    if (r <= -sigma) return 0.0;
    return (sigma + r) * (sigma + r) * (kQuarter / sigma);
}

}  // namespace

SharedRow variableRow(const RegressionProblem& problem, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    return getRow(*problem.k, sampleOf(k, n));
}

// Candidates as in classification: the largest gradient that can fall and
// the smallest that can rise, strictly better values only, so the first
// position wins ties; x admits one side of the tube (0: both).
Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const double epsilon = problem.epsilon;
    const double sigma = problem.smoothingParam;
    ExtremeTracker tracker;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const std::int64_t i = sampleOf(k, n);
        const double side = tubeSide(k, n);
        const double g = (state.ka[k] - problem.y[i]) + side * (epsilon + sigma * (2.0 * side * state.a[k] / problem.w[i] - 1.0));
        state.g[k] = g;
        if (x * side < 0.0) continue;
        consider(tracker, g, state.dDn[k], state.dUp[k], pos);
    }
    return extremesOf(tracker);
}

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
        const double side = tubeSide(k, n);
        const double r = side * (state.ka[k] + state.b - side * state.c - problem.y[i]) - epsilon;
        loss = loss + problem.w[i] * smoothedTubeLoss(r, sigma);
        const double magnitude = side * state.a[k] / problem.w[i];
        linear = linear + (-state.a[k] * problem.y[i] + sigma * problem.w[i] * magnitude * (magnitude - 1.0) +
                           epsilon * side * state.a[k]);
    }
    const double limitTerm = problem.maxAsum < std::numeric_limits<double>::infinity() ? problem.maxAsum * state.c : 0.0;
    Objectives objectives;
    objectives.primal = kHalf * quadratic + loss + limitTerm;
    objectives.dual = kHalf * quadratic + linear;
    state.gap = objectives.dual + objectives.primal;
    return objectives;
}

}  // namespace tandil
