// The move of a pair step, shared by both solvers: the maxAsum cut and the coefficient update.
#pragma once

#include <cstdint>

#include "kernel/kernel_cache.hpp"
#include "shared/failures.hpp"
#include "shared/lanes.hpp"
#include "shared/solver_state.hpp"
#include "smo/active_arrays.hpp"
#include "smo/extreme_tracker.hpp"
#include "smo/row_reads.hpp"
#include "smo/step_records.hpp"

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
    state.quotientsFinite = state.quotientsFinite && magnitudeSurelySmall(state.a[p]) && magnitudeSurelySmall(state.a[q]);
}

// ka_k += (t / lmbda) * (K(q, k) - K(p, k)) over the active set, with scale
// = t / lmbda and the rows of p and q laid out by position, as classification
// rows are (regression reads its rows by sample, updateKaRange). A product of
// two doubles is the same bits in either order, so the pass serves both
// solvers' statements of the update. Large sets are split over the kernel's
// row workers.
void updateKa(GaussianKernel& kernel, SolverState& state, double scale, const double* kp, const double* kq);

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
// The pass alone is updateAlone(scale, kp, kq).
template <typename UpdateAlone, typename ScanAhead>
bool finishWithScan(SolverState& state, double maxAsum, const PendingKa& pending, Extremes& next,
                    UpdateAlone updateAlone, ScanAhead scanAhead) {
    const double* kp = pending.rowP->data.data();
    const double* kq = pending.rowQ->data.data();
    if (state.asum == maxAsum) {
        updateAlone(pending.scale, kp, kq);
        return false;
    }
    next = scanAhead(pending.scale, kp, kq);
    return true;
}

namespace smo {

// The pair step up to its ka pass: p = activeSet[pPos] falls and
// q = activeSet[qPos] rises by t, the smaller of the view's room and
// d lmbda over the floored curvature, cut by maxAsum; the running value
// drops by t ((g_q - g_p) + the view's curvature term). The rows of p and q
// are fetched in that order; a row left to the ka pass to fill is read
// here through ownValue and pairValue.
template <typename View>
PendingKa movePair(const View& view, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    using Choice = typename View::Choice;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    checkIndex(pPos, positions);
    checkIndex(qPos, positions);
    const std::int64_t p = state.activeSet[pPos];
    const std::int64_t q = state.activeSet[qPos];
    const SharedRow rowP = getRow(view.cache, view.sample(p));
    const SharedRow rowQ = getRow(view.cache, view.sample(q));
    // K(p, q) is read from whichever row is filled. Both wait only where the
    // cache is too small to keep the candidate's row from the search.
    if (queuedDiagonal(*view.cache.kernel, *rowP) != nullptr && queuedDiagonal(*view.cache.kernel, *rowQ) != nullptr) {
        fillQueuedRows(*view.cache.kernel);
    }
    const double lmbda = view.lmbda;
    const ActiveArrays arrays = activeArrays(state);
    const double gp = arrays.g[arrays.index[pPos]];
    const double gq = arrays.g[arrays.index[qPos]];

    const double d = gp - gq;
    const double eta = view.stepCurvature(p, q, ownValue(view, *rowP, pPos), ownValue(view, *rowQ, qPos),
                                          pairValue(view, *rowP, *rowQ, pPos, qPos));
    double t = Choice::smaller(view.room(state.dDn[p], state.dUp[q]), d * lmbda / Choice::floored(eta, view.regParam));
    t = limitByAsum(state, view.maxAsum, view.side(p), view.side(q), t);
    moveAmount(state, p, q, t);
    followMove(state, pPos, qPos);

    state.value = state.value - t * ((gq - gp) + view.curvatureTerm(eta, t));
    return PendingKa{rowP, rowQ, t / lmbda};
}

// The ka pass over the active positions [begin, end) for any view, reading
// the rows through it (a regression row holds one value per sample).
template <typename View>
__attribute__((always_inline)) inline void updateKaRange(const View& view, SolverState& state, KaPass update,
                                                         std::int64_t begin, std::int64_t end) {
    onActiveState(view, state, [&](const auto& passView, const ActiveArrays& arrays) __attribute__((always_inline)) {
        const std::int64_t* active = arrays.index;
        double* const ka = arrays.ka;
        std::int64_t pos = begin + passView.forEachBlock(active + begin, end - begin, [&](auto kind, std::int64_t offset, VariableBlock block) __attribute__((always_inline)) {
            constexpr bool direct = decltype(kind)::value;
            const std::int64_t first = begin + offset;
            const Lanes change = passView.template rowLanes<direct>(update.kq, first, block) -
                                 passView.template rowLanes<direct>(update.kp, first, block);
            storeBlock<direct>(ka, block, loadBlock<direct>(ka, block) + update.scale * change);
        });
        for (; pos < end; ++pos) {
            ka[active[pos]] += update.scale * (passView.rowValue(update.kq, pos) - passView.rowValue(update.kp, pos));
        }
    });
}

}  // namespace smo

}  // namespace tandil
