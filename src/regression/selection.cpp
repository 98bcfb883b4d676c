// Regression gradient, extreme candidates and objectives over the 2n dual variables.
#include <limits>

#include "classification/extreme_tracker.hpp"
#include "classification/pair_move.hpp"
#include "regression/variable_lanes.hpp"
#include "shared/lanes.hpp"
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

// (ka - y) + s*(epsilon + sigma*(2*s*a/w - 1)). With sigma = 0 the inner
// product is a zero whenever 2*s*a/w is finite, so the sum is
// (ka - y) + s*epsilon to the bit (ka - y is never -0, since ka never is);
// lanes with a quotient that may not be finite keep the full formula.
template <bool Smoothing>
__attribute__((always_inline)) inline Lanes laneGradient(Lanes ka, Lanes y, Lanes a, Lanes w, Lanes side,
                                                        double epsilon, double sigma) {
    const Lanes one = broadcast(1.0);
    if (!Smoothing && !anyLane(~quotientSurelyFiniteForUnit(a, w))) return (ka - y) + side * epsilon;
    return (ka - y) + side * (epsilon + sigma * (2.0 * side * a / w - one));
}

// With Update, ka is first brought up to date at each position, exactly as
// the step's own pass would, and the gradient is taken from the new value.
template <bool Smoothing, bool Update>
__attribute__((always_inline)) inline Extremes scanActive(const RegressionProblem& problem, SolverState& state,
                                                          double x, KaPass update) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    const double epsilon = problem.epsilon;
    const double sigma = problem.smoothingParam;
    // Raw pointers: the stores to g must not make the compiler reload them.
    const double* const y = problem.y.data();
    const double* const w = problem.w.data();
    const double* const a = state.a.data();
    double* const ka = state.ka.data();
    const double* const dDn = state.dDn.data();
    const double* const dUp = state.dUp.data();
    double* const g = state.g.data();
    LaneExtremes extremes;
    std::int64_t pos = forEachVariableBlock(active, positions, n, [&](auto kind, std::int64_t first, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        const Lanes side = sides<direct>(k, n);
        Lanes kak = loadBlock<direct>(ka, k);
        if (Update) {
            kak = kak + update.scale * (loadLanes(update.kq + first) - loadLanes(update.kp + first));
            storeBlock<direct>(ka, k, kak);
        }
        const Lanes gk = laneGradient<Smoothing>(kak, loadSamples<direct>(y, k, n), loadBlock<direct>(a, k),
                                                 loadSamples<direct>(w, k, n), side, epsilon, sigma);
        storeBlock<direct>(g, k, gk);
        considerLanes(extremes, gk, loadBlock<direct>(dDn, k), loadBlock<direct>(dUp, k), !(x * side < 0.0), first);
    });
    ExtremeTracker tracker;
    mergeLanes(tracker, extremes);
    for (; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        if (Update) ka[k] += update.scale * (update.kq[pos] - update.kp[pos]);
        const std::int64_t i = sampleOf(k, n);
        const double side = tubeSide(k, n);
        const double gk = (ka[k] - y[i]) + side * (epsilon + sigma * (2.0 * side * a[k] / w[i] - 1.0));
        g[k] = gk;
        if (x * side < 0.0) continue;
        consider(tracker, gk, dDn[k], dUp[k], pos);
    }
    return extremesOf(tracker);
}

}  // namespace

SharedRow variableRow(const RegressionProblem& problem, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    return getRow(*problem.k, sampleOf(k, n));
}

RowPair variableRowPair(const RegressionProblem& problem, std::int64_t k, std::int64_t l) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    return getRowPair(*problem.k, sampleOf(k, n), sampleOf(l, n));
}

// Candidates as in classification: the largest gradient that can fall and
// the smallest that can rise, strictly better values only, so the first
// position wins ties; x admits one side of the tube (0: both).
TANDIL_LANE_PASS
Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x) {
    const KaPass none{0.0, nullptr, nullptr};
    if (problem.smoothingParam == 0.0) return scanActive<false, false>(problem, state, x, none);
    return scanActive<true, false>(problem, state, x, none);
}

// One pass instead of two: the ka pass of a step, then
// scanRegressionExtremes(x = 0).
TANDIL_LANE_PASS
Extremes updateRegressionKaAndScan(const RegressionProblem& problem, SolverState& state, double scale,
                                   const double* kp, const double* kq) {
    const KaPass update{scale, kp, kq};
    if (problem.smoothingParam == 0.0) return scanActive<false, true>(problem, state, 0.0, update);
    return scanActive<true, true>(problem, state, 0.0, update);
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
