// solveClassification: the two-class solver as a Python function.
#include "classification/classification_problem.hpp"
#include "module/solver_call.hpp"
#include "report/output.hpp"

namespace tandil {
namespace {

constexpr double kDefaultShift = 1.0;

// Zero or a negative period means: shrink every n steps, n the rows of x.
std::int64_t shrinkingPeriodFor(const SolveInputs& inputs) {
    // With 500 rows, a period of 0 or -1 becomes 500, while 20 stays 20. The stored row count is
    // used because x itself has already been emptied when the solve starts.
    return inputs.call.shrinkingPeriod > 0 ? inputs.call.shrinkingPeriod : rowCount(inputs.data);
}

void solveClassificationProblem(const SolveInputs& inputs, SolveResult& result) {
    const BoundCall& call = inputs.call;
    auto problem = problemWithSharedFields<ClassificationProblem>(inputs);
    // The shared helper leaves out the loss parameter, so it must be set here before the loop
    // runs.
    problem.shift = call.lossParameter;
    // The values are matched by position; maxSteps and shrinkingPeriod are both 64-bit integers,
    // so swapping them would still compile.
    const SmoControls controls{call.logObjective, call.verbose,   call.maxSteps,   shrinkingPeriodFor(inputs),
                               call.callbackPeriod, call.tol, call.timeLimit, inputs.callback,
                               standardOutputSink(), inputs.interruptCheck};
    runClassificationSmo(problem, controls, result);
}

// The names must keep the order of the shared binder table, which pairs them by index: "shift" at
// position 5 lands in lossParameter, starting from kDefaultShift when the caller omits it.
const SolverDescription kClassification = {
    "solveClassification",
    {"x", "y", "lmbda", "gamma", "w", "shift", "smoothingParam", "maxAsum", "tol", "verbose", "shrinkingPeriod",
     "maxSteps", "cacheSize", "logObjective", "timeLimit", "callback", "callbackPeriod"},
    kDefaultShift,
    "Starting classification SMO on dataset",
    " shift          ",
    solveClassificationProblem,
};

}  // namespace

PyObject* solveClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kClassification, module, args, kwargs);
}

}  // namespace tandil
