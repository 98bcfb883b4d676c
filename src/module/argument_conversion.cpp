// checkCallArguments, fetchArgument, the value conversions and resultToDict, with the host's own texts.
#include "module/argument_conversion.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "host/api_table.hpp"
#include "host/error_translation.hpp"
#include "host/owned_ref.hpp"
#include "host/text.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// Checks a Python call against a list of parameter names, turns its arguments into C++ values and
// builds Python lists and a dictionary from results. checkCallArguments runs first and settles
// counts, duplicates and unknown names; fetchArgument then finds one argument at a time for the
// convert functions to read. A failed check leaves a Python error pending and returns false,
// whereas failed conversions and result building throw. A null tuple or dictionary counts as
// empty, so a call without either needs no special path.
PySsize positionalCount(PyObject* args) { return args == nullptr ? 0 : api().PyTuple_Size(args); }

PySsize keywordCount(PyObject* kwargs) { return kwargs == nullptr ? 0 : api().PyDict_Size(kwargs); }

// Any result but 1, an error included, counts as absent.
bool containsName(PyObject* kwargs, const char* name) {
    OwnedRef key(api().PyUnicode_FromString(name));
    if (!key) {
        api().PyErr_Clear();
        return false;
    }
    // The lookup answers 1, 0 or -1; the error behind -1 is cleared so that it can't surface later
    // from a call that succeeds.
    const int found = api().PyDict_Contains(kwargs, key.get());
    if (found < 0) api().PyErr_Clear();
    return found == 1;
}

// Returns false so that a check can set its error and end in one statement.
bool fail(const std::string& message) {
    api().PyErr_SetString(api().PyExc_TypeError, message.c_str());
    return false;
}

bool keyEquals(PyObject* key, const char* name) {
    // This table entry can be null, in which case the key's own bytes are compared instead.
    if (api().PyUnicode_CompareWithASCIIString != nullptr) {
        return api().PyUnicode_CompareWithASCIIString(key, name) == 0;
    }
    const char* bytes = api().PyString_AsString(key);
    // A key without readable bytes equals no name, so it ends up reported as an unknown key.
    if (bytes == nullptr) {
        api().PyErr_Clear();
        return false;
    }
    return std::strcmp(bytes, name) == 0;
}

bool namesParameter(PyObject* key, const ParameterList& parameters) {
    for (std::int64_t index = 0; index < parameters.count; ++index) {
        if (keyEquals(key, parameters.names[index])) return true;
    }
    return false;
}

// The first key in the dictionary's order that names no parameter; false
// with the interpreter's error pending when iteration itself fails.
bool findUnknownKey(PyObject* kwargs, const ParameterList& names, std::optional<std::string>& unknownKey) {
    OwnedRef iterator(api().PyObject_GetIter(kwargs));
    if (!iterator) return false;
    while (OwnedRef key{api().PyIter_Next(iterator.get())}) {
        if (!namesParameter(key.get(), names)) {
            // A key whose text can't be had still sets unknownKey, to an empty string; left unset,
            // it would make the caller accept the call.
            unknownKey = convertText(key.get()).value_or(std::string());
            return true;
        }
    }
    // PyIter_Next gives null both at the end and on an error, so the pending error tells the two
    // apart.
    return api().PyErr_Occurred() == nullptr;
}

}  // namespace

