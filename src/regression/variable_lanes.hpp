// Four regression variables at a time: their samples and their sides.
#pragma once

#include <cstdint>

#include "regression/regression_problem.hpp"
#include "shared/lanes.hpp"

namespace tandil {

// Four consecutive variables on one side of the tube belong to four
// consecutive samples, read straight from memory; any other block goes
// variable by variable.
__attribute__((always_inline)) inline bool oneSide(const std::int64_t* k, std::int64_t n) {
    return k[0] >= n || k[kLaneCount - 1] < n;
}

template <bool Direct>
__attribute__((always_inline)) inline Lanes loadSamples(const double* values, VariableBlock block, std::int64_t n) {
    if (Direct) return loadLanes(values + sampleOf(block.first, n));
    const std::int64_t* k = block.index;
    const std::int64_t samples[kLaneCount] = {sampleOf(k[0], n), sampleOf(k[1], n), sampleOf(k[2], n),
                                              sampleOf(k[3], n)};
    return gatherLanes(values, samples);
}

template <bool Direct>
__attribute__((always_inline)) inline Lanes sides(VariableBlock block, std::int64_t n) {
    if (Direct) return broadcast(block.first < n ? 1.0 : -1.0);
    const std::int64_t* k = block.index;
    return Lanes{k[0] < n ? 1.0 : -1.0, k[1] < n ? 1.0 : -1.0, k[2] < n ? 1.0 : -1.0, k[3] < n ? 1.0 : -1.0};
}

// forEachBlock for regression variables: a block is direct when its
// variables are consecutive and on one side.
template <typename Body>
__attribute__((always_inline)) inline std::int64_t forEachVariableBlock(const std::int64_t* active,
                                                                        std::int64_t positions, std::int64_t n,
                                                                        Body body) {
    std::int64_t pos = 0;
    if (positions > 0 && active[positions - 1] - active[0] == positions - 1) {
        // The whole active set is one run (the full range, typically): only
        // a block across the two sides is scattered, and the run's first
        // variable tells which one that is, so the set itself is not read.
        const std::int64_t first = active[0];
        for (; pos + kLaneCount <= positions; pos += kLaneCount) {
            const VariableBlock block{active + pos, first + pos};
            if (block.first < n && block.first + kLaneCount > n) {
                body(ScatteredBlock{}, pos, block);
            } else {
                body(ConsecutiveBlock{}, pos, block);
            }
        }
        return pos;
    }
    for (; pos + kLaneCount <= positions; pos += kLaneCount) {
        const VariableBlock block{active + pos, active[pos]};
        if (consecutive(block.index) && oneSide(block.index, n)) {
            body(ConsecutiveBlock{}, pos, block);
        } else {
            body(ScatteredBlock{}, pos, block);
        }
    }
    return pos;
}

}  // namespace tandil
