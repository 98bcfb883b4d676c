// RegressionProblem and the operations of the epsilon-insensitive regression solver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_cache.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "shared/solver_state.hpp"
#include "smo/smo_controls.hpp"
#include "smo/smo_kind.hpp"
#include "smo/step_records.hpp"

namespace tandil {

// Two dual variables per sample: variable k < n lies in [0, w], variable
// k >= n in [-w, 0], both belonging to sample k mod n.
struct RegressionProblem {
    std::shared_ptr<KernelCache> k;
    std::vector<double> y;
    std::vector<double> w;
    double lmbda = 1.0;
    double regParam = 0.0;
    double smoothingParam = 0.0;
    double maxAsum = 0.0;
    double epsilon = 0.0;
};

// Sample of variable k, for k in 0 .. 2n-1 (k mod n without a division).
inline std::int64_t sampleOf(std::int64_t k, std::int64_t n) { return k < n ? k : k - n; }

// The row of variable k: the cached kernel row of its sample.
SharedRow variableRow(const RegressionProblem& problem, std::int64_t k);

// Refreshes g over the active set; x filters the candidates by side (0: all).
Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x);

// Primal and dual objective over all 2n variables; stores the gap.
Objectives computeRegressionObjectives(const RegressionProblem& problem, SolverState& state);

PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x);

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state);

// updateRegressionPair, then, unless asum sits on the limit (where the next
// selection scans by side), scanRegressionExtremes(x = 0) in the same pass,
// into next; returns whether it scanned. The same bits as the two passes.
bool updateRegressionPairAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                                 SolverState& state, Extremes& next);

// Two variables per sample, k < n on side +1 and k >= n on side -1.
inline std::int64_t variableCount(const RegressionProblem& problem) {
    return 2 * static_cast<std::int64_t>(problem.y.size());
}
inline double variableSide(const RegressionProblem& problem, std::int64_t k) {
    return k < static_cast<std::int64_t>(problem.y.size()) ? 1.0 : -1.0;
}
inline std::int64_t kernelIndex(const RegressionProblem& problem, std::int64_t k) {
    return sampleOf(k, static_cast<std::int64_t>(problem.y.size()));
}
void initialiseBoxes(const RegressionProblem& problem, SolverState& state);
// Packs the state for the passes when the active set is not one run.
void packActiveSet(const RegressionProblem& problem, SolverState& state);

using RegressionKind = SmoKind<RegressionProblem, scanRegressionExtremes, chooseRegressionPair, updateRegressionPair,
                               updateRegressionPairAndScan, computeRegressionObjectives>;

// Steps over the 2n variables until the violation meets tol on all of them,
// or a limit, the callback or the interrupt check stops it; lines go to
// controls.lines.
void runRegressionSmo(const RegressionProblem& problem, const SmoControls& controls, SolveResult& result);

// runRegressionSmo with the parameters of its definition, lines to standard output.
void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result);

}  // namespace tandil
