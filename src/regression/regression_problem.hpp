// RegressionProblem and the operations of the epsilon-insensitive regression solver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_search.hpp"
#include "smo/problem_view.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

// Two dual variables per sample: variable k < n lies in [0, w], variable
// k >= n in [-w, 0], both belonging to sample k mod n. The solver's
// operations are smo's for either kind (smo/kind_operations.hpp, over the
// view of regression_view.hpp), named here as the regression solver names
// them; the loop is runSmo (smo/smo_loop.hpp).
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

// Steps over the 2n variables until the violation meets tol on all of them,
// or a limit or the callback stops it; its lines to standard output, on the
// threads of the cache's kernel.
void runRegressionSmo(const RegressionProblem& problem, bool logObjective, std::int64_t verbose,
                      std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                      double timeLimit, const ProgressCallback* callback, SolveResult& result);

}  // namespace tandil
