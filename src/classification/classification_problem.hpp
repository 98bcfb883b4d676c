// ClassificationProblem and the operations of the classification solver.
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

// Read-only during a solve (the solver only moves the active set of k's kernel).
struct ClassificationProblem {
    std::shared_ptr<KernelCache> k;
    std::vector<double> y;
    std::vector<double> w;   // w_k is the width of the box of a_k
    double lmbda = 1.0;
    double regParam = 0.0;   // floor of the step's curvature
    double smoothingParam = 0.0;
    double maxAsum = 0.0;
    double shift = 0.0;
};

// Samples with y > 0 are positive; everything else (0 and NaN included) is negative.
inline double classSign(double label) { return label > 0.0 ? 1.0 : -1.0; }

// Refreshes g over the active set; x filters the candidates by class (0: all).
Extremes scanExtremes(const ClassificationProblem& problem, SolverState& state, double x);

// Primal and dual objective over all samples; stores the gap.
Objectives computeObjectives(const ClassificationProblem& problem, SolverState& state);

PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x);

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state);

// updatePair, then, unless asum sits on the limit (where the next selection
// scans by class), scanExtremes(x = 0) in the same pass, into next; returns
// whether it scanned. The same bits as the two passes.
bool updatePairAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                       Extremes& next);

// One variable per sample, boxed by class.
inline std::int64_t variableCount(const ClassificationProblem& problem) {
    return static_cast<std::int64_t>(problem.y.size());
}
inline double variableSide(const ClassificationProblem& problem, std::int64_t k) { return classSign(problem.y[k]); }
inline std::int64_t kernelIndex(const ClassificationProblem&, std::int64_t k) { return k; }
void initialiseBoxes(const ClassificationProblem& problem, SolverState& state);
// Packs the state for the passes when the active set is not one run.
void packActiveSet(const ClassificationProblem& problem, SolverState& state);

// The passes the shared SMO loop runs on a classification problem.
using ClassificationKind = SmoKind<ClassificationProblem, scanExtremes, selectPair, updatePair, updatePairAndScan,
                                   computeObjectives>;

// runClassificationSmo with every control in one record; lines go to controls.lines.
void runClassificationSmo(const ClassificationProblem& problem, const SmoControls& controls, SolveResult& result);

// The same with the loop's own parameters, writing its lines to standard output.
void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result);

}  // namespace tandil
