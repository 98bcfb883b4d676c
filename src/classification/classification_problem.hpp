// ClassificationProblem: the two-class problem the solver reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

// Read-only during a solve (the solver only moves the active set of k's
// kernel). The solver's operations on it, scanExtremes, selectPair,
// updatePair and computeObjectives, are smo's for either kind
// (smo/kind_operations.hpp, over the view of classification_view.hpp); the
// loop is runSmo (smo/smo_loop.hpp).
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

// The solve loop over n samples boxed by class, with the loop's own
// parameters, its lines to standard output, on the threads of the cache's
// kernel.
void runClassificationSmo(const ClassificationProblem& problem, bool logObjective, std::int64_t verbose,
                          std::int64_t maxSteps, std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                          double timeLimit, const ProgressCallback* callback, SolveResult& result);

}  // namespace tandil
