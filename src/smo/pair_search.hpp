// The second-order pair search of both solvers, written once over a problem's variable view.
#pragma once

#include <cstdint>

#include "shared/lanes.hpp"
#include "smo/gain_bound.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

// The working pair of a step, as active positions.
struct PairPositions {
    std::int64_t pPos = -1;  // falling
    std::int64_t qPos = -1;  // rising
};

namespace smo {

// What a search over the partners of the two candidates i and j holds fixed.
struct PairSearch {
    const double* ki;  // the candidates' rows over the active layout, read through the view
    const double* kj;
    double gi;          // the candidates' gradients and rooms
    double gj;
    double dDnI;
    double dUpJ;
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

// The best partner of each kind over some positions: gain and position,
// {0, -1} when none has a positive gain.
struct PartnerBests {
    ScalarBest kindA{0.0, -1};
    ScalarBest kindB{0.0, -1};
};

// Folds the bests of later positions into those of earlier ones: only a
// strictly larger gain replaces, so the first position keeps a tie.
inline PartnerBests laterPartners(PartnerBests earlier, const PartnerBests& later) {
    if (later.kindA.value > earlier.kindA.value) earlier.kindA = later.kindA;
    if (later.kindB.value > earlier.kindB.value) earlier.kindB = later.kindB;
    return earlier;
}

// Kind A: the i-candidate falls and partner k rises; kind B: k falls and the
// j-candidate rises. Without a side filter (x = 0) every variable is
// admitted, and the sides need not be read at all. Over the active
// positions [begin, end) only; the gain bar starts afresh there, which keeps
// the pruning exact within the range.
template <bool Smoothing, bool Filtered, typename View>
__attribute__((always_inline)) inline PartnerBests searchPartners(const View& view, const PairSearch& search,
                                                                  const ReadOnlyArrays& arrays, std::int64_t begin,
                                                                  std::int64_t end) {
    using Choice = typename View::Choice;
    const std::int64_t* active = arrays.index;
    const double lmbda = view.lmbda;
    const double regParam = view.regParam;
    const double halfOverLambda = 0.5 / lmbda;
    const double* const g = arrays.g;
    const double* const dUp = arrays.dUp;
    const double* const dDn = arrays.dDn;
    const double gi = search.gi;
    const double gj = search.gj;
    const double dDnI = search.dDnI;
    const double dUpJ = search.dUpJ;
    // Broadcast once: inside the blocks each would cost a shuffle pair.
    const Lanes giLanes = broadcast(gi);
    const Lanes gjLanes = broadcast(gj);
    const Lanes dDnILanes = broadcast(dDnI);
    const Lanes dUpJLanes = broadcast(dUpJ);
    LaneBest kindA{broadcast(0.0)};
    LaneBest kindB{broadcast(0.0)};
    GainBar barA = startBar(lmbda);
    GainBar barB = startBar(lmbda);
    std::int64_t pos = begin + view.forEachBlock(active + begin, end - begin, [&](auto kind, std::int64_t offset, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        const std::int64_t first = begin + offset;
        prefetchAhead(view.template rowBlock<direct>(search.ki, first, k));
        prefetchAhead(view.template rowBlock<direct>(search.kj, first, k));
        LaneMask admitted = ~LaneMask{};
        if (Filtered) admitted = !(search.x * view.template sides<direct>(k) < 0.0);
        const Lanes gk = loadBlock<direct>(g, k);
        const Lanes up = loadBlock<direct>(dUp, k);
        const Lanes down = loadBlock<direct>(dDn, k);
        const Lanes dA = giLanes - gk;
        const Lanes dB = gk - gjLanes;
        LaneMask partnerA = admitted & (up > 0.0) & (dA > 0.0);
        LaneMask partnerB = admitted & (down > 0.0) & (dB > 0.0);
        // In a solve the gain bounds pass over nearly every block. A first
        // test on the partners alone, before the curvatures, costs more than
        // the work it saves, its outcome varying from block to block; only a
        // block whose rows are gathered lane by lane saves enough.
        if (!view.template rowReadsStraight<direct>(k) && !anyLane(partnerA | partnerB)) return;
        const Lanes w = view.template weights<direct>(k);
        const Lanes etaA = view.template partnerCurvature<Smoothing>(search.diagonalI, view.template rowLanes<direct>(search.ki, first, k),
                                                                     search.candidateI, search.twoLambdaS, w);
        const Lanes etaB = view.template partnerCurvature<Smoothing>(search.diagonalJ, view.template rowLanes<direct>(search.kj, first, k),
                                                                     search.candidateJ, search.twoLambdaS, w);
        const Lanes roomA = view.room(dDnILanes, up);
        const Lanes roomB = view.room(down, dUpJLanes);
        partnerA &= ~gainCannotBeat(barA, dA, etaA, roomA);
        partnerB &= ~gainCannotBeat(barB, dB, etaB, roomB);
        if (!anyLane(partnerA | partnerB)) return;
        // A variable at a bound can only move one way, so most lanes are
        // partners of one kind only: one division serves both kinds, and
        // lanes that are partners of both get their second quotient apart.
        const Lanes quotient = selectLanes(partnerA, dA, dB) * lmbda /
                               selectLanes(partnerA, Choice::floored(etaA, regParam), Choice::floored(etaB, regParam));
        const Lanes quotientB = anyLane(partnerA & partnerB) ? dB * lmbda / Choice::floored(etaB, regParam) : quotient;
        // Formed only for the few blocks weighed: a running vector of
        // positions would hold one more register across every block.
        const Lanes at = lanePositions(first);
        const Lanes gainA = stepGain(Choice::smaller(roomA, quotient), dA, etaA, halfOverLambda);
        takeAndRaise(kindA, barA, partnerA & (gainA > kindA.value), gainA, at);
        const Lanes gainB = stepGain(Choice::smaller(roomB, quotientB), dB, etaB, halfOverLambda);
        takeAndRaise(kindB, barB, partnerB & (gainB > kindB.value), gainB, at);
    });
    ScalarBest bestA = reduceLanes(kindA, {0.0, -1}, true);
    ScalarBest bestB = reduceLanes(kindB, {0.0, -1}, true);
    for (; pos < end; ++pos) {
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
    return PartnerBests{bestA, bestB};
}

// The search over [begin, end) in the build for the smoothing and the
// filter, over the state as it is kept.
template <typename View>
__attribute__((always_inline)) inline PartnerBests searchRange(const View& view, const PairSearch& search,
                                                               const SolverState& state, std::int64_t begin,
                                                               std::int64_t end) {
    const bool filtered = search.x != 0.0;
    return onActiveState(view, state, [&](const auto& passView, const ReadOnlyArrays& arrays) __attribute__((always_inline)) {
        if (search.twoLambdaS == 0.0) {
            return filtered ? searchPartners<false, true>(passView, search, arrays, begin, end)
                            : searchPartners<false, false>(passView, search, arrays, begin, end);
        }
        return filtered ? searchPartners<true, true>(passView, search, arrays, begin, end)
                        : searchPartners<true, false>(passView, search, arrays, begin, end);
    });
}

}  // namespace smo
}  // namespace tandil
