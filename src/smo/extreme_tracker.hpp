// Running extremes of a candidate scan, per lane and in the scalar tail.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Lanes where 2 * u * a / w cannot overflow, u being a label or a side: with
// |u| and |a| at most 2^kQuotientExponent and w at least 2^-kQuotientExponent
// (and finite) the quotient stays below 2^(3 kQuotientExponent + 1), far from
// the largest double. A NaN fails every comparison and so never passes.
constexpr int kQuotientExponent = 250;

constexpr std::int64_t kMagnitudeBits = 0x7fffffffffffffff;
constexpr int kExponentShift = 52;
constexpr std::int64_t kExponentBias = 1023;
constexpr std::int64_t kLargeBits = (kExponentBias + kQuotientExponent) << kExponentShift;  // 2^kQuotientExponent

// |v| <= 2^kQuotientExponent, read off the bits: with the sign cleared, the
// bits of doubles order as their magnitudes do, and a NaN's lie above all.
__attribute__((always_inline)) inline LaneMask magnitudeSurelySmall(Lanes v) {
    LaneMask bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & kMagnitudeBits) <= kLargeBits;
}

__attribute__((always_inline)) inline LaneMask weightSurelyModerate(Lanes w) {
    const double large = std::ldexp(1.0, kQuotientExponent);
    const double small = std::ldexp(1.0, -kQuotientExponent);
    return (w >= small) & (w <= large);
}

__attribute__((always_inline)) inline LaneMask quotientSurelyFinite(Lanes u, Lanes a, Lanes w) {
    return magnitudeSurelySmall(u) & magnitudeSurelySmall(a) & weightSurelyModerate(w);
}

// The same for u = +1 or -1.
__attribute__((always_inline)) inline LaneMask quotientSurelyFiniteForUnit(Lanes a, Lanes w) {
    return magnitudeSurelySmall(a) & weightSurelyModerate(w);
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
