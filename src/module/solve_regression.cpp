// solveRegression: the epsilon-insensitive regressor as a Python function.
#include "module/solver_call.hpp"
#include "report/output.hpp"
#include "regression/regression_problem.hpp"

namespace tandil {
namespace {

// Half width of the tube: the single-precision value nearest to 1e-6, widened
// (it happens to equal the default tolerance, but means something else).
constexpr double kDefaultEpsilon = static_cast<double>(1e-6f);

// Zero passes on as zero (no shrinking); only a negative period means n.
std::int64_t shrinkingPeriodFor(const SolveInputs& inputs) {
    return inputs.call.shrinkingPeriod >= 0 ? inputs.call.shrinkingPeriod : rowCount(inputs.data);
}

void solveRegressionProblem(const SolveInputs& inputs, SolveResult& result) {
    const BoundCall& call = inputs.call;
    auto problem = problemWithSharedFields<RegressionProblem>(inputs);
    problem.epsilon = call.lossParameter;
    const SmoControls controls{call.logObjective, call.verbose,   call.maxSteps,   shrinkingPeriodFor(inputs),
                               call.callbackPeriod, call.tol, call.timeLimit, inputs.callback,
                               standardOutputSink(), inputs.interruptCheck};
    runRegressionSmo(problem, controls, result);
}

const SolverDescription kRegression = {
    "solveRegression",
    {"x", "y", "lmbda", "gamma", "w", "epsilon", "smoothingParam", "maxAsum", "tol", "verbose", "shrinkingPeriod",
     "maxSteps", "cacheSize", "logObjective", "timeLimit", "callback", "callbackPeriod"},
    kDefaultEpsilon,
    "Starting regression SMO on dataset",
    " epsilon        ",
    solveRegressionProblem,
};

}  // namespace

PyObject* solveRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kRegression, module, args, kwargs);
}

}  // namespace tandil
