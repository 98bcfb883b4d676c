// The call of an exported solver function: what both functions share, what each one plugs in, the callback adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/owned_ref.hpp"
#include "kernel/kernel_cache.hpp"
#include "module/argument_conversion.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "smo/smo_controls.hpp"

namespace tandil {

// The single-precision values nearest to 1e-6 and 1e-10, widened.
constexpr double kDefaultTolerance = static_cast<double>(1e-6f);
constexpr double kRegularisationFloor = static_cast<double>(1e-10f);

// ---- The progress callback adapter: a Python callable as the loops' ProgressCallback.

// Holds its own reference to the callable for one call of an exported function.
struct PythonCallback {
    OwnedRef callable;
    ProgressCallback closure;  // no function when there is no callback
};

// None (or no argument) gives no callback; any other object is taken as it
// is, callable or not: a non-callable fails at the first call.
PythonCallback formCallback(PyObject* argument);

// The closure for the solve loop, or null when there is no callback.
const ProgressCallback* closureOf(const PythonCallback& callback);

// Calls the callable with a fresh result dictionary; true (the callable's
// result is true) stops the run. A raising callable travels out as a failure.
bool invokePythonCallback(const SolveResult& progress, void* callable);

// The loops' interrupt check: runs the Python signal handlers that are due
// (the interpreter runs them in the main thread only). A handler that raises
// ends the call with its own exception, unchanged (PendingPythonError).
InterruptCheck pythonSignalCheck();

// ---- One call of an exported function.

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
    std::vector<std::vector<double>> x;  // released once the kernel holds its own copy
    std::int64_t rowCount = 0;           // rows of x
    std::vector<double> y;
    std::vector<double> weights;  // as given, or one 1.0 per row of x when w is None
    bool isWeighted = false;
};

struct SolveInputs {
    const BoundCall& call;
    const TrainingData& data;
    std::shared_ptr<KernelCache> cache;
    const ProgressCallback* callback;
    InterruptCheck interruptCheck;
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
// every failure into a Python exception of the calling module's classes. A
// new dictionary, or null with an exception pending.
PyObject* callExportedFunction(const SolverDescription& description, PyObject* module, PyObject* args,
                               PyObject* kwargs) noexcept;

// The two method entry points the module's method table lists, in the host's
// calling convention for functions with keywords. The first argument tells
// which module's PyBridgeException the call's failures derive from.
PyObject* solveClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* solveRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs);

// x, then y, then w (None, by identity or equality, gives one 1.0 per row of x).
TrainingData convertTrainingData(const BoundCall& call);

// ValueError naming the parameter and its value for an lmbda that is not
// positive, a negative or NaN weight, or a negative or NaN maxAsum.
void checkParameterValues(const BoundCall& call, const TrainingData& data);

// The lines a verbose call prints before its solve loop.
void printRunDescription(const SolverDescription& description, const BoundCall& call, const TrainingData& data);

// The summary line, then the cache statistics line.
void printRunSummary(const SolveResult& result, const KernelCache& cache);

// Gives the heap's free memory back to the system when it goes away, if the
// call could have held more than about 16 MB and the heap keeps more than
// that free: the C library keeps freed memory for reuse, so one large solve
// would otherwise stay resident for the life of the process.
struct HeapReturn {
    double bytesHeldAtMost = 0.0;
    HeapReturn() = default;
    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;
    ~HeapReturn();
};

// Hands the heap's free pages back to the system now.
void returnFreeHeap();

// An upper bound of what a solve over the data holds: the rows, and a full
// cache of kernel rows as long as the active set of up to two variables per
// sample.
double solveFootprintBound(const TrainingData& data, std::int64_t cacheSize);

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
