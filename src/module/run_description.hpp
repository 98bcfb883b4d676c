// The lines a verbose call prints before and after its solve loop.
#pragma once

#include "kernel/kernel_cache.hpp"
#include "module/solver_call.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

void printRunDescription(const SolverDescription& description, const BoundCall& call, const TrainingData& data);

// The summary line, then the cache statistics line.
void printRunSummary(const SolveResult& result, const KernelCache& cache);

}  // namespace tandil
