// The runner-up candidates of a selection, found without a branch on whether a variable can move.
#include "smo/row_hints.hpp"

#include <cstdint>
#include <limits>

#include "shared/lanes.hpp"

namespace tandil {
namespace smo {

// The extremes first, lane by lane, then the first position holding each,
// where a gradient equal to the extreme is rare enough to branch on.
TANDIL_LANE_PASS
RunnerUps runnerUps(const SolverState& state, const Extremes& chosen) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const ReadOnlyArrays arrays = activeArrays(state);
    const std::int64_t* active = arrays.index;
    const double* g = arrays.g;
    const double* dDn = arrays.dDn;
    const double* dUp = arrays.dUp;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    const auto fallValue = [&](std::int64_t pos) {
        const std::int64_t k = active[pos];
        return dDn[k] > 0.0 && pos != chosen.iPos ? g[k] : -kInfinity;
    };
    const auto riseValue = [&](std::int64_t pos) {
        const std::int64_t k = active[pos];
        return dUp[k] > 0.0 && pos != chosen.jPos ? g[k] : kInfinity;
    };
    const Lanes chosenFall = broadcast(static_cast<double>(chosen.iPos));
    const Lanes chosenRise = broadcast(static_cast<double>(chosen.jPos));
    Lanes largestLanes = broadcast(-kInfinity);
    Lanes smallestLanes = broadcast(kInfinity);
    std::int64_t pos = 0;
    for (; pos + kLaneCount <= positions; pos += kLaneCount) {
        const Lanes gk = gatherLanes(g, active + pos);
        const Lanes at = lanePositions(pos);
        const Lanes fall = selectLanes((gatherLanes(dDn, active + pos) > 0.0) & (at != chosenFall), gk, broadcast(-kInfinity));
        const Lanes rise = selectLanes((gatherLanes(dUp, active + pos) > 0.0) & (at != chosenRise), gk, broadcast(kInfinity));
        largestLanes = selectLanes(fall > largestLanes, fall, largestLanes);
        smallestLanes = selectLanes(rise < smallestLanes, rise, smallestLanes);
    }
    double largest = -kInfinity;
    double smallest = kInfinity;
    for (std::int64_t l = 0; l < kLaneCount; ++l) {
        largest = largestLanes[l] > largest ? largestLanes[l] : largest;
        smallest = smallestLanes[l] < smallest ? smallestLanes[l] : smallest;
    }
    for (; pos < positions; ++pos) {
        largest = fallValue(pos) > largest ? fallValue(pos) : largest;
        smallest = riseValue(pos) < smallest ? riseValue(pos) : smallest;
    }
    RunnerUps found;
    for (std::int64_t pos = 0; pos < positions && largest > -kInfinity; ++pos) {
        if (g[active[pos]] == largest && fallValue(pos) == largest) {
            found.fallPos = pos;
            break;
        }
    }
    for (std::int64_t pos = 0; pos < positions && smallest < kInfinity; ++pos) {
        if (g[active[pos]] == smallest && riseValue(pos) == smallest) {
            found.risePos = pos;
            break;
        }
    }
    return found;
}

}  // namespace smo
}  // namespace tandil
