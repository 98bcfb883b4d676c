// The move of a pair step, shared by both solvers: the maxAsum cut and the coefficient update.
#pragma once

#include <cstdint>

#include "shared/solver_state.hpp"

namespace tandil {

// A step between the two sides changes sum |a|: a falling +1 variable and a
// rising -1 variable both move towards zero, the reverse pair both move away
// from it. Moving away is cut to half the room left under maxAsum, and asum
// then lands exactly on the limit, which is how the loops recognise an
// active limit. Returns the step length, cut or not.
inline double limitByAsum(SolverState& state, double maxAsum, double sideP, double sideQ, double t) {
    constexpr double kHalf = 0.5;
    if (sideP == sideQ) return t;
    if (sideP > 0.0) {
        state.asum = state.asum - 2.0 * t;
    } else if (2.0 * t >= maxAsum - state.asum) {
        t = (maxAsum - state.asum) * kHalf;
        state.asum = maxAsum;
    } else {
        state.asum = state.asum + 2.0 * t;
    }
    return t;
}

// Moves t from p to q. The rooms to the bounds follow the coefficients step
// by step and are never recomputed from them.
inline void moveAmount(SolverState& state, std::int64_t p, std::int64_t q, double t) {
    state.a[p] -= t;
    state.dDn[p] -= t;
    state.dUp[p] += t;
    state.a[q] += t;
    state.dDn[q] += t;
    state.dUp[q] -= t;
}

// ka_k += (t / lmbda) * (K(q, k) - K(p, k)) over the active set, with scale
// = t / lmbda and the rows of p and q laid out over it. A product of two
// doubles is the same bits in either order, so this one pass serves both
// solvers' statements of the update.
void updateKa(SolverState& state, double scale, const double* kp, const double* kq);

}  // namespace tandil
