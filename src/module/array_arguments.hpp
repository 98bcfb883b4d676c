// The companion's data arguments: arrays read in place through the buffer protocol, or lists and tuples as the exported functions take them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/array_buffer.hpp"
#include "host/python_objects.hpp"
#include "kernel/dense_rows.hpp"

namespace tandil {

// ValueError "Cannot convert python object to a C-contiguous <type> buffer
// of <n> dimensions: <name>", for an argument that is neither a list nor a
// tuple and exports no such array (or the interpreter has no buffer protocol).
[[noreturn]] void refuseArray(const char* name, ElementType type, int dimensions);

// The object's array of `dimensions` dimensions of that type, held;
// refuseArray where it exports none.
ArrayBuffer requiredArray(PyObject* object, const char* name, ElementType type, int dimensions, bool writable);

// True for a list or a tuple (or a subtype of either), which the exported
// functions' conversions take.
bool isSequenceArgument(PyObject* object);

// A two-dimensional float64 argument, rows by columns, read through `rows`:
// an array in place (held in `array`), or a list or tuple of equally long
// rows converted into `values`.
struct MatrixArgument {
    ArrayBuffer array;
    std::vector<double> values;
    DenseRows rows;
};

// ValueError as convertFloatRows for a bad list, "<name> must have rows of
// equal length" for a ragged one; refuseArray for anything else.
MatrixArgument matrixArgument(PyObject* object, const char* name);

// A one-dimensional float64 argument, copied: a list or tuple as
// convertFloatSequence takes it, or an array.
std::vector<double> vectorArgument(PyObject* object, const char* name);

// A one-dimensional int64 array, copied.
std::vector<std::int64_t> indexArgument(PyObject* object, const char* name);

// The thread count of a companion call; ValueError when it is below 1.
void checkThreadCount(std::int64_t threads);

// A writable two-dimensional float64 array of exactly these extents; a
// ValueError naming the extents it has otherwise.
ArrayBuffer outputArgument(PyObject* object, const char* name, std::int64_t rows, std::int64_t columns);

}  // namespace tandil
