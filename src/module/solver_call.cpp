// callExportedFunction: the binding stage, the solve stage and the failure boundary of both solvers.
#include "module/solver_call.hpp"

#include <array>
#include <limits>

#include "kernel/gaussian_kernel.hpp"
#include "host/interpreter_release.hpp"
#include "module/call_stages.hpp"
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

// One binder per parameter, in positional order, the companion's two last.
// x, y, w and rows are only held here; the solve stage converts them.
const std::array<Binder, kCompanionParameterCount> kBinders = {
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
    [](BoundCall& c, PyObject* a) { c.threads = convertInt(a); },
    [](BoundCall& c, PyObject* a) { c.rows = borrowReference(a); },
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

// What the form gives a call: its function name and parameters, its data,
// its threads, and whether it lets go of the interpreter.
const char* functionName(const SolverDescription& description, CallForm form) {
    return form == CallForm::Exported ? description.functionName : description.companionName;
}

ParameterList parameters(const SolverDescription& description, CallForm form) {
    if (form == CallForm::Exported) return parameterList(description.parameterNames, kRequiredParameterCount);
    return parameterList(description.companionParameterNames, kRequiredParameterCount);
}

TrainingData convertData(CallForm form, const BoundCall& call) {
    return form == CallForm::Exported ? convertTrainingData(call) : convertArrayTrainingData(call);
}

int threadCount(CallForm form, const BoundCall& call) {
    return form == CallForm::Exported ? threadCountFromEnvironment() : cappedThreadCount(call.threads);
}

// The kernel keeps its own copy of the rows: rows from lists are freed as it
// lays them out, handing their memory back on the way, so that they are
// never held twice; an array's rows are read in place.
GaussianKernel layOutKernel(TrainingData& data, double gamma, WorkerPool& pool) {
    if (readsInPlace(data)) return newGaussianKernel(data.dense, gamma, &pool);
    GaussianKernel kernel = newGaussianKernel(std::move(data.x), gamma, returnFreeHeap, &pool);
    std::vector<std::vector<double>>().swap(data.x);
    return kernel;
}

OwnedRef solve(const SolverDescription& description, CallForm form, const BoundCall& call) {
    // Declared first, so that it acts after the data, kernel and cache are gone.
    HeapReturn heapReturn;
    TrainingData data = convertData(form, call);
    heapReturn.bytesHeldAtMost = solveFootprintBound(data, call.cacheSize);
    checkParameterValues(call, data);
    if (call.verbose >= 1) printRunDescription(description, call, data);
    SolveResult result;
    {
        // Declared first, so that the interpreter comes back after the
        // workers, the kernel and the cache are gone, on every path.
        ReleasedInterpreter released(form == CallForm::Companion);
        // The pool starts its threads at the first piece of work it splits
        // and ends them, after the kernel and the cache, before the call
        // returns.
        WorkerPool pool(threadCount(form, call));
        auto kernel = std::make_shared<GaussianKernel>(layOutKernel(data, call.gamma, pool));
        std::shared_ptr<KernelCache> cache = newKernelCache(std::move(kernel), call.cacheSize);
        const SolveHooks hooks(call.callback, &released);
        description.solve(SolveInputs{call, data, cache, hooks.callback(), hooks.interrupt(), pool}, result);
        if (call.verbose >= 1) printRunSummary(result, *cache);
        releaseRows(*cache);
    }
    return resultToDict(result);
}

}  // namespace

PyObject* callExportedFunction(const SolverDescription& description, CallForm form, PyObject* module, PyObject* args,
                               PyObject* kwargs) noexcept {
    return callInStages(
        module, args, kwargs, parameters(description, form), functionName(description, form), kBinders,
        [&] { return defaultCall(description); },
        [&](const BoundCall& call) { return solve(description, form, call); });
}

}  // namespace tandil
