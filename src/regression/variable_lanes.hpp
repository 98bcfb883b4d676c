// Four regression variables at a time: their state, their samples and their sides.
#pragma once

#include <cstdint>
#include <vector>

#include "regression/regression_problem.hpp"
#include "shared/lanes.hpp"

namespace tandil {

// A run [first, last) of active positions. While the active set is the full
// range the variables are the positions themselves and the run stays on one
// side of the tube, so state and samples are read straight from memory;
// otherwise each position goes through the active set.
struct VariableRun {
    std::int64_t first = 0;
    std::int64_t last = 0;
    double side = 0.0;              // direct runs only
    std::int64_t sampleOffset = 0;  // direct runs only: sample = variable - sampleOffset
};

// The runs of the active set: its two halves when it is the full range, one
// indirect run otherwise.
inline int variableRuns(const RegressionProblem& problem, const SolverState& state, VariableRun runs[2]) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    if (positions == 2 * n) {
        runs[0] = VariableRun{0, n, 1.0, 0};
        runs[1] = VariableRun{n, 2 * n, -1.0, n};
        return 2;
    }
    runs[0] = VariableRun{0, positions, 0.0, 0};
    return 1;
}

template <bool Direct>
struct VariableLanes {
    const std::int64_t* active;
    std::int64_t n;
    const VariableRun& run;

    // Variable indices at positions pos .. pos+3, for indirect runs.
    __attribute__((always_inline)) const std::int64_t* variables(std::int64_t pos) const { return active + pos; }

    __attribute__((always_inline)) Lanes state(const double* values, std::int64_t pos) const {
        return loadActive<Direct>(values, active, pos);
    }

    __attribute__((always_inline)) void store(double* values, std::int64_t pos, Lanes lanes) const {
        storeActive<Direct>(values, active, pos, lanes);
    }

    __attribute__((always_inline)) Lanes sample(const double* values, std::int64_t pos) const {
        if (Direct) return loadLanes(values + pos - run.sampleOffset);
        const std::int64_t* k = active + pos;
        const std::int64_t samples[kLaneCount] = {sampleOf(k[0], n), sampleOf(k[1], n), sampleOf(k[2], n),
                                                  sampleOf(k[3], n)};
        return gatherLanes(values, samples);
    }

    __attribute__((always_inline)) Lanes side(std::int64_t pos) const {
        if (Direct) return broadcast(run.side);
        const std::int64_t* k = active + pos;
        return Lanes{k[0] < n ? 1.0 : -1.0, k[1] < n ? 1.0 : -1.0, k[2] < n ? 1.0 : -1.0, k[3] < n ? 1.0 : -1.0};
    }
};

}  // namespace tandil
