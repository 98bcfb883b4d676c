// RegressionProblem and the operations of the epsilon-insensitive regression solver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classification/classification_problem.hpp"
#include "kernel/kernel_cache.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "shared/solver_state.hpp"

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
// variableRow of k, then of l, fetched as one pair.
RowPair variableRowPair(const RegressionProblem& problem, std::int64_t k, std::int64_t l);

Extremes scanRegressionExtremes(const RegressionProblem& problem, SolverState& state, double x);

Objectives computeRegressionObjectives(const RegressionProblem& problem, SolverState& state);

PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x);

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state);

// The ka pass of a pair step fused with the unfiltered scan that follows it:
// the same bits as the two passes.
Extremes updateRegressionKaAndScan(const RegressionProblem& problem, SolverState& state, double scale,
                                   const double* kp, const double* kq);

// updateRegressionPair, then, unless asum sits on the limit (where the next
// selection scans by side), scanRegressionExtremes(x = 0) in the same pass,
// into next; returns whether it scanned.
bool updateRegressionPairAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                                 SolverState& state, Extremes& next);

// How the shared SMO loop (classification/smo_loop.hpp) sees a regression problem.
std::int64_t variableCount(const RegressionProblem& problem);
void initialiseBoxes(const RegressionProblem& problem, SolverState& state);
double variableSide(const RegressionProblem& problem, std::int64_t k);
std::int64_t kernelIndex(const RegressionProblem& problem, std::int64_t k);
Extremes scanCandidates(const RegressionProblem& problem, SolverState& state, double x);
PairPositions choosePair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x);
void takePairStep(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state);
bool takePairStepAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                         Extremes& next);
Objectives objectives(const RegressionProblem& problem, SolverState& state);

void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result,
                      InterruptCheck interruptCheck = {});

}  // namespace tandil
