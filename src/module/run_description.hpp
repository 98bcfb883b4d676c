// The lines a verbose call prints around its solve loop: the run description, the summary and the cache statistics.
#pragma once

#include "cache/kernel_cache.hpp"
#include "module/solver_call.hpp"
#include "module/training_data.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

// The lines a verbose call prints before its solve loop.
void printRunDescription(const SolverDescription& description, const BoundCall& call, const TrainingData& data);

// The summary line, then the cache statistics line.
void printRunSummary(const SolveResult& result, const KernelCache& cache);

}  // namespace tandil
