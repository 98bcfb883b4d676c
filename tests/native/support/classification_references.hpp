// The classification passes as plain statements, one value at a time: the oracles of the lane passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "classification/classification_problem.hpp"
#include "cache/kernel_cache.hpp"

namespace tandil {
namespace testing_support {

// The scan as one plain pass in active-set order.
inline Extremes referenceScan(const ClassificationProblem& problem, SolverState& state, double x) {
    // Starting at the infinities lets any finite gradient win the first comparison. A side without
    // a candidate keeps its infinity and its position stays as Extremes initialises it. With none
    // on both sides, violation is minus infinity and sum is NaN.
    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    Extremes found;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double y = problem.y[k];
        const double s = problem.smoothingParam;
        const double g = state.ka[k] - y * problem.shift + y * s * (2.0 * y * state.a[k] / problem.w[k] - 1.0);
        // Stored before the side test, so variables that x leaves out get a fresh gradient too.
        state.g[k] = g;
        const double side = y > 0.0 ? 1.0 : -1.0;
        // x of 0 keeps both label signs; a positive x keeps only positive labels, a negative x
        // only the others.
        if (x * side < 0.0) continue;
        // A NaN gradient fails this comparison and the one below, so it is never chosen. The
        // strict comparison leaves a tie with the earlier position.
        if (state.dDn[k] > 0.0 && g > largest) {
            largest = g;
            found.iPos = static_cast<std::int64_t>(pos);
        }
        if (state.dUp[k] > 0.0 && g < smallest) {
            smallest = g;
            found.jPos = static_cast<std::int64_t>(pos);
        }
    }
    found.violation = largest - smallest;
    found.sum = largest + smallest;
    return found;
}

// The pair choice as one plain pass, reading kernel values through the cache.
inline PairPositions referencePair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                            const SolverState& state, double x) {
    // Both positions must be valid indices into the active set. State and problem arrays are
    // indexed by variable, kernel rows by position.
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const SharedRow rowI = getRow(*problem.k, i);
    const SharedRow rowJ = getRow(*problem.k, j);
    const double lmbda = problem.lmbda;
    const double s = problem.smoothingParam;
    // The step stops at the smaller room or at the unconstrained optimum. With lmbda 1, d 2, q 4
    // and rooms of 1, t is 0.5 and the gain 0.5 * (2 - 1) = 0.5; a room of 0.25 gives 0.375.
    auto gain = [&](double roomP, double roomQ, double d, double q) {
        const double denominator = q >= problem.regParam ? q : problem.regParam;
        const double t = std::min(std::min(roomP, roomQ), d * lmbda / denominator);
        return t * (d - (0.5 / lmbda) * q * t);
    };
    // Only a gain above zero replaces these, so a position of -1 means no partner was found.
    double bestA = 0.0;
    double bestB = 0.0;
    std::int64_t posA = -1;
    std::int64_t posB = -1;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double side = problem.y[k] > 0.0 ? 1.0 : -1.0;
        if (!(x * side >= 0.0)) continue;
        if (state.dUp[k] > 0.0 && state.g[i] - state.g[k] > 0.0) {
            const double d = state.g[i] - state.g[k];
            // The 1.0 takes the place of k's own kernel value, so k's row need not be fetched.
            const double q = rowI->data[iPos] + 1.0 - 2.0 * rowI->data[pos] + 2.0 * lmbda * s / problem.w[i] +
                             2.0 * lmbda * s / problem.w[k];
            const double value = gain(state.dDn[i], state.dUp[k], d, q);
            if (value > bestA) {
                bestA = value;
                posA = static_cast<std::int64_t>(pos);
            }
        }
        // The mirrored case: k goes down and j goes up, so the rooms swap roles.
        if (state.dDn[k] > 0.0 && state.g[k] - state.g[j] > 0.0) {
            const double d = state.g[k] - state.g[j];
            const double q = rowJ->data[jPos] + 1.0 - 2.0 * rowJ->data[pos] + 2.0 * lmbda * s / problem.w[j] +
                             2.0 * lmbda * s / problem.w[k];
            const double value = gain(state.dDn[k], state.dUp[j], d, q);
            if (value > bestB) {
                bestB = value;
                posB = static_cast<std::int64_t>(pos);
            }
        }
    }
    // Equal gains go to the second pair. If neither search found a partner, the result is {-1,
    // jPos}, which callers recognise by the negative position.
    if (bestA > bestB) return {iPos, posA};
    return {posB, jPos};
}

// The step as plain statements: Q = K_pp + K_qq - 2 K_pq + 2 lmbda s / w_p + 2 lmbda s / w_q, t = min(dDn_p, dUp_q,
// d lmbda / max(Q, regParam)), the maxAsum cut, then a, the rooms, value and ka.
inline void referenceStep(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::int64_t p = state.activeSet[pPos];
    const std::int64_t q = state.activeSet[qPos];
    const SharedRow rowP = getRow(*problem.k, p);
    const SharedRow rowQ = getRow(*problem.k, q);
    const double lmbda = problem.lmbda;
    const double s = problem.smoothingParam;
    const double d = state.g[p] - state.g[q];
    const double curvature = rowP->data[pPos] + rowQ->data[qPos] - 2.0 * rowP->data[qPos] +
                             2.0 * lmbda * s / problem.w[p] + 2.0 * lmbda * s / problem.w[q];
    const double denominator = curvature >= problem.regParam ? curvature : problem.regParam;
    double t = std::min(std::min(state.dDn[p], state.dUp[q]), d * lmbda / denominator);
    const double sideP = problem.y[p] > 0.0 ? 1.0 : -1.0;
    const double sideQ = problem.y[q] > 0.0 ? 1.0 : -1.0;
    // On equal sides the shift leaves asum unchanged; otherwise both magnitudes shrink or both
    // grow by t.
    if (sideP != sideQ) {
        if (sideP > 0.0) {
            state.asum = state.asum - 2.0 * t;
        } else if (2.0 * t >= problem.maxAsum - state.asum) {
            // With maxAsum 4, asum 3.5 and t 0.4, the step is cut to 0.25. Assigning the limit
            // itself, not a rounded sum, lets asum compare equal to it.
            t = (problem.maxAsum - state.asum) * 0.5;
            state.asum = problem.maxAsum;
        } else {
            state.asum = state.asum + 2.0 * t;
        }
    }
    // Uses t after the cut. Each variable's dUp + dDn is preserved up to rounding, and a step as
    // long as a room leaves exactly zero there.
    state.a[p] -= t;
    state.dDn[p] -= t;
    state.dUp[p] += t;
    state.a[q] += t;
    state.dDn[q] += t;
    state.dUp[q] -= t;
    // Adds the gain of the step, using gradients from before it; g stays stale until the next
    // scan.
    state.value = state.value - t * ((state.g[q] - state.g[p]) + 0.5 * curvature * t / lmbda);
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        // Only active variables are updated; ka of the others keeps its old value.
        state.ka[k] += (t / lmbda) * (rowQ->data[pos] - rowP->data[pos]);
    }
}

}  // namespace testing_support
}  // namespace tandil
