// Classification gradient, extreme candidates and objectives.
#include <cmath>
#include <limits>

#include "classification/extreme_tracker.hpp"
#include "classification/classification_problem.hpp"

namespace tandil {
namespace {

constexpr double kQuarter = 0.25;
constexpr double kHalf = 0.5;

// Smoothed hinge loss: linear above s, zero below -s, quadratic between.
double smoothedHinge(double z, double s) {
    if (z >= s) return z;
    if (z <= -s) return 0.0;
    return (s + z) * (s + z) * (kQuarter / s);
}

}  // namespace

// Candidates: among samples the filter admits, the largest gradient that can
// fall (dDn > 0) and the smallest that can rise (dUp > 0); a value replaces
// the kept one only when strictly better, so the first position wins ties.
Extremes scanExtremes(const ClassificationProblem& problem, SolverState& state, double x) {
    const double shift = problem.shift;
    const double s = problem.smoothingParam;
    ExtremeTracker tracker;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double yk = problem.y[k];
        const double g = state.ka[k] - yk * shift + yk * s * (2.0 * yk * state.a[k] / problem.w[k] - 1.0);
        state.g[k] = g;
        if (x * classSign(yk) < 0.0) continue;
        consider(tracker, g, state.dDn[k], state.dUp[k], pos);
    }
    return extremesOf(tracker);
}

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
        loss = loss + problem.w[k] * smoothedHinge(z, s);
    }
    const double limitTerm = problem.maxAsum < std::numeric_limits<double>::infinity() ? problem.maxAsum * state.c : 0.0;
    Objectives objectives;
    objectives.primal = kHalf * quadratic + loss + limitTerm;
    objectives.dual = kHalf * quadratic + linear;
    state.gap = objectives.primal + objectives.dual;
    return objectives;
}

}  // namespace tandil
