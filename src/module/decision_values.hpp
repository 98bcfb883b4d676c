// _decisionValues: the companion's predictions, kernel expansions of new rows over support vectors.
#pragma once

#include "host/python_objects.hpp"

namespace tandil {

// _decisionValues(x, supportVectors, coefficients, intercepts, gamma,
// out=None, threads=1): for every row of x and every row c of coefficients,
// intercepts[c] + sum_k coefficients[c][k] * K(x row, supportVectors[k]),
// with the training kernel's arithmetic (kernel_expansion.hpp). x and
// supportVectors are two-dimensional float64 arrays (or lists of equally
// long rows) of the same width; coefficients has one row per output and one
// value per support vector; intercepts one value per output. The values go
// into `out`, a writable float64 array of rows x outputs, and the call
// returns None; without `out` it returns them as a list of rows. The
// interpreter is let go of while the values are computed, on `threads`
// threads (at least 1, at most the CPUs the process may use).
PyObject* decisionValuesEntry(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace tandil
