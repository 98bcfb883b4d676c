// The candidate scan of both solvers, written once over a problem's variable view.
#pragma once

#include <cstdint>

#include "shared/lanes.hpp"
#include "shared/solver_state.hpp"
#include "smo/active_arrays.hpp"
#include "smo/extreme_tracker.hpp"
#include "smo/pair_move.hpp"
#include "smo/position_split.hpp"
#include "smo/step_records.hpp"

namespace tandil {
namespace smo {

// Refreshes g over the active set with the view's gradient and keeps, among
// the variables the side filter x admits (x * side >= 0; x = 0 admits all),
// the largest gradient that can fall (dDn > 0) and the smallest that can rise
// (dUp > 0); a value replaces the kept one only when strictly better, so the
// first position wins ties. Four positions at a time, each lane keeping the
// scalar order of operations; the positions left over go through the scalar
// tracker. With Update, ka is first brought up to date at each position,
// exactly as the step's own pass would, and the gradient is taken from the
// new value. Over the active positions [begin, end) only.
//
// Short is the view's short gradient, for a state without smoothing whose
// quotients are all known finite; it gives the full formula's bits there.
// Without a filter (x = 0, so x * side is a zero and never below 0) the
// sides are not read.
template <bool Short, bool Update, bool Filtered, typename View>
__attribute__((always_inline)) inline ExtremeTracker scanActive(const View& view, const ActiveArrays& arrays, double x,
                                                                KaPass update, std::int64_t begin, std::int64_t end) {
    const std::int64_t* active = arrays.index;
    // Raw pointers: the stores to g must not make the compiler reload them.
    const double* const a = arrays.a;
    double* const ka = arrays.ka;
    const double* const dDn = arrays.dDn;
    const double* const dUp = arrays.dUp;
    double* const g = arrays.g;
    LaneExtremes extremes;
    Lanes at = lanePositions(begin);
    std::int64_t pos = begin + view.forEachBlock(active + begin, end - begin, [&](auto kind, std::int64_t offset, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        const std::int64_t first = begin + offset;
        Lanes kak = loadBlock<direct>(ka, k);
        if (Update) {
            kak = kak + update.scale * (view.template rowLanes<direct>(update.kq, first, k) -
                                        view.template rowLanes<direct>(update.kp, first, k));
            storeBlock<direct>(ka, k, kak);
        }
        const auto samples = view.template samples<direct>(k);
        const Lanes ak = Short ? Lanes{} : loadBlock<direct>(a, k);
        const Lanes gk = view.template gradient<Short>(samples, kak, ak);
        LaneMask admitted = ~LaneMask{};
        if (Filtered) admitted = !(x * view.sides(samples) < 0.0);
        storeBlock<direct>(g, k, gk);
        considerLanes(extremes, gk, loadBlock<direct>(dDn, k), loadBlock<direct>(dUp, k), admitted, at);
        at = at + broadcast(static_cast<double>(kLaneCount));
    });
    ExtremeTracker tracker;
    mergeLanes(tracker, extremes);
    for (; pos < end; ++pos) {
        const std::int64_t k = active[pos];
        if (Update) ka[k] += update.scale * (view.rowValue(update.kq, pos) - view.rowValue(update.kp, pos));
        const double gk = view.gradient(k, ka[k], a[k]);
        g[k] = gk;
        if (x * view.side(k) < 0.0) continue;
        consider(tracker, gk, dDn[k], dUp[k], pos);
    }
    return tracker;
}

// Whether a scan may take the view's short gradient.
template <typename View>
bool shortGradient(const View& view, const SolverState& state) {
    return view.smoothingParam == 0.0 && state.quotientsFinite;
}

// The scan over [begin, end) in the build for the gradient's form, over the
// state as it is kept.
template <typename View>
__attribute__((always_inline)) inline ExtremeTracker scanRange(const View& view, SolverState& state, double x,
                                                               std::int64_t begin, std::int64_t end) {
    const KaPass none{0.0, nullptr, nullptr};
    const bool shortForm = shortGradient(view, state);
    return onActiveState(view, state, [&](const auto& passView, const ActiveArrays& arrays) __attribute__((always_inline)) {
        if (x == 0.0) {
            if (shortForm) return scanActive<true, false, false>(passView, arrays, x, none, begin, end);
            return scanActive<false, false, false>(passView, arrays, x, none, begin, end);
        }
        if (shortForm) return scanActive<true, false, true>(passView, arrays, x, none, begin, end);
        return scanActive<false, false, true>(passView, arrays, x, none, begin, end);
    });
}

// One pass instead of two over [begin, end): the ka pass of a step,
// ka += scale * (kq - kp), then the unfiltered scan; the same bits as the
// two passes.
template <typename View>
__attribute__((always_inline)) inline ExtremeTracker updateKaAndScanRange(const View& view, SolverState& state,
                                                                          KaPass update, std::int64_t begin,
                                                                          std::int64_t end) {
    const bool shortForm = shortGradient(view, state);
    return onActiveState(view, state, [&](const auto& passView, const ActiveArrays& arrays) __attribute__((always_inline)) {
        if (shortForm) return scanActive<true, true, false>(passView, arrays, 0.0, update, begin, end);
        return scanActive<false, true, false>(passView, arrays, 0.0, update, begin, end);
    });
}

// A scan, scanOver(begin, end), over every active position, split over the
// kernel's row workers when the set is large; the chunks' extremes combine
// by the scan's own rule, so the first position still wins ties.
template <typename ScanOver>
Extremes scanInChunks(GaussianKernel& kernel, const SolverState& state, const ScanOver& scanOver) {
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    return extremesOf(combineChunks<ExtremeTracker>(kernel, positions, scanOver, laterExtremes));
}

}  // namespace smo
}  // namespace tandil
