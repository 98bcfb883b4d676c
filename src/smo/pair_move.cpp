// The ka update of a pair step, four active positions at a time.
#include "smo/pair_move.hpp"

#include "shared/lanes.hpp"

namespace tandil {

TANDIL_LANE_PASS
void updateKa(SolverState& state, double scale, const double* kp, const double* kq) {
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    double* const ka = state.ka.data();
    std::int64_t pos = forEachBlock(active, positions, [&](auto kind, std::int64_t first, VariableBlock block) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        storeBlock<direct>(ka, block, loadBlock<direct>(ka, block) + scale * (loadLanes(kq + first) - loadLanes(kp + first)));
    });
    for (; pos < positions; ++pos) ka[active[pos]] += scale * (kq[pos] - kp[pos]);
}

}  // namespace tandil
