// Running extremes of a candidate scan, per lane and in the scalar tail.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "smo/step_records.hpp"
#include "shared/lanes.hpp"

namespace tandil {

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

// Whether 2 * u * a / w cannot overflow, u being a label or a side: with
// |u| and |a| at most 2^kQuotientExponent and w at least 2^-kQuotientExponent
// (and finite) the quotient stays below 2^(3 kQuotientExponent + 1), far from
// the largest double. A NaN fails every comparison and so never passes.
constexpr int kQuotientExponent = 250;

inline bool magnitudeSurelySmall(double v) { return std::fabs(v) <= std::ldexp(1.0, kQuotientExponent); }

inline bool weightSurelyModerate(double w) {
    return w >= std::ldexp(1.0, -kQuotientExponent) && w <= std::ldexp(1.0, kQuotientExponent);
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

}  // namespace tandil
