// The candidate scan of both solvers, written once over a problem's variable view, and the extremes it keeps.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "shared/lanes.hpp"
#include "smo/pair_move.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

// What a scan found: violation = largest - smallest, sum = largest +
// smallest, and the positions of the two candidates.
struct Extremes {
    double violation = 0.0;
    double sum = 0.0;
    std::int64_t iPos = -1;  // active position of the largest gradient that can fall
    std::int64_t jPos = -1;  // active position of the smallest gradient that can rise
};

// Keeps the largest gradient that can fall (dDn > 0) and the smallest that can
// rise (dUp > 0). A value replaces the kept one only when strictly better, so
// the first position in active-set order wins ties.
struct ExtremeTracker {
    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    std::int64_t iPos = -1;
    std::int64_t jPos = -1;
};

inline void consider(ExtremeTracker& tracker, double g, double dDn, double dUp, std::int64_t pos) {
    if (dDn > 0.0 && g > tracker.largest) {
        tracker.largest = g;
        tracker.iPos = pos;
    }
    if (dUp > 0.0 && g < tracker.smallest) {
        tracker.smallest = g;
        tracker.jPos = pos;
    }
}

// Folds the tracker of later positions into that of earlier ones by the
// same rule: only a strictly better value replaces.
inline ExtremeTracker laterExtremes(ExtremeTracker earlier, const ExtremeTracker& later) {
    if (later.largest > earlier.largest) {
        earlier.largest = later.largest;
        earlier.iPos = later.iPos;
    }
    if (later.smallest < earlier.smallest) {
        earlier.smallest = later.smallest;
        earlier.jPos = later.jPos;
    }
    return earlier;
}

// The same tracker per lane, four positions at a time.
struct LaneExtremes {
    LaneBest falling{broadcast(-std::numeric_limits<double>::infinity())};
    LaneBest rising{broadcast(std::numeric_limits<double>::infinity())};
};

__attribute__((always_inline)) inline void considerLanes(LaneExtremes& lanes, Lanes g, Lanes dDn, Lanes dUp,
                                                         LaneMask admitted, Lanes at) {
    takeWhere(lanes.falling, admitted & (dDn > 0.0) & (g > lanes.falling.value), g, at);
    takeWhere(lanes.rising, admitted & (dUp > 0.0) & (g < lanes.rising.value), g, at);
}

// Folds lane results for positions after the tracker's into it, as if they
// had been considered one by one.
__attribute__((always_inline)) inline void mergeLanes(ExtremeTracker& tracker, const LaneExtremes& lanes) {
    const ScalarBest largest = reduceLanes(lanes.falling, {tracker.largest, tracker.iPos}, true);
    const ScalarBest smallest = reduceLanes(lanes.rising, {tracker.smallest, tracker.jPos}, false);
    tracker.largest = largest.value;
    tracker.iPos = largest.pos;
    tracker.smallest = smallest.value;
    tracker.jPos = smallest.pos;
}

// An empty scan gives violation -inf and sum NaN by ordinary arithmetic.
inline Extremes extremesOf(const ExtremeTracker& tracker) {
    Extremes found;
    found.violation = tracker.largest - tracker.smallest;
    found.sum = tracker.largest + tracker.smallest;
    found.iPos = tracker.iPos;
    found.jPos = tracker.jPos;
    return found;
}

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

}  // namespace smo
}  // namespace tandil
