// matrixArgument, vectorArgument, indexArgument, outputArgument: each array checked before it is read.
#include "module/array_arguments.hpp"

#include <string>

#include "host/api_table.hpp"
#include "module/argument_conversion.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// Turns Python arguments into matrices, vectors and output arrays, checking element type,
// dimensions and shape before any value is used. Lists and tuples go through the sequence
// conversions, other objects through readArrayBuffer. Matrices from arrays are read in place,
// while vectors and indices are copied out. Each refusal is thrown as a ValueError that includes
// the argument's name, except for failures inside a list or tuple, which name only the expected
// type.
constexpr int kMatrixDimensions = 2;
constexpr int kVectorDimensions = 1;

// Any type other than Float64 is named int64, so a further element type needs its own case here.
const char* typeName(ElementType type) { return type == ElementType::Float64 ? "float64" : "int64"; }

}  // namespace

ArrayBuffer requiredArray(PyObject* object, const char* name, ElementType type, int dimensions, bool writable) {
    ArrayBuffer array = readArrayBuffer(object, type, dimensions, writable);
    // readArrayBuffer signals refusal through an array that is not held, so this test must precede
    // any use of values() or extent().
    if (!array.held()) refuseArray(name, type, dimensions);
    return array;
}

void refuseArray(const char* name, ElementType type, int dimensions) {
    const char* unit = dimensions == 1 ? " dimension: " : " dimensions: ";
    raiseConversionError(std::string("a C-contiguous ") + typeName(type) + " buffer of " + std::to_string(dimensions) +
                         unit + name);
}

bool isSequenceArgument(PyObject* object) {
    return hasTypeOrSubtype(object, api().PyList_Type) || hasTypeOrSubtype(object, api().PyTuple_Type);
}

MatrixArgument matrixArgument(PyObject* object, const char* name) {
    MatrixArgument matrix;
    if (!isSequenceArgument(object)) {
        matrix.array = requiredArray(object, name, ElementType::Float64, kMatrixDimensions, false);
        // The rows point into the exported memory, so they are valid only while matrix.array holds
        // it.
        matrix.rows = DenseRows{static_cast<const double*>(matrix.array.values()), matrix.array.extent(0),
                                matrix.array.extent(1), nullptr};
        return matrix;
    }
    const std::vector<std::vector<double>> rows = convertFloatRows(object);
    // The first row sets the width: an empty list gives 0 x 0, while [[1, 2], [3]] throws at its
    // second row.
    const std::int64_t width = rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size());
    for (const std::vector<double>& row : rows) {
        if (static_cast<std::int64_t>(row.size()) != width) {
            throw ValueError(std::string(name) + " must have rows of equal length");
        }
        matrix.values.insert(matrix.values.end(), row.begin(), row.end());
    }
    // The pointer is taken after the last insert, since growing the vector may move its storage.
    // Returning the matrix moves or elides the vector, which keeps that storage in place.
    matrix.rows = DenseRows{matrix.values.data(), static_cast<std::int64_t>(rows.size()), width, nullptr};
    return matrix;
}

std::vector<double> vectorArgument(PyObject* object, const char* name) {
    if (isSequenceArgument(object)) return convertFloatSequence(object);
    const ArrayBuffer array = requiredArray(object, name, ElementType::Float64, kVectorDimensions, false);
    const double* values = static_cast<const double*>(array.values());
    return std::vector<double>(values, values + array.extent(0));
}

// A list gets no conversion here; it goes to the buffer check like any other object.
std::vector<std::int64_t> indexArgument(PyObject* object, const char* name) {
    const ArrayBuffer array = requiredArray(object, name, ElementType::Int64, kVectorDimensions, false);
    const std::int64_t* values = static_cast<const std::int64_t*>(array.values());
    return std::vector<std::int64_t>(values, values + array.extent(0));
}

void checkThreadCount(std::int64_t threads) {
    if (threads < 1) throw ValueError("threads must be a positive number, got " + std::to_string(threads));
}

ArrayBuffer outputArgument(PyObject* object, const char* name, std::int64_t rows, std::int64_t columns) {
    // Calls readArrayBuffer directly, not requiredArray, so that the refusal can say the buffer
    // must be writable.
    ArrayBuffer array = readArrayBuffer(object, ElementType::Float64, kMatrixDimensions, true);
    if (!array.held()) {
        raiseConversionError(std::string("a writable C-contiguous float64 buffer of 2 dimensions: ") + name);
    }
    // Both extents must match, not just the total size: a 2 x 3 array where 3 x 2 is expected
    // fails with "must be 3 x 2, got 2 x 3".
    if (array.extent(0) != rows || array.extent(1) != columns) {
        throw ValueError(std::string(name) + " must be " + std::to_string(rows) + " x " + std::to_string(columns) +
                         ", got " + std::to_string(array.extent(0)) + " x " + std::to_string(array.extent(1)));
    }
    return array;
}

}  // namespace tandil
