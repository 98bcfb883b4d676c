// The move of a pair step, shared by both solvers: the maxAsum cut, the coefficient update and the ka pass.
#pragma once

#include <cstdint>

#include "cache/kernel_cache.hpp"
#include "shared/failures.hpp"
#include "shared/lanes.hpp"
#include "smo/solver_state.hpp"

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

// The ka pass of a step, ka += scale * (kq - kp) over the active set, with
// scale = t / lmbda and the rows of p and q read through the view. A product
// of two doubles is the same bits in either order, so the pass serves both
// solvers' statements of the update.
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

namespace smo {

// K(p, q): row p at q's position, or row q at p's position while row p
// waits to be filled. The two are the same bits: the distance pass adds the
// same two squared norms and the same products, each product's factors
// swapped. At most one of the rows may wait.
template <typename View>
double pairValue(const View& view, const KernelRow& rowP, const KernelRow& rowQ, std::int64_t pPos,
                 std::int64_t qPos) {
    if (!rowP.filled) return view.rowValue(rowQ.data.data(), pPos);
    return view.rowValue(rowP.data.data(), qPos);
}

// The pair step up to its ka pass: p = activeSet[pPos] falls and
// q = activeSet[qPos] rises by t, the smaller of the view's room and
// d lmbda over the floored curvature, cut by maxAsum; the running value
// drops by t ((g_q - g_p) + the view's curvature term). The rows of p and q
// are fetched in that order; the diagonal values come from the kernel, so
// only K(p, q) needs a filled row.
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
    // Both wait only where the cache is too small to keep the candidate's
    // row from the search.
    if (!rowP->filled && !rowQ->filled) fillWaitingRows(view.cache);
    const double lmbda = view.lmbda;
    const ActiveArrays arrays = activeArrays(state);
    const double gp = arrays.g[arrays.index[pPos]];
    const double gq = arrays.g[arrays.index[qPos]];

    const double d = gp - gq;
    const double eta = view.stepCurvature(p, q, view.diagonal(view.sample(p)), view.diagonal(view.sample(q)),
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
