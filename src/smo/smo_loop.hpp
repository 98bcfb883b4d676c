// The SMO solve loop shared by classification and regression, over a problem kind's view (see problem_view.hpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "cache/deferred_fills.hpp"
#include "cache/kernel_cache.hpp"
#include "report/line_sink.hpp"
#include "report/progress_table.hpp"
#include "shared/solve_result.hpp"
#include "smo/active_passes.hpp"
#include "smo/problem_view.hpp"
#include "smo/row_hints.hpp"
#include "smo/smo_controls.hpp"
#include "smo/smo_passes.hpp"
#include "smo/solve_clock.hpp"
#include "smo/solver_state.hpp"

namespace tandil {
namespace smo {

constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;

inline bool isMultiple(std::int64_t step, std::int64_t period) { return period > 0 && step % period == 0; }

// The samples of the variables of an active set, position by position: the
// kernel's layout of it.
template <typename View>
std::vector<std::int64_t> activeSamples(const View& view, const std::vector<std::int64_t>& activeSet) {
    std::vector<std::int64_t> samples(activeSet.size());
    for (std::size_t pos = 0; pos < activeSet.size(); ++pos) samples[pos] = view.sample(activeSet[pos]);
    return samples;
}

// The state's active set becomes every variable, in order, and the kernel's
// layout follows it, dropping the cached rows.
template <typename View>
void activateAllVariables(const View& view, SolverState& state) {
    state.activeSet.resize(view.variables);
    std::iota(state.activeSet.begin(), state.activeSet.end(), std::int64_t{0});
    resetActiveSet(view.cache, activeSamples(view, state.activeSet));
}

// Every variable at 0 in its box.
template <typename View>
void startState(const View& view, SolverState& state) {
    const std::int64_t count = view.variables;
    state.a.assign(count, 0.0);
    state.g.assign(count, 0.0);
    state.ka.assign(count, 0.0);
    state.dUp.assign(count, 0.0);
    state.dDn.assign(count, 0.0);
    view.initialiseBoxes(state);
}

// The offset and violation of a joint (unfiltered) scan.
inline Extremes adoptJoint(SolverState& state, const Extremes& joint) {
    state.b = -kHalf * joint.sum;
    state.violation = joint.violation;
    return joint;
}

// Joint selection while the maxAsum limit is not active; per-side selection,
// which also sets the side offset c, while asum sits exactly on the limit.
template <typename View>
Extremes select(const View& view, SolverState& state) {
    if (state.asum != view.maxAsum) return adoptJoint(state, scan(view, state, 0.0));
    const Extremes positive = scan(view, state, 1.0);
    const Extremes negative = scan(view, state, -1.0);
    state.b = -kQuarter * (positive.sum + negative.sum);
    state.c = kQuarter * (negative.sum - positive.sum);
    const Extremes& chosen = positive.violation > negative.violation ? positive : negative;
    state.violation = chosen.violation;
    return chosen;
}

// Drops the variables that sit at a bound, want to move past it, and whose
// residual r = g + b + side * c has r * r above the last violation (the
// violation itself, not its square; r * r equal to it keeps the variable).
// The kernel's layout follows, and a set left with gaps is packed for the
// passes.
template <typename View>
void shrink(const View& view, SolverState& state) {
    unpackActive(state);
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::int64_t k = state.activeSet[pos];
        const double r = state.g[k] + state.b + view.side(k) * state.c;
        const bool pinned = (state.dUp[k] == 0.0 && r < 0.0) || (state.dDn[k] == 0.0 && r > 0.0);
        if (r * r > state.violation && pinned) continue;
        state.activeSet[kept++] = k;
    }
    state.activeSet.resize(kept);
    shrinkActiveSet(view.cache, activeSamples(view, state.activeSet));
    packActive(view, state);
}

// Positions position .. position+length-1 of a layout read row slots
// slot .. slot+length-1.
struct SlotRun {
    std::int64_t position;
    std::int64_t slot;
    std::int64_t length;
};

// A layout's position-to-slot map as runs: one for a layout without repeats,
// one per side of regression's full layout.
inline std::vector<SlotRun> slotRuns(const std::vector<std::int64_t>& slotOf) {
    std::vector<SlotRun> runs;
    for (std::int64_t pos = 0; pos < static_cast<std::int64_t>(slotOf.size()); ++pos) {
        if (!runs.empty() && runs.back().slot + runs.back().length == slotOf[pos]) {
            ++runs.back().length;
        } else {
            runs.push_back(SlotRun{pos, slotOf[pos], 1});
        }
    }
    return runs;
}

// Back to the full set: ka is rebuilt from one full-length row per nonzero
// coefficient, in coefficient order; rows are fetched in batches so that
// misses share passes over the data. g catches up at the next selection.
template <typename View>
void restore(const View& view, SolverState& state) {
    unpackActive(state);
    activateAllVariables(view, state);
    const std::int64_t count = view.variables;
    std::fill(state.ka.begin(), state.ka.end(), 0.0);
    const std::vector<SlotRun> runs = slotRuns(view.cache.kernel->active.slotOf);
    std::int64_t coefficient[kMaxRowsPerPass];
    std::int64_t keys[kMaxRowsPerPass];
    SharedRow rows[kMaxRowsPerPass];
    // Positions begin .. end-1 of ka take the batch's rows in coefficient
    // order, each position on its own, so any split of the positions adds
    // the same terms in the same order.
    const auto addRows = [&](std::int64_t batch, std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = 0; b < batch; ++b) {
            const double scale = state.a[coefficient[b]] / view.lmbda;
            const double* values = rows[b]->data.data();
            for (const SlotRun& run : runs) {
                const std::int64_t from = std::max(run.position, begin);
                const std::int64_t length = std::min(run.position + run.length, end) - from;
                double* ka = state.ka.data() + from;
                const double* slot = values + run.slot + (from - run.position);
                for (std::int64_t m = 0; m < length; ++m) ka[m] += scale * slot[m];
            }
        }
    };
    const auto nextNonzero = [&](std::int64_t from) {
        while (from < count && state.a[from] == 0.0) ++from;
        return from;
    };
    // A batch's rows that miss are filled by the pass that adds them, each
    // chunk on the thread that adds it.
    DeferredRowFills deferredFills(view.cache);
    for (std::int64_t l = nextNonzero(0); l < count;) {
        std::int64_t batch = 0;
        for (; l < count && batch < kMaxRowsPerPass; l = nextNonzero(l + 1)) {
            coefficient[batch] = l;
            keys[batch++] = view.sample(l);
        }
        getRowBatch(view.cache, keys, batch, rows);
        forEachChunk(view.pool, view.cache, count,
                     [&](std::int64_t begin, std::int64_t end) { addRows(batch, begin, end); });
        for (std::int64_t b = 0; b < batch; ++b) rows[b].reset();
    }
}

