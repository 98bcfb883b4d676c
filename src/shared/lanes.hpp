// Four-lane double vectors for the solvers' linear passes, one lane per active position.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tandil {

// GCC vector extensions: element-wise IEEE operations, so a lane computes
// exactly what the scalar code would. Compiled as AVX2 or as pairs of SSE2
// registers, depending on the function they are inlined into.
constexpr std::int64_t kLaneCount = 4;
using Lanes = double __attribute__((vector_size(kLaneCount * sizeof(double))));
using LaneMask = std::int64_t __attribute__((vector_size(kLaneCount * sizeof(std::int64_t))));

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

// How far ahead of the pair search a row is prefetched. Of the five arrays
// the search streams, its two rows are the ones most likely to come from
// beyond the last-level cache, and the hardware prefetcher alone falls
// behind on them: each block asks for the row's values this far ahead. The
// address is formed as an integer, since it may lie past the row's end,
// where a prefetch is harmless.
constexpr std::uintptr_t kRowPrefetchBytes = 1024;

__attribute__((always_inline)) inline void prefetchAhead(const double* values) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(values) + kRowPrefetchBytes));
}

__attribute__((always_inline)) inline Lanes gatherLanes(const double* values, const std::int64_t* index) {
    return Lanes{values[index[0]], values[index[1]], values[index[2]], values[index[3]]};
}

__attribute__((always_inline)) inline void scatterLanes(double* values, const std::int64_t* index, Lanes lanes) {
    for (std::int64_t l = 0; l < kLaneCount; ++l) values[index[l]] = lanes[l];
}

// Four active positions and their variables. The active set ascends, so the
// four are consecutive variables exactly when the last is three past the
// first: then they are read and written straight from memory, otherwise one
// by one. A full or nearly full active set is almost all consecutive blocks;
// passes branch once per block (forEachBlock) and each access is then fixed.
__attribute__((always_inline)) inline bool consecutive(const std::int64_t* index) {
    return index[kLaneCount - 1] - index[0] == kLaneCount - 1;
}

// The variables of a block: `first` and the three after it when consecutive,
// else the four listed at `index`. A pass over a set that is one run never
// reads the set.
struct VariableBlock {
    const std::int64_t* index;
    std::int64_t first;
};

template <bool Consecutive>
__attribute__((always_inline)) inline Lanes loadBlock(const double* values, VariableBlock block) {
    if (Consecutive) return loadLanes(values + block.first);
    return gatherLanes(values, block.index);
}

template <bool Consecutive>
__attribute__((always_inline)) inline void storeBlock(double* values, VariableBlock block, Lanes lanes) {
    if (Consecutive) {
        storeLanes(values + block.first, lanes);
    } else {
        scatterLanes(values, block.index, lanes);
    }
}

using ConsecutiveBlock = std::true_type;
using ScatteredBlock = std::false_type;

// Calls body(kind, pos, block) for every whole block of four active
// positions, kind being ConsecutiveBlock or ScatteredBlock; returns the first
// position left over for the scalar tail.
template <typename Body>
__attribute__((always_inline)) inline std::int64_t forEachBlock(const std::int64_t* active, std::int64_t positions,
                                                                Body body) {
    std::int64_t pos = 0;
    if (positions > 0 && active[positions - 1] - active[0] == positions - 1) {
        // The whole active set is one run (the full range, typically).
        const std::int64_t first = active[0];
        for (; pos + kLaneCount <= positions; pos += kLaneCount) {
            body(ConsecutiveBlock{}, pos, VariableBlock{active + pos, first + pos});
        }
        return pos;
    }
    for (; pos + kLaneCount <= positions; pos += kLaneCount) {
        const VariableBlock block{active + pos, active[pos]};
        if (consecutive(block.index)) {
            body(ConsecutiveBlock{}, pos, block);
        } else {
            body(ScatteredBlock{}, pos, block);
        }
    }
    return pos;
}

__attribute__((always_inline)) inline Lanes selectLanes(LaneMask mask, Lanes whenTrue, Lanes whenFalse) { return mask ? whenTrue : whenFalse; }

// The two halves are folded first: one vector or and two moves to integer
// registers, where four moves would be needed lane by lane.
__attribute__((always_inline)) inline bool anyLane(LaneMask mask) {
    using HalfMask = std::int64_t __attribute__((vector_size(kLaneCount / 2 * sizeof(std::int64_t))));
    const HalfMask folded = __builtin_shufflevector(mask, mask, 0, 1) | __builtin_shufflevector(mask, mask, 2, 3);
    return (folded[0] | folded[1]) != 0;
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
