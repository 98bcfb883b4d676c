// The steps of the SMO loop for any problem view: selection scans, the pair search and the pair step.
#pragma once

#include <cstdint>

#include "cache/kernel_cache.hpp"
#include "smo/active_passes.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"
#include "smo/solver_state.hpp"

namespace tandil {
namespace smo {

// The passes over active positions [begin, end), each built for baseline
// x86-64 and for AVX2 and picked at load time; a kind's file builds them
// for its view (TANDIL_PIN_PASSES in smo/pinned_passes.hpp).
template <typename View>
ExtremeTracker scanPass(const View& view, SolverState& state, double x, std::int64_t begin, std::int64_t end);
template <typename View>
ExtremeTracker kaAndScanPass(const View& view, SolverState& state, KaPass update, std::int64_t begin,
                             std::int64_t end);
template <typename View>
void kaPass(const View& view, SolverState& state, KaPass update, std::int64_t begin, std::int64_t end);
template <typename View>
PartnerBests searchPass(const View& view, const PairSearch& search, const SolverState& state, std::int64_t begin,
                        std::int64_t end);

inline std::int64_t activeCount(const SolverState& state) { return static_cast<std::int64_t>(state.activeSet.size()); }

// Refreshes g over the active set; x filters the candidates by side (0:
// all). The ranges' extremes combine by the scan's own rule, so the first
// position still wins ties.
template <typename View>
Extremes scan(const View& view, SolverState& state, double x) {
    return extremesOf(combineChunks<ExtremeTracker>(
        view.pool, view.cache, activeCount(state),
        [&](std::int64_t begin, std::int64_t end) { return scanPass(view, state, x, begin, end); }, laterExtremes));
}

// Working pair: with the i-candidate fixed, the rising partner of largest
// gain (kind A); with the j-candidate fixed, the falling partner of largest
// gain (kind B). Only positive gains count, the first position wins ties, and
// a tie between the kinds goes to kind B. The rows of i and j are fetched in
// that order (a miss may leave its row to the search to fill); the
// partner's own diagonal is taken as 1, the Gaussian kernel's value at
// coincident points.
template <typename View>
PairPositions choosePair(const View& view, std::int64_t iPos, std::int64_t jPos, const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const RowPair rows = getRowPair(view.cache, view.sample(i), view.sample(j));
    const double twoLambdaS = 2.0 * view.lmbda * view.smoothingParam;
    const ReadOnlyArrays arrays = activeArrays(state);
    const PairSearch search{rows.first->data.data(),
                            rows.second->data.data(),
                            arrays.g[arrays.index[iPos]],
                            arrays.g[arrays.index[jPos]],
                            arrays.dDn[arrays.index[iPos]],
                            arrays.dUp[arrays.index[jPos]],
                            x,
                            view.candidateDiagonal(view.diagonal(view.sample(i))),
                            view.candidateDiagonal(view.diagonal(view.sample(j))),
                            view.candidateTerm(i, twoLambdaS),
                            view.candidateTerm(j, twoLambdaS),
                            twoLambdaS};
    const PartnerBests best = combineChunks<PartnerBests>(
        view.pool, view.cache, activeCount(state),
        [&](std::int64_t begin, std::int64_t end) { return searchPass(view, search, state, begin, end); },
        laterPartners);
    if (best.kindA.value > best.kindB.value) return PairPositions{iPos, best.kindA.pos};
    return PairPositions{best.kindB.pos, jPos};
}

// The pair step and its ka pass.
template <typename View>
void updatePair(const View& view, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const PendingKa pending = movePair(view, pPos, qPos, state);
    const KaPass update{pending.scale, pending.rowP->data.data(), pending.rowQ->data.data()};
    forEachChunk(view.pool, view.cache, activeCount(state),
                 [&](std::int64_t begin, std::int64_t end) { kaPass(view, state, update, begin, end); });
}

// updatePair, then, unless asum sits on the limit (where the next selection
// scans each side apart), the next unfiltered scan in the same pass as the
// ka update, into next; returns whether it scanned. The same bits as the
// two passes.
template <typename View>
bool updatePairAndScan(const View& view, std::int64_t pPos, std::int64_t qPos, SolverState& state, Extremes& next) {
    const PendingKa pending = movePair(view, pPos, qPos, state);
    const KaPass update{pending.scale, pending.rowP->data.data(), pending.rowQ->data.data()};
    if (state.asum == view.maxAsum) {
        forEachChunk(view.pool, view.cache, activeCount(state),
                     [&](std::int64_t begin, std::int64_t end) { kaPass(view, state, update, begin, end); });
        return false;
    }
    next = extremesOf(combineChunks<ExtremeTracker>(
        view.pool, view.cache, activeCount(state),
        [&](std::int64_t begin, std::int64_t end) { return kaAndScanPass(view, state, update, begin, end); },
        laterExtremes));
    return true;
}

}  // namespace smo
}  // namespace tandil
