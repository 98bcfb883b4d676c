// The SMO solve loop shared by classification and regression.
//
// A problem type plugs in through free functions found by overload:
//   variableCount(problem)                      number of variables (n or 2n)
//   initialiseBoxes(problem, state)             dUp and dDn of the start state
//   variableSide(problem, k)                    +1 or -1: class, or side of the tube
//   kernelIndex(problem, k)                     data row of variable k
//   scanCandidates(problem, state, x)           Extremes, refreshing g over the active set
//   choosePair(problem, iPos, jPos, state, x)   PairPositions
//   takePairStep(problem, pPos, qPos, state)    applies the step
//   takePairStepAndScan(problem, pPos, qPos, state, next)
//                                               applies the step and, unless asum
//                                               sits on the limit, runs the next
//                                               unfiltered scan in its ka pass;
//                                               returns whether it did
//   objectives(problem, state)                  Objectives, storing the gap
// and reads the fields k, lmbda and maxAsum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "classification/classification_problem.hpp"
#include "report/output.hpp"
#include "report/progress_table.hpp"
#include "shared/cpu_clock.hpp"

namespace tandil {

struct SmoControls {
    bool logObjective = false;
    std::int64_t verbose = 0;
    std::int64_t maxSteps = 0;
    std::int64_t shrinkingPeriod = 0;
    std::int64_t callbackPeriod = 0;
    double tol = 0.0;
    double timeLimit = 0.0;
    const ProgressCallback* callback = nullptr;
};

namespace smo {

constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;

inline bool isMultiple(std::int64_t step, std::int64_t period) { return period > 0 && step % period == 0; }

template <typename Problem>
SolverState startState(const Problem& problem) {
    const std::int64_t count = variableCount(problem);
    SolverState state;
    state.a.assign(count, 0.0);
    state.g.assign(count, 0.0);
    state.ka.assign(count, 0.0);
    state.dUp.assign(count, 0.0);
    state.dDn.assign(count, 0.0);
    initialiseBoxes(problem, state);
    state.activeSet.resize(count);
    std::iota(state.activeSet.begin(), state.activeSet.end(), std::int64_t{0});
    return state;
}

// The offset and violation of a joint (unfiltered) scan.
inline Extremes adoptJoint(SolverState& state, const Extremes& joint) {
    state.b = -kHalf * joint.sum;
    state.violation = joint.violation;
    return joint;
}

// Joint selection while the maxAsum limit is not active; per-group selection,
// which also sets the group offset c, while asum sits exactly on the limit.
template <typename Problem>
Extremes select(const Problem& problem, SolverState& state) {
    if (state.asum != problem.maxAsum) return adoptJoint(state, scanCandidates(problem, state, 0.0));
    const Extremes positive = scanCandidates(problem, state, 1.0);
    const Extremes negative = scanCandidates(problem, state, -1.0);
    state.b = -kQuarter * (positive.sum + negative.sum);
    state.c = kQuarter * (negative.sum - positive.sum);
    const Extremes& chosen = positive.violation > negative.violation ? positive : negative;
    state.violation = chosen.violation;
    return chosen;
}

// Drops the variables that sit at a bound, want to move past it, and whose
// residual g + b + side * c squared exceeds the last violation.
template <typename Problem>
void shrink(const Problem& problem, SolverState& state, std::vector<std::int64_t>& kernelIndices) {
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double t = state.g[k] + state.b + variableSide(problem, k) * state.c;
        const bool pinned = (state.dUp[k] == 0.0 && t < 0.0) || (state.dDn[k] == 0.0 && t > 0.0);
        if (t * t > state.violation && pinned) continue;
        state.activeSet[kept++] = k;
    }
    state.activeSet.resize(kept);
    kernelIndices.resize(kept);
    for (std::size_t pos = 0; pos < kept; ++pos) kernelIndices[pos] = kernelIndex(problem, state.activeSet[pos]);
    shrinkActiveSet(*problem.k, kernelIndices);
}

// Back to the full set: ka is rebuilt from one full-length row per nonzero
// coefficient, in coefficient order; rows are fetched in batches so that
// misses share passes over the data. g catches up at the next selection.
template <typename Problem>
void restore(const Problem& problem, SolverState& state, std::vector<std::int64_t>& kernelIndices) {
    const std::int64_t count = variableCount(problem);
    kernelIndices.resize(count);
    for (std::int64_t k = 0; k < count; ++k) kernelIndices[k] = kernelIndex(problem, k);
    resetActiveSet(*problem.k, kernelIndices);
    std::fill(state.ka.begin(), state.ka.end(), 0.0);
    const auto addRow = [&](std::int64_t l, const SharedRow& row) {
        const double scale = state.a[l] / problem.lmbda;
        const double* values = row->data.data();
        for (std::int64_t m = 0; m < count; ++m) state.ka[m] += scale * values[m];
    };
    const auto nextNonzero = [&](std::int64_t from) {
        while (from < count && state.a[from] == 0.0) ++from;
        return from;
    };
    std::int64_t coefficient[kMaxRowsPerPass];
    std::int64_t keys[kMaxRowsPerPass];
    SharedRow rows[kMaxRowsPerPass];
    for (std::int64_t l = nextNonzero(0); l < count;) {
        std::int64_t batch = 0;
        for (; l < count && batch < kMaxRowsPerPass; l = nextNonzero(l + 1)) {
            coefficient[batch] = l;
            keys[batch++] = kernelIndex(problem, l);
        }
        getRowBatch(*problem.k, keys, batch, rows);
        for (std::int64_t b = 0; b < batch; ++b) {
            addRow(coefficient[b], rows[b]);
            rows[b].reset();
        }
    }
    state.activeSet.resize(count);
    std::iota(state.activeSet.begin(), state.activeSet.end(), std::int64_t{0});
}

template <typename Problem>
void printRow(const Problem& problem, SolverState& state, const SmoControls& controls, std::int64_t step,
              double startTime) {
    ProgressRow row;
    row.step = step;
    row.time = threadCpuSeconds() - startTime;
    row.violation = state.violation;
    if (controls.logObjective) {
        const Objectives found = objectives(problem, state);
        row.primal = found.primal;
        row.dual = -found.dual;
        row.gap = state.gap;
    }
    row.dualEstimate = state.value;
    row.asum = state.asum;
    row.active = static_cast<std::int64_t>(state.activeSet.size());
    row.size = variableCount(problem);
    writeLine(progressRowText(row, controls.logObjective));
}

inline void copyState(const SolverState& state, SolveResult& result) {
    result.violation = state.violation;
    result.a = state.a;
    result.b = state.b;
    result.c = state.c;
    result.value = state.value;
}

}  // namespace smo

