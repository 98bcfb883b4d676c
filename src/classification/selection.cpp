// Classification gradient, extreme candidates and objectives.
#include <limits>

#include "classification/classification_problem.hpp"
#include "classification/extreme_tracker.hpp"
#include "classification/pair_move.hpp"
#include "shared/lanes.hpp"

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

double gradient(double ka, double y, double a, double w, double shift, double s) {
    return ka - y * shift + y * s * (2.0 * y * a / w - 1.0);
}

// ka - y*shift + y*s*(2*y*a/w - 1). With s = 0 the smoothing term is a zero
// whenever 2*y*a/w is finite, and adding a zero to ka - y*shift (never -0,
// since ka never is) changes no bit; lanes where the quotient might not be
// finite keep the full formula and its NaN.
template <bool Smoothing>
__attribute__((always_inline)) inline Lanes smoothedGradient(Lanes ka, Lanes y, Lanes a, Lanes w, double shift, double s) {
    const Lanes one = broadcast(1.0);
    const Lanes plain = ka - y * shift;
    if (!Smoothing && !anyLane(~quotientSurelyFinite(y, a, w))) return plain;
    return plain + y * s * (2.0 * y * a / w - one);
}

// Four positions at a time, each lane keeping the scalar order of operations;
// the positions left over go through the scalar tracker. With Update, ka is
// first brought up to date at each position, exactly as the step's own pass
// would, and the gradient is taken from the new value.
template <bool Smoothing, bool Update>
__attribute__((always_inline)) inline Extremes scanActive(const ClassificationProblem& problem, SolverState& state,
                                                          double x, KaPass update) {
    const double shift = problem.shift;
    const double s = problem.smoothingParam;
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    // Raw pointers: the stores to g must not make the compiler reload them.
    const double* const y = problem.y.data();
    const double* const w = problem.w.data();
    const double* const a = state.a.data();
    double* const ka = state.ka.data();
    const double* const dDn = state.dDn.data();
    const double* const dUp = state.dUp.data();
    double* const g = state.g.data();
    const Lanes one = broadcast(1.0);
    LaneExtremes extremes;
    std::int64_t pos = forEachBlock(active, positions, [&](auto kind, std::int64_t first, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        const Lanes yk = loadBlock<direct>(y, k);
        Lanes kak = loadBlock<direct>(ka, k);
        if (Update) {
            kak = kak + update.scale * (loadLanes(update.kq + first) - loadLanes(update.kp + first));
            storeBlock<direct>(ka, k, kak);
        }
        const Lanes gk = smoothedGradient<Smoothing>(kak, yk, loadBlock<direct>(a, k), loadBlock<direct>(w, k), shift, s);
        storeBlock<direct>(g, k, gk);
        const LaneMask admitted = !(x * (yk > 0.0 ? one : -one) < 0.0);
        considerLanes(extremes, gk, loadBlock<direct>(dDn, k), loadBlock<direct>(dUp, k), admitted, first);
    });
    ExtremeTracker tracker;
    mergeLanes(tracker, extremes);
    for (; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        if (Update) ka[k] += update.scale * (update.kq[pos] - update.kp[pos]);
        const double gk = gradient(ka[k], y[k], a[k], w[k], shift, s);
        g[k] = gk;
        if (x * classSign(y[k]) < 0.0) continue;
        consider(tracker, gk, dDn[k], dUp[k], pos);
    }
    return extremesOf(tracker);
}

}  // namespace

// Candidates: among samples the filter admits, the largest gradient that can
// fall (dDn > 0) and the smallest that can rise (dUp > 0); a value replaces
// the kept one only when strictly better, so the first position wins ties.
TANDIL_LANE_PASS
Extremes scanExtremes(const ClassificationProblem& problem, SolverState& state, double x) {
    const KaPass none{0.0, nullptr, nullptr};
    if (problem.smoothingParam == 0.0) return scanActive<false, false>(problem, state, x, none);
    return scanActive<true, false>(problem, state, x, none);
}

// One pass instead of two: the ka pass of a step, then scanExtremes(x = 0).
TANDIL_LANE_PASS
Extremes updateKaAndScan(const ClassificationProblem& problem, SolverState& state, double scale, const double* kp,
                         const double* kq) {
    const KaPass update{scale, kp, kq};
    if (problem.smoothingParam == 0.0) return scanActive<false, true>(problem, state, 0.0, update);
    return scanActive<true, true>(problem, state, 0.0, update);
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
