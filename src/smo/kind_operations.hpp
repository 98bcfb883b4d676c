// The solver's operations on a problem of either kind, on the threads of its kernel, under the classification solver's names.
#pragma once

#include <cstdint>

#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "smo/smo_loop.hpp"
#include "smo/smo_passes.hpp"

namespace tandil {

// The problem's view on the threads of its kernel (see problem_view.hpp).
template <typename Problem>
auto kernelThreadView(const Problem& problem) {
    return variableView(problem, problem.k->kernel->pool);
}

// Refreshes g over the active set; x filters the candidates by side (0: all).
template <typename Problem>
Extremes scanExtremes(const Problem& problem, SolverState& state, double x) {
    return smo::scan(kernelThreadView(problem), state, x);
}

// Primal and dual objective over all variables; stores the gap.
template <typename Problem>
Objectives computeObjectives(const Problem& problem, SolverState& state) {
    return variableView(problem, nullptr).objectives(state);
}

// The working pair of a step from the candidates at iPos and jPos.
template <typename Problem>
PairPositions selectPair(const Problem& problem, std::int64_t iPos, std::int64_t jPos, const SolverState& state,
                         double x) {
    return smo::choosePair(kernelThreadView(problem), iPos, jPos, state, x);
}

// The step on the pair at pPos (falling) and qPos (rising), with its ka pass.
template <typename Problem>
void updatePair(const Problem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    smo::updatePair(kernelThreadView(problem), pPos, qPos, state);
}

// The solve loop with the loop's own parameters, writing its lines to
// standard output, on the threads of the problem's kernel.
template <typename Problem>
void runSmoWithParameters(const Problem& problem, bool logObjective, std::int64_t verbose, std::int64_t maxSteps,
                          std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol, double timeLimit,
                          const ProgressCallback* callback, SolveResult& result) {
    runSmo(problem,
           printingControls(logObjective, verbose, maxSteps, shrinkingPeriod, callbackPeriod, tol, timeLimit, callback,
                            problem.k->kernel->pool),
           result);
}

}  // namespace tandil