bool checkCallArguments(PyObject* args, PyObject* kwargs, const ParameterList& parameters, const char* functionName) {
    const std::string function = functionName;
    const char* const* names = parameters.names;
    const PySsize positional = positionalCount(args);
    const PySsize keywords = keywordCount(kwargs);
    const PySsize given = positional + keywords;
    if (given < parameters.required || given > parameters.count) {
        return fail(function + "() takes exactly " + std::to_string(parameters.count) + " arguments (" +
                    std::to_string(given) + " given)");
    }
    // Without keywords, the range check has already shown that the positional arguments cover the
    // required parameters.
    if (keywords == 0) return true;

    // Counts the keywords that fit no parameter left open by the positional arguments. With 17
    // parameters, 4 of them required, 3 positional arguments and the keywords names[3] and
    // names[0], the loop lowers the count from 2 to 1, and the search below reports names[0] as
    // given twice. Were names[3] absent, index 3 is below 4 and the call would fail there as
    // missing an argument.
    PySsize unmatched = keywords;
    for (PySsize index = positional; index < parameters.count; ++index) {
        if (containsName(kwargs, names[index])) {
            --unmatched;
        } else if (index < parameters.required) {
            return fail(function + "() missing 1 required positional argument: " + names[index]);
        }
    }
    // At zero each keyword has filled an open parameter, so neither a duplicate nor an unknown
    // name is left to look for.
    if (unmatched <= 0) return true;

    // Duplicates are searched before unknown names, so a call with both mistakes is reported for
    // the duplicate.
    for (PySsize index = 0; index < positional; ++index) {
        if (containsName(kwargs, names[index])) {
            return fail(function + "() got multiple values for argument " + names[index]);
        }
    }
    std::optional<std::string> unknownKey;
    if (!findUnknownKey(kwargs, parameters, unknownKey)) return false;
    if (unknownKey) return fail(function + "() got an unexpected keyword argument " + *unknownKey);
    return true;
}

PyObject* fetchArgument(PyObject* args, PyObject* kwargs, std::int64_t index, const char* name) {
    // The tuple is tried first; a failed item read is cleared and falls through to the keywords.
    if (index < positionalCount(args)) {
        PyObject* item = api().PyTuple_GetItem(args, index);
        if (item != nullptr) return item;
        api().PyErr_Clear();
    }
    if (kwargs != nullptr) return api().PyDict_GetItemString(kwargs, name);
    return nullptr;
}

namespace {

// Both error results are also legitimate values, so they mean failure only together with a pending
// error.
constexpr double kFloatErrorResult = -1.0;
constexpr long long kIntErrorResult = -1;

// The interpreter's list and tuple item access, chosen once per object.
struct SequenceAccess {
    PySsize (*size)(PyObject*) = nullptr;
    PyObject* (*item)(PyObject*, PySsize) = nullptr;
};

// On false, access keeps its null function pointers, so the result must be tested before they are
// called.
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

// No element converts without Python code.
template <typename Element>
bool convertsPlainly(PyObject*, Element&) {
    return false;
}

// An exact float is read without running Python code and cannot fail; a
// subtype goes the general way.
bool convertsPlainly(PyObject* item, double& value) {
    if (typeOf(item) != api().PyFloat_Type) return false;
    value = api().PyFloat_AsDouble(item);
    return true;
}

template <typename Element, typename Convert>
std::vector<Element> convertSequence(PyObject* object, const char* typeName, Convert convert) {
    SequenceAccess access;
    if (!sequenceAccess(object, access)) raiseConversionError(typeName);
    std::vector<Element> values;
    PySsize size = access.size(object);
    // A failed size call gives -1, which would become a huge unsigned capacity without the clamp.
    values.reserve(static_cast<std::size_t>(std::max<PySsize>(size, 0)));
    // An element's own conversion may run Python code that changes the
    // sequence, so such an element is held while it is converted and the
    // size is read anew after it. An element that converts without Python
    // code needs neither: nothing can change the sequence meanwhile, and
    // the reference and size calls would be most of its conversion's cost.
    for (PySsize k = 0; k < size; ++k) {
        PyObject* borrowed = access.item(object, k);
        if (borrowed == nullptr) {
            api().PyErr_Clear();
            raiseConversionError(typeName);
        }
        Element value{};
        // For double elements the non-template overload is preferred; rows match the template,
        // which returns false, so they always take this branch.
        if (!convertsPlainly(borrowed, value)) {
            const OwnedRef item = borrowReference(borrowed);
            value = convert(item.get());
            // If converting element 0 of a three-element list cuts the list to one, size becomes 1
            // and the loop ends without asking for item 1.
            size = access.size(object);
        }
        values.push_back(std::move(value));
    }
    return values;
}

}  // namespace