template <typename View>
void printRow(const View& view, SolverState& state, const SmoControls& controls, std::int64_t step,
              double startTime) {
    ProgressRow row;
    row.step = step;
    row.time = solveCpuSeconds(controls.pool) - startTime;
    row.violation = state.violation;
    if (controls.logObjective) {
        syncPacked(state);
        const Objectives found = view.objectives(state);
        row.primal = found.primal;
        row.dual = -found.dual;
        row.gap = state.gap;
    }
    row.dualEstimate = state.value;
    row.asum = state.asum;
    row.active = static_cast<std::int64_t>(state.activeSet.size());
    row.size = view.variables;
    sendLine(controls.lines, progressRowText(row, controls.logObjective), &row);
}

inline void copyState(const SolverState& state, SolveResult& result) {
    result.violation = state.violation;
    result.a = state.a;
    result.b = state.b;
    result.c = state.c;
    result.value = state.value;
}

// Calls the interrupt check when one is set and kInterruptPollSeconds have
// passed on the monotonic clock since the last call (or since the start).
class InterruptPoll {
public:
    explicit InterruptPoll(const InterruptCheck& check) : check_(check), lastCall_(monotonicSeconds()) {}

    void atStep() {
        if (check_.function == nullptr) return;
        const double now = monotonicSeconds();
        if (now - lastCall_ < kInterruptPollSeconds) return;
        lastCall_ = now;
        check_.function(check_.environment);
    }

private:
    const InterruptCheck& check_;
    double lastCall_;
};

}  // namespace smo

