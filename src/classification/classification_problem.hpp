// ClassificationProblem and the operations of the classification solver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_cache.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "shared/solver_state.hpp"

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

struct Extremes {
    double violation = 0.0;
    double sum = 0.0;
    std::int64_t iPos = -1;  // active position of the largest gradient that can fall
    std::int64_t jPos = -1;  // active position of the smallest gradient that can rise
};

struct Objectives {
    double primal = 0.0;
    double dual = 0.0;  // D(a), which the solver drives down
};

struct PairPositions {
    std::int64_t pPos = -1;  // falling
    std::int64_t qPos = -1;  // rising
};

// Refreshes g over the active set; x filters the candidates by class (0: all).
Extremes scanExtremes(const ClassificationProblem& problem, SolverState& state, double x);

// Primal and dual objective over all samples; stores the gap.
Objectives computeObjectives(const ClassificationProblem& problem, SolverState& state);

PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x);

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state);

// The ka pass of a pair step, ka += scale * (kq - kp), fused with the
// unfiltered scan that follows it: the same bits as the two passes.
Extremes updateKaAndScan(const ClassificationProblem& problem, SolverState& state, double scale, const double* kp,
                         const double* kq);

// updatePair, then, unless asum sits on the limit (where the next selection
// scans by class), scanExtremes(x = 0) in the same pass, into next; returns
// whether it scanned.
bool updatePairAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                       Extremes& next);

// How the shared SMO loop (smo_loop.hpp) sees a classification problem.
std::int64_t variableCount(const ClassificationProblem& problem);
void initialiseBoxes(const ClassificationProblem& problem, SolverState& state);
double variableSide(const ClassificationProblem& problem, std::int64_t k);
std::int64_t kernelIndex(const ClassificationProblem& problem, std::int64_t k);
Extremes scanCandidates(const ClassificationProblem& problem, SolverState& state, double x);
PairPositions choosePair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x);
void takePairStep(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state);
bool takePairStepAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                         Extremes& next);
Objectives objectives(const ClassificationProblem& problem, SolverState& state);

void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result,
                          InterruptCheck interruptCheck = {});

}  // namespace tandil
