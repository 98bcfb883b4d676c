// callExportedFunction: the binding stage, the solve stage and the failure boundary of both solvers.
#include "module/solver_call.hpp"

#include <array>
#include <limits>
#include <optional>

#include "host/error_translation.hpp"
#include "host/failure_boundary.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "module/heap_return.hpp"
#include "module/run_description.hpp"
#include "module/training_data.hpp"
#include "parallel/thread_setting.hpp"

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
    // Declared first, so that it acts after the data, kernel and cache are gone.
    HeapReturn heapReturn;
    TrainingData data = convertTrainingData(call);
    heapReturn.bytesHeldAtMost = solveFootprintBound(data, call.cacheSize);
    checkParameterValues(call, data);
    if (call.verbose >= 1) printRunDescription(description, call, data);
    // The thread count is read afresh by every call; the pool starts its
    // threads at the first piece of work it splits and ends them, after the
    // kernel and the cache, before the call returns.
    WorkerPool pool(threadCountFromEnvironment());
    // The kernel keeps its own copy of the rows and frees the converted ones
    // as it lays them out, handing their memory back on the way, so the rows
    // are never held twice.
    auto kernel =
        std::make_shared<GaussianKernel>(newGaussianKernel(std::move(data.x), call.gamma, returnFreeHeap, &pool));
    std::vector<std::vector<double>>().swap(data.x);
    std::shared_ptr<KernelCache> cache = newKernelCache(std::move(kernel), call.cacheSize);
    SolveResult result;
    description.solve(SolveInputs{call, data, cache, closureOf(call.callback), pythonSignalCheck(), pool}, result);
    if (call.verbose >= 1) printRunSummary(result, *cache);
    releaseRows(*cache);
    return resultToDict(result);
}

}  // namespace

PyObject* callExportedFunction(const SolverDescription& description, PyObject* module, PyObject* args,
                               PyObject* kwargs) noexcept {
    // Declared first so that the references to x, y, w and the callback are
    // released last, on every path.
    std::optional<BoundCall> call;
    try {
        if (!checkCallArguments(args, kwargs, description.parameterNames, description.functionName)) return nullptr;
        call = bindArguments(description, args, kwargs);
    } catch (...) {
        return reportBindingStageFailure(genericExceptionClassFor(module));
    }
    try {
        return solve(description, *call).release();
    } catch (...) {
        return reportSolveStageFailure(genericExceptionClassFor(module));
    }
}

}  // namespace tandil
