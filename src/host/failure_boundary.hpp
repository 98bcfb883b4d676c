// The catch-all boundaries: no C++ exception ever unwinds into the interpreter.
#pragma once

#include "host/python_objects.hpp"

namespace tandil {

// Call only from inside a catch block. Sets the Python exception for the
// exception being handled (see error_translation.hpp), derived from the
// given generic class, and returns the null object; a PendingPythonError
// leaves the interpreter's own error as it is.
PyObject* reportSolveStageFailure(PyObject* genericClass) noexcept;

// As above, except that a RecoverableError becomes a plain TypeError with the
// failure's message.
PyObject* reportBindingStageFailure(PyObject* genericClass) noexcept;

// For the initialisation entry points: the import fails with an ImportError
// carrying the failure's message, found without the API table, which may be
// what failed to load.
void reportLoadFailure() noexcept;

}  // namespace tandil
