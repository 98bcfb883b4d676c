// The passes of smo_passes.hpp built for a view, each for baseline x86-64 and AVX2: included by each kind's file alone.
#pragma once

#include "shared/lanes.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"
#include "smo/smo_passes.hpp"

namespace tandil {
namespace smo {

// Each pass works on its own copy of the view, which the compiler then
// keeps in registers across the pass's stores.

template <typename View>
TANDIL_LANE_PASS ExtremeTracker scanPass(const View& view, SolverState& state, double x, std::int64_t begin,
                                         std::int64_t end) {
    const View local = view;
    return scanRange(local, state, x, begin, end);
}

template <typename View>
TANDIL_LANE_PASS ExtremeTracker kaAndScanPass(const View& view, SolverState& state, KaPass update,
                                              std::int64_t begin, std::int64_t end) {
    const View local = view;
    return updateKaAndScanRange(local, state, update, begin, end);
}

template <typename View>
TANDIL_LANE_PASS void kaPass(const View& view, SolverState& state, KaPass update, std::int64_t begin,
                             std::int64_t end) {
    const View local = view;
    updateKaRange(local, state, update, begin, end);
}

template <typename View>
TANDIL_LANE_PASS PartnerBests searchPass(const View& view, const PairSearch& search, const SolverState& state,
                                         std::int64_t begin, std::int64_t end) {
    const View local = view;
    return searchRange(local, search, state, begin, end);
}

}  // namespace smo
}  // namespace tandil

// Builds the four passes for View, in namespace tandil.
#define TANDIL_PIN_PASSES(View)                                                                                  \
    template ExtremeTracker smo::scanPass<View>(const View&, SolverState&, double, std::int64_t, std::int64_t);  \
    template ExtremeTracker smo::kaAndScanPass<View>(const View&, SolverState&, KaPass, std::int64_t,            \
                                                     std::int64_t);                                             \
    template void smo::kaPass<View>(const View&, SolverState&, KaPass, std::int64_t, std::int64_t);              \
    template smo::PartnerBests smo::searchPass<View>(const View&, const smo::PairSearch&, const SolverState&,         \
                                                std::int64_t, std::int64_t)
