// Running extremes of a candidate scan, shared by the classification and regression scans.
#pragma once

#include <cstdint>
#include <limits>

#include "classification/classification_problem.hpp"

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