// Steps until the violation meets the tolerance on the full set, or a limit
// or the callback stops the run. See each problem's pair step for the moves.
template <typename Problem>
void runSmo(const Problem& problem, const SmoControls& controls, SolveResult& result) {
    result = SolveResult{};
    const double startTime = threadCpuSeconds();
    SolverState state = smo::startState(problem);
    const std::int64_t count = variableCount(problem);
    std::vector<std::int64_t> kernelIndices;
    if (controls.verbose > 0) writeLine(progressHeader(controls.logObjective));

    // With a period of 1 the step after a restore would shrink on the stale
    // gradients the restore left and drop the same variables again, forever;
    // that one step selects over the full set first.
    bool restoredLastStep = false;
    // The last pair step ran this step's joint scan in its ka pass, which it
    // does only when no shrink comes in between: a shrink reads the gradient
    // of the scan before the step.
    bool scannedAhead = false;
    Extremes ahead;
    for (std::int64_t s = 1;; ++s) {
        if (s > controls.maxSteps) {
            result.steps = controls.maxSteps;
            break;
        }
        const double elapsed = threadCpuSeconds() - startTime;
        if (controls.timeLimit > 0.0 && elapsed > controls.timeLimit) {
            if (controls.verbose > 0) writeLine("time limit reached");
            result.steps = s;
            break;
        }
        if (controls.callback != nullptr && isPresent(*controls.callback) && smo::isMultiple(s, controls.callbackPeriod)) {
            result.time = elapsed;
            result.steps = s;
            smo::copyState(state, result);
            if (controls.callback->function(result, controls.callback->environment)) {
                writeLine("terminated by callback");
                break;
            }
        }
        const bool skipShrink = restoredLastStep && controls.shrinkingPeriod == 1;
        restoredLastStep = false;
        if (smo::isMultiple(s, controls.shrinkingPeriod) && !skipShrink) smo::shrink(problem, state, kernelIndices);

        const Extremes candidates = scannedAhead ? smo::adoptJoint(state, ahead) : smo::select(problem, state);
        scannedAhead = false;
        const bool converged = controls.tol > state.violation * problem.lmbda;
        if (controls.verbose > 0 && (smo::isMultiple(s, controls.verbose) || converged)) {
            smo::printRow(problem, state, controls, s, startTime);
        }
        if (converged) {
            if (static_cast<std::int64_t>(state.activeSet.size()) >= count) {
                result.steps = s;
                break;
            }
            smo::restore(problem, state, kernelIndices);
            restoredLastStep = true;
            continue;
        }
        // Only a tolerance that is not positive gets here without two
        // candidates or a pair of positive gain: nothing can improve, so the
        // run ends as converged.
        if (candidates.iPos < 0 || candidates.jPos < 0) {
            result.steps = s;
            break;
        }
        const std::int64_t i = state.activeSet[candidates.iPos];
        const double x = problem.maxAsum > 0.0 && state.asum == problem.maxAsum ? variableSide(problem, i) : 0.0;
        const PairPositions pair = choosePair(problem, candidates.iPos, candidates.jPos, state, x);
        if (pair.pPos < 0 || pair.qPos < 0) {
            result.steps = s;
            break;
        }
        if (smo::isMultiple(s + 1, controls.shrinkingPeriod)) {
            takePairStep(problem, pair.pPos, pair.qPos, state);
        } else {
            scannedAhead = takePairStepAndScan(problem, pair.pPos, pair.qPos, state, ahead);
        }
    }
    result.time = threadCpuSeconds() - startTime;
    smo::copyState(state, result);
}

}  // namespace tandil
