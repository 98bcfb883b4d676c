// Conversions of interpreter objects into tandil's values, with their fixed failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/python_objects.hpp"

namespace tandil {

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

}  // namespace tandil
