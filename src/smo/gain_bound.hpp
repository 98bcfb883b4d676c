// Division-free bounds that let the pair searches pass over partners whose gain cannot win.
#pragma once

#include <cmath>
#include <limits>

#include "shared/lanes.hpp"

namespace tandil {

// A partner's gain is g(t) = t * (d - (0.5 / lmbda) * eta * t) at its step t,
// with d > 0 and 0 <= t <= room. Two bounds hold for any such t:
// - the peak of the parabola: g(t) <= d^2 lmbda / (2 eta) for eta > 0; the
//   rounding of the evaluated gain moves it by a few units in the last place,
//   far less than kPeakMargin;
// - the room: for eta >= 0 the subtracted term is not negative, so the
//   evaluated gain is at most the rounded room * d, rounding being monotonic.
// A search returns the first position of the largest gain, and a gain that
// is not larger than one already seen never is that, so a partner whose bound
// stays at or below the best gain so far (the bar) can be passed over.
//
// The bounds are only trusted where the relative rounding bounds hold: d and
// eta at least kSmallest, lmbda within [kSmallest, 1 / kSmallest], and a bar
// of at least kSmallestBar, against which the absolute error of an underflow
// in the gain is negligible. Anything else, NaN included, is never skipped.
constexpr double kPeakMargin = 0x1p-40;
constexpr double kSmallest = 0x1p-200;
constexpr double kSmallestBar = 0x1p-900;

// The largest gain taken so far in any lane, in every lane, with what the
// peak test compares against: twice the bar where the bar is trusted, else 0,
// which no peak is below. Where the bounds are not trusted at all, the bar
// and the widened lmbda are NaN, which every comparison fails: the tests
// then pass nothing over without a branch of their own in the pass.
struct GainBar {
    Lanes value;
    Lanes twiceForPeak;
    double widenedLambda;  // lmbda (1 + kPeakMargin)
    bool usable;
};

inline GainBar startBar(double lmbda) {
    const bool usable = lmbda >= kSmallest && lmbda <= 1.0 / kSmallest;
    const double untrusted = std::numeric_limits<double>::quiet_NaN();
    return GainBar{broadcast(usable ? 0.0 : untrusted), broadcast(0.0),
                   usable ? lmbda * (1.0 + kPeakMargin) : untrusted, usable};
}

// d and eta both at least kSmallest is tested on the smaller of the two; a
// NaN d leaves eta, and the peak comparison then fails on d's NaN.
__attribute__((always_inline)) inline LaneMask gainCannotBeat(const GainBar& bar, Lanes d, Lanes eta, Lanes room) {
    const Lanes least = selectLanes(d < eta, d, eta);
    const LaneMask peakBelow = (least >= kSmallest) & (d * d * bar.widenedLambda < eta * bar.twiceForPeak);
    const LaneMask roomBelow = (eta >= 0.0) & (room * d <= bar.value);
    return peakBelow | roomBelow;
}

// takeWhere, and the bar follows the lane bests when a lane took a value.
__attribute__((always_inline)) inline void takeAndRaise(LaneBest& best, GainBar& bar, LaneMask mask, Lanes value,
                                                        Lanes pos) {
    if (!anyLane(mask)) return;
    takeWhere(best, mask, value, pos);
    if (!bar.usable) return;
    const double largest = std::fmax(std::fmax(best.value[0], best.value[1]), std::fmax(best.value[2], best.value[3]));
    bar.value = broadcast(largest);
    bar.twiceForPeak = broadcast(largest >= kSmallestBar ? 2.0 * largest : 0.0);
}

}  // namespace tandil
