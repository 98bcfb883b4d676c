// decisionValuesEntry: binding, the arrays' checks, then the expansion without the interpreter.
#include "module/decision_values.hpp"

#include <array>
#include <string>
#include <vector>

#include "host/interpreter_release.hpp"
#include "host/owned_ref.hpp"
#include "kernel/kernel_expansion.hpp"
#include "module/argument_conversion.hpp"
#include "module/array_arguments.hpp"
#include "module/call_stages.hpp"
#include "module/training_data.hpp"
#include "parallel/thread_setting.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// Predictions are computed in two stages that share one DecisionCall. Binding only holds the array
// arguments and converts gamma and threads; decisionValues then turns the arrays into matrices,
// checks their extents against each other and chooses where the results go. The kernel expansion
// runs with the interpreter released and writes through a plain pointer, either into the caller's
// array or into a local vector that becomes a list of rows afterwards.
struct DecisionCall {
    OwnedRef x;
    OwnedRef supportVectors;
    OwnedRef coefficients;
    OwnedRef intercepts;
    double gamma = 0.0;
    OwnedRef out;
    std::int64_t threads = 1;
};

// The first five names must be given; out and threads may be left off and then keep the
// DecisionCall defaults.
constexpr std::int64_t kRequiredDecisionParameters = 5;
constexpr std::size_t kDecisionParameterCount = 7;
const std::array<const char*, kDecisionParameterCount> kDecisionParameterNames = {"x",     "supportVectors", "coefficients", "intercepts",
                                                            "gamma", "out",            "threads"};

using DecisionBinder = void (*)(DecisionCall& call, PyObject* argument);
// Matched to kDecisionParameterNames by position, so a parameter added or moved there needs the
// same change here.
const std::array<DecisionBinder, kDecisionParameterCount> kDecisionBinders = {
    heldArgument<DecisionCall, &DecisionCall::x>, heldArgument<DecisionCall, &DecisionCall::supportVectors>,
    heldArgument<DecisionCall, &DecisionCall::coefficients>, heldArgument<DecisionCall, &DecisionCall::intercepts>,
    convertedArgument<DecisionCall, double, &DecisionCall::gamma, convertFloat>,
    heldArgument<DecisionCall, &DecisionCall::out>,
    convertedArgument<DecisionCall, std::int64_t, &DecisionCall::threads, convertInt>};

// Takes the verdict from the caller and uses the two numbers only for the text: support vectors of
// width 3 and an x of width 4 give "features of x against supportVectors: expected 3, got 4".
void checkExtent(bool matches, const std::string& what, std::int64_t expected, std::int64_t given) {
    if (!matches) throw ValueError(what + ": expected " + std::to_string(expected) + ", got " + std::to_string(given));
}

OwnedRef decisionValues(const DecisionCall& call) {
    const MatrixArgument rows = matrixArgument(call.x.get(), "x");
    const MatrixArgument vectors = matrixArgument(call.supportVectors.get(), "supportVectors");
    const MatrixArgument coefficients = matrixArgument(call.coefficients.get(), "coefficients");
    const std::vector<double> intercepts = vectorArgument(call.intercepts.get(), "intercepts");
    const std::int64_t supportVectors = vectors.rows.rowCount;
    const std::int64_t outputs = coefficients.rows.rowCount;
    checkExtent(rows.rows.width == vectors.rows.width, "features of x against supportVectors", vectors.rows.width,
                rows.rows.width);
    // The expansion reads raw pointers, so the shapes have to agree beforehand: 2 x 5 coefficients
    // need 5 support vectors and 2 intercepts.
    checkExtent(coefficients.rows.width == supportVectors, "coefficients per output", supportVectors,
                coefficients.rows.width);
    checkExtent(static_cast<std::int64_t>(intercepts.size()) == outputs, "intercepts", outputs,
                static_cast<std::int64_t>(intercepts.size()));
    checkThreadCount(call.threads);
    const bool intoOut = !isNoneArgument(call.out.get());
    // Both possible owners of the results live outside the released block, because target points
    // into one of them until the workers have finished.
    ArrayBuffer out;
    std::vector<double> values;
    double* target = nullptr;
    if (intoOut) {
        out = outputArgument(call.out.get(), "out", rows.rows.rowCount, outputs);
        target = static_cast<double*>(out.values());
    } else {
        // One value per row and output: 100 rows and 3 outputs make 300 values.
        values.resize(static_cast<std::size_t>(checkedMultiply(rows.rows.rowCount, outputs)));
        target = values.data();
    }
    // From here to the end of the block only C++ values and raw pointers are used, since Python
    // objects must not be touched while the interpreter is released.
    const ExpansionTerms terms = expansionTerms(coefficients.rows.values, outputs, supportVectors);
    {
        // Declared first, so that the interpreter comes back after the workers are gone, on every path.
        const ReleasedInterpreter released(true);
        WorkerPool pool(cappedThreadCount(call.threads));
        const GaussianKernel layout = newGaussianKernel(vectors.rows, call.gamma, &pool);
        expandKernel(layout, terms, intercepts.data(), rows.rows, target, &pool);
    }
    if (intoOut) return borrowReference(api()._Py_NoneStruct);
    // Building the list creates Python objects, so it has to wait until the block above has ended.
    return floatRowsList(values.data(), rows.rows.rowCount, outputs);
}

}  // namespace

PyObject* decisionValuesEntry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return callInStages(
        module, args, kwargs, parameterList(kDecisionParameterNames, kRequiredDecisionParameters), "_decisionValues",
        kDecisionBinders, [] { return DecisionCall{}; }, [](const DecisionCall& call) { return decisionValues(call); });
}

}  // namespace tandil
