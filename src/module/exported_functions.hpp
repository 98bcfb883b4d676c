// The two method entry points the module's method table lists.
#pragma once

#include "host/python_objects.hpp"

namespace tandil {

// Host calling convention for functions with keywords; the module object is ignored.
PyObject* solveClassificationEntry(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* solveRegressionEntry(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace tandil