// Steps until the violation meets the tolerance on the full set, or a limit,
// the callback or the interrupt check stops the run. See each problem's pair
// step for the moves. The kernel's active set is set to all variables first.
// The views are made afresh at every step: a regression view reads the
// kernel's layout, which shrinks and restores change.
template <typename Problem>
void runSmo(const Problem& problem, const SmoControls& controls, SolveResult& result) {
    const auto viewNow = [&] { return variableView(problem, controls.pool); };
    SolverState state;
    smo::activateAllVariables(viewNow(), state);
    result = SolveResult{};
    const double startTime = solveCpuSeconds(controls.pool);
    StepClock stepClock{controls.pool};
    smo::startState(viewNow(), state);
    const std::int64_t count = viewNow().variables;
    if (controls.verbose > 0) sendLine(controls.lines, progressHeader(controls.logObjective));
    smo::InterruptPoll interrupt(controls.interrupt);
    smo::RowHintOffer<Problem> rowHints(problem, state);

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
        interrupt.atStep();
        // Reading the CPU clock is a system call, several percent of a short
        // step in a virtual machine: only a time limit needs it at every step.
        if (controls.timeLimit > 0.0 && stepCpuSeconds(stepClock) - startTime > controls.timeLimit) {
            if (controls.verbose > 0) sendLine(controls.lines, "time limit reached");
            result.steps = s;
            break;
        }
        if (controls.callback != nullptr && isPresent(*controls.callback) && smo::isMultiple(s, controls.callbackPeriod)) {
            result.time = solveCpuSeconds(controls.pool) - startTime;
            result.steps = s;
            smo::copyState(state, result);
            if (controls.callback->function(result, controls.callback->environment)) {
                sendLine(controls.lines, "terminated by callback");
                break;
            }
        }
        const bool skipShrink = restoredLastStep && controls.shrinkingPeriod == 1;
        restoredLastStep = false;
        if (smo::isMultiple(s, controls.shrinkingPeriod) && !skipShrink) smo::shrink(viewNow(), state);

        const auto view = viewNow();
        const Extremes candidates = scannedAhead ? smo::adoptJoint(state, ahead) : smo::select(view, state);
        scannedAhead = false;
        const bool converged = controls.tol > state.violation * problem.lmbda;
        if (controls.verbose > 0 && (smo::isMultiple(s, controls.verbose) || converged)) {
            smo::printRow(view, state, controls, s, startTime);
        }
        if (converged) {
            if (static_cast<std::int64_t>(state.activeSet.size()) >= count) {
                result.steps = s;
                break;
            }
            smo::restore(view, state);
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
        rowHints.afterSelection();
        // From the candidates' rows to the step's ka pass, rows that miss
        // are filled by the pass that reads them next.
        DeferredRowFills deferredFills(view.cache);
        // The side filter of the pair search: the i-candidate's side while
        // asum sits on a positive limit, otherwise none.
        const std::int64_t i = state.activeSet[candidates.iPos];
        const double sideFilter = problem.maxAsum > 0.0 && state.asum == problem.maxAsum ? view.side(i) : 0.0;
        const PairPositions pair = smo::choosePair(view, candidates.iPos, candidates.jPos, state, sideFilter);
        if (pair.pPos < 0 || pair.qPos < 0) {
            result.steps = s;
            break;
        }
        if (smo::isMultiple(s + 1, controls.shrinkingPeriod)) {
            smo::updatePair(view, pair.pPos, pair.qPos, state);
        } else {
            scannedAhead = smo::updatePairAndScan(view, pair.pPos, pair.qPos, state, ahead);
        }
    }
    result.time = solveCpuSeconds(controls.pool) - startTime;
    smo::copyState(state, result);
}

}  // namespace tandil
