// The primal and dual objectives from the sums both solvers gather over their variables, and their smoothed loss.
#pragma once

#include <limits>

#include "smo/step_records.hpp"

namespace tandil {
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