void raiseConversionError(const std::string& typeName) {
    throw ValueError("Cannot convert python object to " + typeName);
}

// A Python float of -1.0 arrives with no error pending and is returned as it is; a string also
// yields -1.0, but with an error that is swapped for the ValueError.
double convertFloat(PyObject* object) {
    const double value = api().PyFloat_AsDouble(object);
    if (value == kFloatErrorResult && takeFailure()) raiseConversionError("float");
    return value;
}

// An integer out of range, such as 2 to the power 63, yields -1 with an overflow error and so is
// refused, not wrapped.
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

// The failure names the innermost level that broke: 5 fails as "seq[seq[float64]]", [1.0] as
// "seq[float64]" and [["x"]] as "float".
std::vector<std::vector<double>> convertFloatRows(PyObject* object) {
    return convertSequence<std::vector<double>>(object, "seq[seq[float64]]", convertFloatSequence);
}

namespace {

OwnedRef newFloat(double value) { return OwnedRef(api()._Py_BuildValue_SizeT("d", value)); }

OwnedRef newInt(std::int64_t value) {
    // The "L" format reads a long long from the variable arguments, so the cast must match it
    // exactly.
    return OwnedRef(api()._Py_BuildValue_SizeT("L", static_cast<long long>(value)));
}

OwnedRef newFloatList(const double* values, std::int64_t count) {
    OwnedRef list(api().PyList_New(static_cast<PySsize>(count)));
    if (!list) return list;
    for (std::int64_t k = 0; k < count; ++k) {
        OwnedRef item = newFloat(values[k]);
        // PyList_SetItem takes over the item's reference even when it fails, so release() is right
        // on both outcomes. An empty result leaves the interpreter's error pending for the caller
        // to handle.
        if (!item || api().PyList_SetItem(list.get(), static_cast<PySsize>(k), item.release()) != 0) {
            return OwnedRef();
        }
    }
    return list;
}

// The dictionary takes its own reference; the builder's is released here.
void insert(PyObject* dict, const char* key, OwnedRef value) {
    // A null value comes from a builder that failed; its pending error is replaced by the
    // ValueError naming the key.
    if (!value || api().PyDict_SetItemString(dict, key, value.get()) != 0) {
        api().PyErr_Clear();
        throw ValueError(std::string("Could not serialize object key: ") + key);
    }
}

}  // namespace

OwnedRef resultToDict(const SolveResult& result) {
    // PyObject_Call needs a real tuple even for a call without arguments.
    OwnedRef noArguments(api().PyTuple_New(0));
    if (!noArguments) raisePythonError();
    OwnedRef dict(api().PyObject_Call(api().PyDict_Type, noArguments.get(), nullptr));
    if (!dict) raisePythonError();
    insert(dict.get(), "a", newFloatList(result.a.data(), static_cast<std::int64_t>(result.a.size())));
    insert(dict.get(), "b", newFloat(result.b));
    insert(dict.get(), "c", newFloat(result.c));
    insert(dict.get(), "steps", newInt(result.steps));
    insert(dict.get(), "time", newFloat(result.time));
    insert(dict.get(), "violation", newFloat(result.violation));
    insert(dict.get(), "gap", newFloat(result.gap));
    insert(dict.get(), "value", newFloat(result.value));
    return dict;
}

OwnedRef floatRowsList(const double* values, std::int64_t rows, std::int64_t columns) {
    OwnedRef list(api().PyList_New(static_cast<PySsize>(rows)));
    if (!list) raisePythonError();
    for (std::int64_t r = 0; r < rows; ++r) {
        // Row r starts r * columns values in: with 3 columns, row 1 begins at values[3].
        OwnedRef row = newFloatList(values + r * columns, columns);
        if (!row || api().PyList_SetItem(list.get(), static_cast<PySsize>(r), row.release()) != 0) raisePythonError();
    }
    return list;
}

}  // namespace tandil
