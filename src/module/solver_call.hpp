// One call of an exported solver function: the bound parameters, what tells the two functions apart, the call's path.
#pragma once

#include <cstdint>
#include <memory>

#include "cache/kernel_cache.hpp"
#include "host/owned_ref.hpp"
#include "module/argument_conversion.hpp"
#include "module/callback_adapter.hpp"
#include "parallel/worker_pool.hpp"
#include "shared/solve_result.hpp"
#include "smo/smo_controls.hpp"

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
    // The companion's entries only: the call's own thread count, and the
    // rows of an array x to train on.
    std::int64_t threads = 1;
    OwnedRef rows;
};

// The companion's entries take the 17 parameters, then these two.
constexpr std::int64_t kCompanionParameterCount = kParameterCount + 2;
using CompanionParameterNames = std::array<const char*, kCompanionParameterCount>;

struct TrainingData;

// What a problem's solve gets from the call: the parameters, the converted
// data, the cache over the kernel, the loop's hooks and its threads.
struct SolveInputs {
    const BoundCall& call;
    const TrainingData& data;
    std::shared_ptr<KernelCache> cache;
    const ProgressCallback* callback;
    InterruptCheck interruptCheck;
    WorkerPool& pool;
};

// What tells the two exported functions apart; each has a companion entry
// of its own.
struct SolverDescription {
    const char* functionName;
    ParameterNames parameterNames;
    const char* companionName;
    CompanionParameterNames companionParameterNames;
    double lossParameterDefault;
    const char* startLine;           // first line of the run description
    const char* lossParameterLabel;  // 16-character label of the loss parameter's row
    // Fills the problem and runs the solve loop.
    void (*solve)(const SolveInputs& inputs, SolveResult& result);
};

// How a call reaches its solve. The exported functions take lists and
// tuples, read their thread count from TANDIL_NUM_THREADS and hold the
// interpreter throughout. The companion's entries also take arrays (read in
// place through the buffer protocol) and a selection of x's rows, take their
// thread count from the call, and let go of the interpreter while the rows
// are laid out and the solver runs, taking it back for the callback and the
// signal check: other Python threads run meanwhile, solves among them.
enum class CallForm { Exported, Companion };

// The method body: binding stage, solve stage, and the boundary that turns
// every failure into a Python exception of the calling module's classes. A
// new dictionary, or null with an exception pending.
PyObject* callExportedFunction(const SolverDescription& description, CallForm form, PyObject* module, PyObject* args,
                               PyObject* kwargs) noexcept;

// The method entry points the module's method table lists, in the host's
// calling convention for functions with keywords. The first argument tells
// which module's PyBridgeException the call's failures derive from.
PyObject* solveClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* solveRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* companionClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* companionRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace tandil
