// The two rules by which a step picks the smaller room and floors its curvature, NaN operands included.
#pragma once

#include "shared/lanes.hpp"

namespace tandil {

// The comparison decides: smaller(a, b) is b < a ? b : a, so a NaN second
// operand loses and a NaN first one wins; floored(eta, floor) is
// eta >= floor ? eta : floor, so a NaN curvature falls back to the floor.
struct ComparisonChoice {
    static double smaller(double a, double b) { return b < a ? b : a; }
    __attribute__((always_inline)) static Lanes smaller(Lanes a, Lanes b) { return selectLanes(b < a, b, a); }
    static double floored(double eta, double floor) { return eta >= floor ? eta : floor; }
    __attribute__((always_inline)) static Lanes floored(Lanes eta, double floor) {
        return selectLanes(eta >= floor, eta, broadcast(floor));
    }
};

// Either choice ignores an operand that is NaN and takes the other; of two
// numbers it takes the smaller (larger) one, the second when they are equal.
//
// The lane form of smaller is the plain a < b ? a : b: the search applies it
// only in partner lanes, where no operand is NaN (the rooms are positive and
// the quotient has a positive numerator over a floored denominator), and
// there the two agree; other lanes are masked out.
struct NaNIgnoringChoice {
    static double smaller(double a, double b) { return b != b ? a : (a != a ? b : (a < b ? a : b)); }
    __attribute__((always_inline)) static Lanes smaller(Lanes a, Lanes b) { return selectLanes(a < b, a, b); }
    static double floored(double eta, double floor) { return eta != eta ? floor : (eta > floor ? eta : floor); }
    __attribute__((always_inline)) static Lanes floored(Lanes eta, double floor) {
        return selectLanes(eta != eta, broadcast(floor), selectLanes(eta > floor, eta, broadcast(floor)));
    }
};

}  // namespace tandil
