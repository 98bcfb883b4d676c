// convertFloat, convertInt, convertBool and the sequence conversions over lists and tuples only.
#include "module/conversion.hpp"

#include <algorithm>

#include "host/api_table.hpp"
#include "host/owned_ref.hpp"
#include "host/error_translation.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

constexpr double kFloatErrorResult = -1.0;
constexpr long long kIntErrorResult = -1;

// The interpreter's list and tuple item access, chosen once per object.
struct SequenceAccess {
    PySsize (*size)(PyObject*) = nullptr;
    PyObject* (*item)(PyObject*, PySsize) = nullptr;
};

bool sequenceAccess(PyObject* object, SequenceAccess& access) {
    const ApiTable& t = api();
    if (hasTypeOrSubtype(object, t.PyList_Type)) {
        access = SequenceAccess{t.PyList_Size, t.PyList_GetItem};
        return true;
    }
    if (hasTypeOrSubtype(object, t.PyTuple_Type)) {
        access = SequenceAccess{t.PyTuple_Size, t.PyTuple_GetItem};
        return true;
    }
    return false;
}

// Only one error may be pending when the conversion error is raised.
bool takeFailure() {
    if (api().PyErr_Occurred() == nullptr) return false;
    api().PyErr_Clear();
    return true;
}

template <typename Element, typename Convert>
std::vector<Element> convertSequence(PyObject* object, const char* typeName, Convert convert) {
    SequenceAccess access;
    if (!sequenceAccess(object, access)) raiseConversionError(typeName);
    std::vector<Element> values;
    values.reserve(static_cast<std::size_t>(std::max<PySsize>(access.size(object), 0)));
    // An element's own conversion may run Python code that changes the
    // sequence, so the size is read anew and each element is held while it
    // is converted.
    for (PySsize k = 0; k < access.size(object); ++k) {
        OwnedRef item = borrowReference(access.item(object, k));
        if (!item) {
            api().PyErr_Clear();
            raiseConversionError(typeName);
        }
        values.push_back(convert(item.get()));
    }
    return values;
}

}  // namespace

void raiseConversionError(const std::string& typeName) {
    throw ValueError("Cannot convert python object to " + typeName);
}

double convertFloat(PyObject* object) {
    const double value = api().PyFloat_AsDouble(object);
    if (value == kFloatErrorResult && takeFailure()) raiseConversionError("float");
    return value;
}

std::int64_t convertInt(PyObject* object) {
    const long long value = api().PyLong_AsLongLong(object);
    if (value == kIntErrorResult && takeFailure()) raiseConversionError("int");
    return static_cast<std::int64_t>(value);
}

bool convertBool(PyObject* object) {
    const int truth = api().PyObject_IsTrue(object);
    if (truth < 0) raisePythonError();
    return truth != 0;
}

std::vector<double> convertFloatSequence(PyObject* object) {
    return convertSequence<double>(object, "seq[float64]", convertFloat);
}

std::vector<std::vector<double>> convertFloatRows(PyObject* object) {
    return convertSequence<std::vector<double>>(object, "seq[seq[float64]]", convertFloatSequence);
}

}  // namespace tandil
