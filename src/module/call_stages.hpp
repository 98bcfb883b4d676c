// callInStages: a module function's binding stage, its solve stage, and the boundary that turns every failure into a Python exception.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "host/error_translation.hpp"
#include "host/failure_boundary.hpp"
#include "host/owned_ref.hpp"
#include "module/argument_conversion.hpp"

namespace tandil {

// Binders of one parameter: an object held for the solve stage, or a scalar
// converted at once.
template <typename Call, OwnedRef Call::*Field>
void heldArgument(Call& call, PyObject* argument) {
    call.*Field = borrowReference(argument);
}

template <typename Call, typename Value, Value Call::*Field, Value (*Convert)(PyObject*)>
void convertedArgument(Call& call, PyObject* argument) {
    call.*Field = Convert(argument);
}

// Binding stage: the arguments are checked against the parameters and bound
// onto the call's defaults; a RecoverableError there is a plain TypeError.
// Solve stage: run(call) gives the new object returned; any failure there
// goes through setPythonException, with the classes of the calling module.
// Null, with an exception pending, on failure.
template <typename Call, std::size_t Count, typename Defaults, typename Run>
PyObject* callInStages(PyObject* module, PyObject* args, PyObject* kwargs, const ParameterList& parameters,
                       const char* functionName, const std::array<void (*)(Call&, PyObject*), Count>& binders,
                       const Defaults& defaults, const Run& run) noexcept {
    // Declared first so that the references the call holds are released
    // last, on every path.
    std::optional<Call> call;
    try {
        if (!checkCallArguments(args, kwargs, parameters, functionName)) return nullptr;
        call.emplace(defaults());
        bindArguments(*call, args, kwargs, parameters, binders);
    } catch (...) {
        return reportBindingStageFailure(genericExceptionClassFor(module));
    }
    try {
        return run(*call).release();
    } catch (...) {
        return reportSolveStageFailure(genericExceptionClassFor(module));
    }
}

}  // namespace tandil
