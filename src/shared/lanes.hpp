// Four-lane double vectors for the solvers' linear passes, one lane per active position.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace tandil {

// GCC vector extensions: element-wise IEEE operations, so a lane computes
// exactly what the scalar code would. Compiled as AVX2 or as pairs of SSE2
// registers, depending on the function they are inlined into.
using Lanes = double __attribute__((vector_size(32)));
using LaneMask = std::int64_t __attribute__((vector_size(32)));

constexpr std::int64_t kLaneCount = 4;

// Passes built twice: the baseline x86-64 build and an AVX2 build, picked at
// load time. Neither contracts multiply and add. A build may define the macro
// empty to get the baseline build alone, which the tests use to check that
// both builds give the same bits.
#ifndef TANDIL_LANE_PASS
#define TANDIL_LANE_PASS __attribute__((target_clones("avx2", "default")))
#endif

__attribute__((always_inline)) inline Lanes broadcast(double value) { return Lanes{value, value, value, value}; }

__attribute__((always_inline)) inline Lanes loadLanes(const double* values) {
    Lanes lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

__attribute__((always_inline)) inline void storeLanes(double* values, Lanes lanes) { std::memcpy(values, &lanes, sizeof lanes); }

__attribute__((always_inline)) inline Lanes gatherLanes(const double* values, const std::int64_t* index) {
    return Lanes{values[index[0]], values[index[1]], values[index[2]], values[index[3]]};
}

__attribute__((always_inline)) inline void scatterLanes(double* values, const std::int64_t* index, Lanes lanes) {
    for (std::int64_t l = 0; l < kLaneCount; ++l) values[index[l]] = lanes[l];
}

// Access to the four variables at active positions pos .. pos+3: straight
// from memory while the active set is the full range, by index otherwise.
template <bool FullRange>
__attribute__((always_inline)) inline Lanes loadActive(const double* values, const std::int64_t* active, std::int64_t pos) {
    if (FullRange) return loadLanes(values + pos);
    return gatherLanes(values, active + pos);
}

template <bool FullRange>
__attribute__((always_inline)) inline void storeActive(double* values, const std::int64_t* active, std::int64_t pos,
                                                       Lanes lanes) {
    if (FullRange) {
        storeLanes(values + pos, lanes);
    } else {
        scatterLanes(values, active + pos, lanes);
    }
}

__attribute__((always_inline)) inline Lanes selectLanes(LaneMask mask, Lanes whenTrue, Lanes whenFalse) { return mask ? whenTrue : whenFalse; }

__attribute__((always_inline)) inline bool anyLane(LaneMask mask) {
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

__attribute__((always_inline)) inline Lanes lanePositions(std::int64_t first) {
    const double base = static_cast<double>(first);
    return Lanes{base, base + 1.0, base + 2.0, base + 3.0};
}

// Per-lane running best with its position: a lane takes a value only when it
// beats the lane's best strictly, so each lane keeps its first best position.
struct LaneBest {
    Lanes value;
    Lanes pos = Lanes{-1.0, -1.0, -1.0, -1.0};
};

__attribute__((always_inline)) inline void takeWhere(LaneBest& best, LaneMask mask, Lanes value, Lanes pos) {
    best.value = selectLanes(mask, value, best.value);
    best.pos = selectLanes(mask, pos, best.pos);
}

// Folds the lanes into the scalar rule's running result: a lane wins when it
// is strictly better, or equal at an earlier position, so with a start that
// comes from earlier positions (or holds none) the outcome is the scalar
// rule's: the extreme value at its first position. `larger` chooses maximum
// or minimum.
struct ScalarBest {
    double value;
    std::int64_t pos;
};

__attribute__((always_inline)) inline ScalarBest reduceLanes(const LaneBest& best, ScalarBest start, bool larger) {
    ScalarBest result = start;
    for (std::int64_t l = 0; l < kLaneCount; ++l) {
        const std::int64_t pos = static_cast<std::int64_t>(best.pos[l]);
        if (pos < 0) continue;
        const double value = best.value[l];
        const bool better = larger ? value > result.value : value < result.value;
        if (better || (value == result.value && result.pos >= 0 && pos < result.pos)) result = ScalarBest{value, pos};
    }
    return result;
}

}  // namespace tandil
