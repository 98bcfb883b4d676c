// The ka update of a pair step, four active positions at a time.
#include "smo/pair_move.hpp"

#include "shared/lanes.hpp"
#include "smo/active_arrays.hpp"
#include "smo/position_split.hpp"

namespace tandil {
namespace {

// The update over the active positions [begin, end).
TANDIL_LANE_PASS
void updateKaRange(SolverState& state, double scale, const double* kp, const double* kq, std::int64_t begin,
                   std::int64_t end) {
    // Over the state as it is kept: a classification row is laid out by
    // position, whatever the arrays' index.
    const smo::ActiveArrays arrays = smo::activeArrays(state);
    const std::int64_t* active = arrays.index;
    double* const ka = arrays.ka;
    std::int64_t pos = begin + forEachBlock(active + begin, end - begin, [&](auto kind, std::int64_t offset, VariableBlock block) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        const std::int64_t first = begin + offset;
        storeBlock<direct>(ka, block, loadBlock<direct>(ka, block) + scale * (loadLanes(kq + first) - loadLanes(kp + first)));
    });
    for (; pos < end; ++pos) ka[active[pos]] += scale * (kq[pos] - kp[pos]);
}

}  // namespace

void updateKa(GaussianKernel& kernel, SolverState& state, double scale, const double* kp, const double* kq) {
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    smo::forEachChunk(kernel, positions, [&](std::int64_t begin, std::int64_t end) {
        updateKaRange(state, scale, kp, kq, begin, end);
    });
}

}  // namespace tandil
