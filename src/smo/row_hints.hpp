// Hints to the row cache after a selection: the runner-up candidates, whose rows the next steps often fetch.
#pragma once

#include <cstdint>
#include <limits>

#include "kernel/kernel_cache.hpp"
#include "shared/solver_state.hpp"
#include "smo/step_records.hpp"

namespace tandil {
namespace smo {

// The second largest gradient that can fall and the second smallest that
// can rise: after the step moves the chosen pair, they are the likeliest
// next candidates. Only read while the cache computes rows ahead, which it
// does at high dimension, where this pass over the active set costs little
// next to a row.
template <typename Problem>
void hintRunnerUps(const Problem& problem, const SolverState& state, const Extremes& chosen) {
    KernelCache& cache = *problem.k;
    if (!wantsRowHints(cache)) return;
    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    std::int64_t fallPos = -1;
    std::int64_t risePos = -1;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double g = state.g[k];
        if (pos != chosen.iPos && state.dDn[k] > 0.0 && g > largest) {
            largest = g;
            fallPos = pos;
        }
        if (pos != chosen.jPos && state.dUp[k] > 0.0 && g < smallest) {
            smallest = g;
            risePos = pos;
        }
    }
    std::int64_t keys[2];
    int count = 0;
    if (fallPos >= 0) keys[count++] = kernelIndex(problem, state.activeSet[fallPos]);
    if (risePos >= 0) keys[count++] = kernelIndex(problem, state.activeSet[risePos]);
    hintNextRows(cache, keys, count);
}

}  // namespace smo
}  // namespace tandil
