// The second-order pair search of both solvers, written once over a problem's variable view.
#pragma once

#include <cstdint>

#include "kernel/kernel_cache.hpp"
#include "shared/lanes.hpp"
#include "shared/solver_state.hpp"
#include "smo/gain_bound.hpp"
#include "smo/step_records.hpp"

namespace tandil {
namespace smo {

// What a search over the partners of the two candidates i and j holds fixed.
struct PairSearch {
    const double* ki;  // the candidates' rows over the active layout, read through the view
    const double* kj;
    std::int64_t i;
    std::int64_t j;
    double x;           // side filter
    double diagonalI;   // the view's candidate terms of the curvature
    double diagonalJ;
    double candidateI;
    double candidateJ;
    double twoLambdaS;  // 2 lmbda s: the partner's smoothing term is this over its weight
};

// The gain of a step t along a direction of slope d and curvature eta:
// t (d - (0.5 / lmbda) eta t), with halfOverLambda divided once per search.
template <typename Value>
__attribute__((always_inline)) inline Value stepGain(Value t, Value d, Value eta, double halfOverLambda) {
    return t * (d - halfOverLambda * eta * t);
}

// The step length: the smaller of the room and d lmbda over the floored curvature.
template <typename View, typename Value>
__attribute__((always_inline)) inline Value stepLength(const View& view, Value dDnP, Value dUpQ, Value d, Value eta) {
    using Choice = typename View::Choice;
    return Choice::smaller(view.room(dDnP, dUpQ), d * view.lmbda / Choice::floored(eta, view.regParam));
}

// Kind A: the i-candidate falls and partner k rises; kind B: k falls and the
// j-candidate rises. Without a side filter (x = 0) every variable is
// admitted, and the sides need not be read at all.
template <bool Smoothing, bool Filtered, typename View>
__attribute__((always_inline)) inline PairPositions searchPair(const View& view, const PairSearch& search,
                                                              const SolverState& state, std::int64_t iPos,
                                                              std::int64_t jPos) {
    using Choice = typename View::Choice;
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    const double lmbda = view.lmbda;
    const double regParam = view.regParam;
    const double halfOverLambda = 0.5 / lmbda;
    const double* const g = state.g.data();
    const double* const dUp = state.dUp.data();
    const double* const dDn = state.dDn.data();
    const double gi = g[search.i];
    const double gj = g[search.j];
    const double dDnI = dDn[search.i];
    const double dUpJ = dUp[search.j];
    LaneBest kindA{broadcast(0.0)};
    LaneBest kindB{broadcast(0.0)};
    GainBar barA = startBar(lmbda);
    GainBar barB = startBar(lmbda);
    std::int64_t pos = view.forEachBlock(active, positions, [&](auto kind, std::int64_t first, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        LaneMask admitted = ~LaneMask{};
        if (Filtered) admitted = !(search.x * view.template sides<direct>(k) < 0.0);
        const Lanes gk = loadBlock<direct>(g, k);
        const Lanes up = loadBlock<direct>(dUp, k);
        const Lanes down = loadBlock<direct>(dDn, k);
        const Lanes dA = gi - gk;
        const Lanes dB = gk - gj;
        LaneMask partnerA = admitted & (up > 0.0) & (dA > 0.0);
        LaneMask partnerB = admitted & (down > 0.0) & (dB > 0.0);
        if (!anyLane(partnerA | partnerB)) return;
        const Lanes w = view.template weights<direct>(k);
        const Lanes etaA = view.template partnerCurvature<Smoothing>(search.diagonalI, view.template rowLanes<direct>(search.ki, first, k),
                                                                     search.candidateI, search.twoLambdaS, w);
        const Lanes etaB = view.template partnerCurvature<Smoothing>(search.diagonalJ, view.template rowLanes<direct>(search.kj, first, k),
                                                                     search.candidateJ, search.twoLambdaS, w);
        const Lanes roomA = view.room(broadcast(dDnI), up);
        const Lanes roomB = view.room(down, broadcast(dUpJ));
        partnerA &= ~gainCannotBeat(barA, dA, etaA, roomA);
        partnerB &= ~gainCannotBeat(barB, dB, etaB, roomB);
        if (!anyLane(partnerA | partnerB)) return;
        // A variable at a bound can only move one way, so most lanes are
        // partners of one kind only: one division serves both kinds, and
        // lanes that are partners of both get their second quotient apart.
        const Lanes quotient = selectLanes(partnerA, dA, dB) * lmbda /
                               selectLanes(partnerA, Choice::floored(etaA, regParam), Choice::floored(etaB, regParam));
        const Lanes quotientB = anyLane(partnerA & partnerB) ? dB * lmbda / Choice::floored(etaB, regParam) : quotient;
        const Lanes at = lanePositions(first);
        const Lanes gainA = stepGain(Choice::smaller(roomA, quotient), dA, etaA, halfOverLambda);
        takeAndRaise(kindA, barA, partnerA & (gainA > kindA.value), gainA, at);
        const Lanes gainB = stepGain(Choice::smaller(roomB, quotientB), dB, etaB, halfOverLambda);
        takeAndRaise(kindB, barB, partnerB & (gainB > kindB.value), gainB, at);
    });
    ScalarBest bestA = reduceLanes(kindA, {0.0, -1}, true);
    ScalarBest bestB = reduceLanes(kindB, {0.0, -1}, true);
    for (; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        if (Filtered && search.x * view.side(k) < 0.0) continue;
        const double gk = g[k];
        const double w = view.weight(k);
        if (dUp[k] > 0.0 && gi - gk > 0.0) {
            const double d = gi - gk;
            const double eta = view.template partnerCurvature<Smoothing>(search.diagonalI, view.rowValue(search.ki, pos),
                                                                        search.candidateI, search.twoLambdaS, w);
            const double gain = stepGain(stepLength(view, dDnI, dUp[k], d, eta), d, eta, halfOverLambda);
            if (gain > bestA.value) bestA = ScalarBest{gain, pos};
        }
        if (dDn[k] > 0.0 && gk - gj > 0.0) {
            const double d = gk - gj;
            const double eta = view.template partnerCurvature<Smoothing>(search.diagonalJ, view.rowValue(search.kj, pos),
                                                                        search.candidateJ, search.twoLambdaS, w);
            const double gain = stepGain(stepLength(view, dDn[k], dUpJ, d, eta), d, eta, halfOverLambda);
            if (gain > bestB.value) bestB = ScalarBest{gain, pos};
        }
    }
    if (bestA.value > bestB.value) return PairPositions{iPos, bestA.pos};
    return PairPositions{bestB.pos, jPos};
}

// Working pair: with the i-candidate fixed, the rising partner of largest
// gain (kind A); with the j-candidate fixed, the falling partner of largest
// gain (kind B). Only positive gains count, the first position wins ties, and
// a tie between the kinds goes to kind B. The rows of i and j are fetched in
// that order; the partner's own diagonal is taken as 1, the Gaussian
// kernel's value at coincident points.
template <typename View>
__attribute__((always_inline)) inline PairPositions choosePair(const View& view, std::int64_t iPos, std::int64_t jPos,
                                                              const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const RowPair rows = getRowPair(view.cache, view.sample(i), view.sample(j));
    const SharedRow& rowI = rows.first;
    const SharedRow& rowJ = rows.second;
    const double twoLambdaS = 2.0 * view.lmbda * view.smoothingParam;
    const PairSearch search{rowI->data.data(),
                            rowJ->data.data(),
                            i,
                            j,
                            x,
                            view.candidateDiagonal(view.rowValue(rowI->data.data(), iPos)),
                            view.candidateDiagonal(view.rowValue(rowJ->data.data(), jPos)),
                            view.candidateTerm(i, twoLambdaS),
                            view.candidateTerm(j, twoLambdaS),
                            twoLambdaS};
    const bool filtered = x != 0.0;
    if (twoLambdaS == 0.0) {
        return filtered ? searchPair<false, true>(view, search, state, iPos, jPos)
                        : searchPair<false, false>(view, search, state, iPos, jPos);
    }
    return filtered ? searchPair<true, true>(view, search, state, iPos, jPos)
                    : searchPair<true, false>(view, search, state, iPos, jPos);
}

}  // namespace smo
}  // namespace tandil
