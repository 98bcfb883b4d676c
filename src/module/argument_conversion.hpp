// Python arguments in, the result dictionary out: argument binding and value conversion of both solvers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/owned_ref.hpp"
#include "host/python_objects.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

// The exported functions' 17 parameters, of which the first 4 are required.
constexpr std::int64_t kParameterCount = 17;
constexpr std::int64_t kRequiredParameterCount = 4;

using ParameterNames = std::array<const char*, kParameterCount>;

// A function's parameters in positional order, the first `required` of
// them required; the names live as long as the function.
struct ParameterList {
    const char* const* names;
    std::int64_t count;
    std::int64_t required;
};

template <std::size_t Count>
ParameterList parameterList(const std::array<const char*, Count>& names, std::int64_t required) {
    return ParameterList{names.data(), static_cast<std::int64_t>(Count), required};
}

// ---- Binding: positional tuple plus keyword dictionary onto named parameters.

// True when the call may proceed; otherwise a TypeError naming the first
// problem is pending (or, exceptionally, the interpreter's own error).
bool checkCallArguments(PyObject* args, PyObject* kwargs, const ParameterList& parameters, const char* functionName);

// The argument for one parameter, borrowed from the call, or null when the
// caller did not pass it.
PyObject* fetchArgument(PyObject* args, PyObject* kwargs, std::int64_t index, const char* name);

// Binds every argument given with its parameter's binder, in positional
// order; a parameter not given keeps the call's default.
template <typename Call, std::size_t Count>
void bindArguments(Call& call, PyObject* args, PyObject* kwargs, const ParameterList& parameters,
                   const std::array<void (*)(Call&, PyObject*), Count>& binders) {
    for (std::int64_t index = 0; index < parameters.count && index < static_cast<std::int64_t>(Count); ++index) {
        PyObject* argument = fetchArgument(args, kwargs, index, parameters.names[index]);
        if (argument != nullptr) binders[index](call, argument);
    }
}

// ---- Conversion of interpreter objects into tandil's values, with fixed failure texts.

// ValueError "Cannot convert python object to <typeName>".
[[noreturn]] void raiseConversionError(const std::string& typeName);

// Anything the interpreter turns into a float; "float" on failure.
double convertFloat(PyObject* object);

// Anything the interpreter turns into a signed 64-bit integer; "int" on failure.
std::int64_t convertInt(PyObject* object);

// The interpreter's truth test; a truth test that raises is reported as
// that Python error (raisePythonError).
bool convertBool(PyObject* object);

// A list or tuple (or subtype) of numbers; "seq[float64]" for anything else.
std::vector<double> convertFloatSequence(PyObject* object);

// A list or tuple of such sequences; "seq[seq[float64]]" for anything else.
std::vector<std::vector<double>> convertFloatRows(PyObject* object);

// ---- The result.

// A SolveResult as the dictionary Python receives, keys in the record's
// order: a, b, c, steps, time, violation, gap, value. ValueError
// "Could not serialize object key: <key>" when a value can't be stored.
OwnedRef resultToDict(const SolveResult& result);

// A row-major matrix of floats as a list of rows, each a list of floats.
OwnedRef floatRowsList(const double* values, std::int64_t rows, std::int64_t columns);

}  // namespace tandil
