// The problem view: how a problem kind shows the shared SMO passes and loop its variables.
//
// A kind plugs in through one function, variableView(problem, pool), whose
// View derives from ProblemFields and provides:
//   variables                         the number of variables (n or 2n)
//   sample(k), side(k), weight(k)     variable k's data row, its side (+1 or -1) and its box width
//   initialiseBoxes(state)            dUp, dDn and quotientsFinite of the start state
//   objectives(state)                 the primal and dual objectives; stores the gap
//   packed(copies)                    the view of the packed state (variable k is position k)
//   Choice                            its rule for the smaller room and the floored curvature
// and what the passes read of blocks of four variables and of rows
// (forEachBlock, rowLanes, rowValue, gradient, curvatures, room, ...; see
// either kind's view). The passes are built for any View, each in a
// baseline and an AVX2 build, by one line in the kind's file
// (TANDIL_PIN_PASSES, smo/pinned_passes.hpp).
#pragma once

#include <cstdint>
#include <limits>

#include "cache/kernel_cache.hpp"
#include "shared/lanes.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

struct WorkerPool;

// What every view carries: the row source, the per-sample data and the
// shared parameters.
struct ProblemFields {
    KernelCache& cache;
    WorkerPool* pool;   // the passes' threads; null: the calling thread
    const double* y;    // n labels or targets
    const double* w;    // n weights
    std::int64_t n;
    std::int64_t weightCount;  // entries of w: fewer than n fail the start state
    std::int64_t variables;
    double lmbda;
    double regParam;
    double smoothingParam;
    double maxAsum;

    // K(i, i) of sample i, the bits its row's own entry holds.
    double diagonal(std::int64_t i) const { return cache.kernel->diagonal[i]; }

    // The fields over a packed state, whose positions read their sample
    // values from the packed copies.
    ProblemFields overPacked(const PackedActive& copies) const {
        ProblemFields fields = *this;
        fields.y = copies.y.data();
        fields.w = copies.w.data();
        return fields;
    }
};

template <typename Problem>
ProblemFields problemFields(const Problem& problem, WorkerPool* pool, std::int64_t variables) {
    return ProblemFields{*problem.k,
                         pool,
                         problem.y.data(),
                         problem.w.data(),
                         static_cast<std::int64_t>(problem.y.size()),
                         static_cast<std::int64_t>(problem.w.size()),
                         variables,
                         problem.lmbda,
                         problem.regParam,
                         problem.smoothingParam,
                         problem.maxAsum};
}

// ---- The two rules by which a step picks the smaller room and floors its curvature, NaN operands included.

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

// ---- The objectives, from the sums both kinds gather over their variables.

struct Objectives {
    double primal = 0.0;
    double dual = 0.0;  // D(a), which the solver drives down
};

namespace smo {

// The loss beyond a corner at 0, smoothed over [-s, s]: r above s, 0 below
// -s, (s + r)^2 (0.25 / s) between. The tests come in this order, so s = 0
// gives max(r, 0) and never divides.
inline double smoothedLoss(double r, double s) {
    constexpr double kQuarter = 0.25;
    if (r >= s) return r;
    if (r <= -s) return 0.0;
    return (s + r) * (s + r) * (kQuarter / s);
}

// P = 0.5 quadratic + loss + (maxAsum c when maxAsum is below +inf, else 0);
// D = 0.5 quadratic + linear.
inline Objectives objectivesOf(double quadratic, double loss, double linear, double maxAsum, double c) {
    constexpr double kHalf = 0.5;
    const double limitTerm = maxAsum < std::numeric_limits<double>::infinity() ? maxAsum * c : 0.0;
    Objectives objectives;
    objectives.primal = kHalf * quadratic + loss + limitTerm;
    objectives.dual = kHalf * quadratic + linear;
    return objectives;
}

}  // namespace smo
}  // namespace tandil
