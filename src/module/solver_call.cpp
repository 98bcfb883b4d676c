// callExportedFunction: the binding stage, the solve stage and the failure boundary of both solvers.
#include "module/solver_call.hpp"

#include <array>
#include <limits>
#include <optional>

#include "host/failure_boundary.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "module/conversion.hpp"
#include "module/result_dict.hpp"
#include "module/run_description.hpp"
#include "module/training_data.hpp"
#include "shared/thread_setting.hpp"

namespace tandil {
namespace {

constexpr std::int64_t kDefaultMaxSteps = 1000000000;
constexpr std::int64_t kDefaultCacheSize = 10000;
constexpr std::int64_t kDefaultCallbackPeriod = 1;

using Binder = void (*)(BoundCall& call, PyObject* argument);

// One binder per parameter, in positional order. x, y and w are only held
// here; the solve stage converts them.
const std::array<Binder, kParameterCount> kBinders = {
    [](BoundCall& c, PyObject* a) { c.x = borrowReference(a); },
    [](BoundCall& c, PyObject* a) { c.y = borrowReference(a); },
    [](BoundCall& c, PyObject* a) { c.lmbda = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.gamma = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.w = borrowReference(a); },
    [](BoundCall& c, PyObject* a) { c.lossParameter = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.smoothingParam = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.maxAsum = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.tol = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.verbose = convertInt(a); },
    [](BoundCall& c, PyObject* a) { c.shrinkingPeriod = convertInt(a); },
    [](BoundCall& c, PyObject* a) { c.maxSteps = convertInt(a); },
    [](BoundCall& c, PyObject* a) { c.cacheSize = convertInt(a); },
    [](BoundCall& c, PyObject* a) { c.logObjective = convertBool(a); },
    [](BoundCall& c, PyObject* a) { c.timeLimit = convertFloat(a); },
    [](BoundCall& c, PyObject* a) { c.callback = formCallback(a); },
    [](BoundCall& c, PyObject* a) { c.callbackPeriod = convertInt(a); },
};

BoundCall defaultCall(const SolverDescription& description) {
    BoundCall call;
    call.lossParameter = description.lossParameterDefault;
    call.maxAsum = std::numeric_limits<double>::infinity();
    call.maxSteps = kDefaultMaxSteps;
    call.cacheSize = kDefaultCacheSize;
    call.callbackPeriod = kDefaultCallbackPeriod;
    return call;
}

BoundCall bindArguments(const SolverDescription& description, PyObject* args, PyObject* kwargs) {
    BoundCall call = defaultCall(description);
    for (std::int64_t index = 0; index < kParameterCount; ++index) {
        PyObject* argument = fetchArgument(args, kwargs, index, description.parameterNames[index]);
        if (argument != nullptr) kBinders[index](call, argument);
    }
    return call;
}

OwnedRef solve(const SolverDescription& description, const BoundCall& call) {
    const TrainingData data = convertTrainingData(call);
    checkParameterValues(call, data);
    if (call.verbose >= 1) printRunDescription(description, call, data);
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(data.x, call.gamma));
    // Read afresh by every call; the workers end with the kernel, before the call returns.
    setRowThreads(*kernel, threadCountFromEnvironment());
    std::shared_ptr<KernelCache> cache = newKernelCache(std::move(kernel), call.cacheSize);
    SolveResult result;
    description.solve(SolveInputs{call, data, cache, closureOf(call.callback)}, result);
    if (call.verbose >= 1) printRunSummary(result, *cache);
    return resultToDict(result);
}

}  // namespace

PyObject* callExportedFunction(const SolverDescription& description, PyObject* args, PyObject* kwargs) noexcept {
    // Declared first so that the references to x, y, w and the callback are
    // released last, on every path.
    std::optional<BoundCall> call;
    try {
        if (!checkCallArguments(args, kwargs, description.parameterNames, description.functionName)) return nullptr;
        call = bindArguments(description, args, kwargs);
    } catch (...) {
        return reportBindingStageFailure();
    }
    try {
        return solve(description, *call).release();
    } catch (...) {
        return reportSolveStageFailure();
    }
}

std::vector<double> problemWeights(const std::vector<double>& weights, std::size_t sampleCount) {
    if (!weights.empty()) return weights;
    return std::vector<double>(sampleCount, 1.0);
}

std::vector<std::int64_t> sampleIndices(std::size_t sampleCount, int repeats) {
    std::vector<std::int64_t> indices(sampleCount * static_cast<std::size_t>(repeats));
    for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = static_cast<std::int64_t>(k % sampleCount);
    return indices;
}

std::int64_t rowCount(const TrainingData& data) { return static_cast<std::int64_t>(data.x.size()); }

}  // namespace tandil
