// The move of a pair step, shared by both solvers: the maxAsum cut and the coefficient update.
#pragma once

#include <cstdint>

#include "classification/classification_problem.hpp"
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

// The ka pass of a step, ka += scale * (kq - kp) over the active set, as a
// scan that runs it takes it.
struct KaPass {
    double scale;
    const double* kp;
    const double* kq;
};

// A step up to its ka pass: the rows of p and q, and the pass's scale.
struct PendingKa {
    SharedRow rowP;
    SharedRow rowQ;
    double scale;
};

// Ends a step with its ka pass. Unless asum sits on the limit, where the next
// selection scans each side or class apart, the pass is fused with the next
// joint scan, scanAhead(scale, kp, kq), whose result goes to next; returns
// whether it was.
template <typename ScanAhead>
bool finishWithScan(SolverState& state, double maxAsum, const PendingKa& pending, Extremes& next, ScanAhead scanAhead) {
    const double* kp = pending.rowP->data.data();
    const double* kq = pending.rowQ->data.data();
    if (state.asum == maxAsum) {
        updateKa(state, pending.scale, kp, kq);
        return false;
    }
    next = scanAhead(pending.scale, kp, kq);
    return true;
}

}  // namespace tandil
