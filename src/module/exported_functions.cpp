// solveClassification and solveRegression, and the companion's entries of both: one problem solve over either kind.
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "module/solver_call.hpp"
#include "module/training_data.hpp"
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "report/output.hpp"
#include "smo/smo_loop.hpp"

namespace tandil {
namespace {

constexpr double kDefaultShift = 1.0;

// Half width of the tube: the single-precision value nearest to 1e-6, widened
// (it happens to equal the default tolerance, but means something else).
constexpr double kDefaultEpsilon = static_cast<double>(1e-6f);

// A shrinkingPeriod at or below these means: shrink every n steps, n the
// rows of x. For classification zero or a negative period; for regression
// zero passes on as zero (no shrinking), and only a negative period means n.
constexpr std::int64_t kClassificationPeriodMeaningRows = 0;
constexpr std::int64_t kRegressionPeriodMeaningRows = -1;

// The problem record of either kind from the call, its loss parameter in
// the field the kind names it by, and the solve loop over it.
template <typename Problem, double Problem::*LossParameter, std::int64_t PeriodMeaningRows>
void solveProblem(const SolveInputs& inputs, SolveResult& result) {
    const BoundCall& call = inputs.call;
    Problem problem;
    problem.k = inputs.cache;
    problem.y = inputs.data.y;
    problem.w = problemWeights(inputs.data.weights, problem.y.size());
    problem.lmbda = call.lmbda;
    problem.regParam = kRegularisationFloor;
    problem.smoothingParam = call.smoothingParam;
    problem.maxAsum = call.maxAsum;
    problem.*LossParameter = call.lossParameter;
    const std::int64_t shrinkingPeriod =
        call.shrinkingPeriod > PeriodMeaningRows ? call.shrinkingPeriod : inputs.data.rowCount;
    const SmoControls controls{call.logObjective, call.verbose,   call.maxSteps,   shrinkingPeriod,
                               call.callbackPeriod, call.tol, call.timeLimit, inputs.callback,
                               standardOutputSink(), inputs.interruptCheck, &inputs.pool};
    runSmo(problem, controls, result);
}

// The 17 parameters in positional order, the loss parameter fifth.
constexpr ParameterNames namesWithLossParameter(const char* lossParameter) {
    return {"x", "y", "lmbda", "gamma", "w", lossParameter, "smoothingParam", "maxAsum", "tol", "verbose",
            "shrinkingPeriod", "maxSteps", "cacheSize", "logObjective", "timeLimit", "callback", "callbackPeriod"};
}

// The companion's: the same 17, then the thread count and x's rows to train on.
constexpr CompanionParameterNames companionNamesWithLossParameter(const char* lossParameter) {
    return {"x", "y", "lmbda", "gamma", "w", lossParameter, "smoothingParam", "maxAsum", "tol", "verbose",
            "shrinkingPeriod", "maxSteps", "cacheSize", "logObjective", "timeLimit", "callback", "callbackPeriod",
            "threads", "rows"};
}

const SolverDescription kClassification = {
    "solveClassification", namesWithLossParameter("shift"), "_solveClassification",
    companionNamesWithLossParameter("shift"), kDefaultShift, "Starting classification SMO on dataset",
    " shift          ", solveProblem<ClassificationProblem, &ClassificationProblem::shift, kClassificationPeriodMeaningRows>};

const SolverDescription kRegression = {
    "solveRegression", namesWithLossParameter("epsilon"), "_solveRegression",
    companionNamesWithLossParameter("epsilon"), kDefaultEpsilon, "Starting regression SMO on dataset",
    " epsilon        ", solveProblem<RegressionProblem, &RegressionProblem::epsilon, kRegressionPeriodMeaningRows>};

}  // namespace

PyObject* solveClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kClassification, CallForm::Exported, module, args, kwargs);
}

PyObject* solveRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kRegression, CallForm::Exported, module, args, kwargs);
}

PyObject* companionClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kClassification, CallForm::Companion, module, args, kwargs);
}

PyObject* companionRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callExportedFunction(kRegression, CallForm::Companion, module, args, kwargs);
}

}  // namespace tandil
