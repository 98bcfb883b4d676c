// The call of an exported solver function: what both functions share, and what each one plugs in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/owned_ref.hpp"
#include "kernel/kernel_cache.hpp"
#include "module/argument_binding.hpp"
#include "module/callback_adapter.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

// The single-precision values nearest to 1e-6 and 1e-10, widened.
constexpr double kDefaultTolerance = static_cast<double>(1e-6f);
constexpr double kRegularisationFloor = static_cast<double>(1e-10f);

// The parameters after binding, each at its default unless the caller gave
// it. Position 5 is the loss parameter: shift or epsilon.
struct BoundCall {
    OwnedRef x;
    OwnedRef y;
    double lmbda = 0.0;
    double gamma = 0.0;
    OwnedRef w;
    double lossParameter = 0.0;
    double smoothingParam = 0.0;
    double maxAsum = 0.0;
    double tol = kDefaultTolerance;
    std::int64_t verbose = 0;
    std::int64_t shrinkingPeriod = 0;
    std::int64_t maxSteps = 0;
    std::int64_t cacheSize = 0;
    bool logObjective = false;
    double timeLimit = 0.0;
    PythonCallback callback;
    std::int64_t callbackPeriod = 0;
};

// x, y and the weights after the solve stage's conversions.
struct TrainingData {
    std::vector<std::vector<double>> x;
    std::vector<double> y;
    std::vector<double> weights;  // as given, or one 1.0 per row of x when w is None
    bool isWeighted = false;
};

struct SolveInputs {
    const BoundCall& call;
    const TrainingData& data;
    std::shared_ptr<KernelCache> cache;
    const ProgressCallback* callback;
};

// What tells the two exported functions apart.
struct SolverDescription {
    const char* functionName;
    ParameterNames parameterNames;
    double lossParameterDefault;
    const char* startLine;           // first line of the run description
    const char* lossParameterLabel;  // 16-character label of the loss parameter's row
    // Fills the problem and runs the solve loop.
    void (*solve)(const SolveInputs& inputs, SolveResult& result);
};

// The method body: binding stage, solve stage, and the boundary that turns
// every failure into a Python exception. A new dictionary, or null with an
// exception pending.
PyObject* callExportedFunction(const SolverDescription& description, PyObject* args, PyObject* kwargs) noexcept;

// The problem's weights: the given ones, or one 1.0 per sample when none were given.
std::vector<double> problemWeights(const std::vector<double>& weights, std::size_t sampleCount);

std::int64_t rowCount(const TrainingData& data);

// Every field but the loss parameter, which the two problem records name differently.
template <typename Problem>
Problem problemWithSharedFields(const SolveInputs& inputs) {
    Problem problem;
    problem.k = inputs.cache;
    problem.y = inputs.data.y;
    problem.w = problemWeights(inputs.data.weights, problem.y.size());
    problem.lmbda = inputs.call.lmbda;
    problem.regParam = kRegularisationFloor;
    problem.smoothingParam = inputs.call.smoothingParam;
    problem.maxAsum = inputs.call.maxAsum;
    return problem;
}

}  // namespace tandil
