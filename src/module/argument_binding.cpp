// Argument counts, missing, repeated and unknown keyword names, with the host's TypeError texts.
#include "module/argument_binding.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "host/api_table.hpp"
#include "host/owned_ref.hpp"
#include "host/text.hpp"

namespace tandil {
namespace {

// Checks a Python call's positional tuple and keyword dictionary against the parameter names, and
// afterwards hands out single arguments. checkCallArguments first bounds the total count, then
// looks up a keyword for each parameter the tuple left open, and searches for a repeated or
// unknown name only if some keyword is still unaccounted for. fetchArgument does no such checking:
// a value in the tuple wins over a keyword of the same name.
PySsize positionalCount(PyObject* args) { return args == nullptr ? 0 : api().PyTuple_Size(args); }

PySsize keywordCount(PyObject* kwargs) { return kwargs == nullptr ? 0 : api().PyDict_Size(kwargs); }

// Any result but 1, an error included, counts as absent.
bool containsName(PyObject* kwargs, const char* name) {
    OwnedRef key(api().PyUnicode_FromString(name));
    if (!key) {
        api().PyErr_Clear();
        return false;
    }
    const int found = api().PyDict_Contains(kwargs, key.get());
    if (found < 0) api().PyErr_Clear();
    return found == 1;
}

bool fail(const std::string& message) {
    api().PyErr_SetString(api().PyExc_TypeError, message.c_str());
    return false;
}

// A null table entry selects the byte-string comparison instead. There, a key that yields no bytes
// counts as a mismatch and its error is cleared, so the search can go on to the next name.
bool keyEquals(PyObject* key, const char* name) {
    if (api().PyUnicode_CompareWithASCIIString != nullptr) {
        return api().PyUnicode_CompareWithASCIIString(key, name) == 0;
    }
    const char* bytes = api().PyString_AsString(key);
    if (bytes == nullptr) {
        api().PyErr_Clear();
        return false;
    }
    return std::strcmp(bytes, name) == 0;
}

bool namesParameter(PyObject* key, const ParameterNames& names) {
    for (const char* name : names) {
        if (keyEquals(key, name)) return true;
    }
    return false;
}

// The first key in the dictionary's order that names no parameter; false
// with the interpreter's error pending when iteration itself fails.
bool findUnknownKey(PyObject* kwargs, const ParameterNames& names, std::optional<std::string>& unknownKey) {
    OwnedRef iterator(api().PyObject_GetIter(kwargs));
    if (!iterator) return false;
    while (OwnedRef key{api().PyIter_Next(iterator.get())}) {
        if (!namesParameter(key.get(), names)) {
            // A key whose text can't be converted still sets unknownKey, to an empty string; left
            // unset, it would make the caller accept the call.
            unknownKey = convertText(key.get()).value_or(std::string());
            return true;
        }
    }
    // PyIter_Next returns null both at the end and on an error, so only the pending error tells
    // the two apart.
    return api().PyErr_Occurred() == nullptr;
}

}  // namespace

bool checkCallArguments(PyObject* args, PyObject* kwargs, const ParameterNames& names, const char* functionName) {
    const std::string function = functionName;
    const PySsize positional = positionalCount(args);
    const PySsize keywords = keywordCount(kwargs);
    const PySsize given = positional + keywords;
    if (given < kRequiredParameterCount || given > kParameterCount) {
        return fail(function + "() takes exactly " + std::to_string(kParameterCount) + " arguments (" +
                    std::to_string(given) + " given)");
    }
    if (keywords == 0) return true;

    // Counts the keywords that have not yet filled an open parameter. With 2 positional and 3
    // keyword arguments, of which two are names[2] and names[3] and one is unknown, it falls from
    // 3 to 1 and the searches below run.
    PySsize unmatched = keywords;
    for (PySsize index = positional; index < kParameterCount; ++index) {
        if (containsName(kwargs, names[index])) {
            --unmatched;
        } else if (index < kRequiredParameterCount) {
            return fail(function + "() missing 1 required positional argument: " + names[index]);
        }
    }
    // Dictionary keys are distinct, so zero means that each keyword filled its own open parameter
    // and none can be repeated or unknown.
    if (unmatched <= 0) return true;

    for (PySsize index = 0; index < positional; ++index) {
        if (containsName(kwargs, names[index])) {
            return fail(function + "() got multiple values for argument " + names[index]);
        }
    }
    std::optional<std::string> unknownKey;
    // The interpreter's own error is already pending here, so no TypeError is set over it.
    if (!findUnknownKey(kwargs, names, unknownKey)) return false;
    if (unknownKey) return fail(function + "() got an unexpected keyword argument " + *unknownKey);
    return true;
}

PyObject* fetchArgument(PyObject* args, PyObject* kwargs, std::int64_t index, const char* name) {
    if (index < positionalCount(args)) {
        PyObject* item = api().PyTuple_GetItem(args, index);
        if (item != nullptr) return item;
        // The failed tuple read must not leave its error pending, because the keyword lookup may
        // still succeed.
        api().PyErr_Clear();
    }
    if (kwargs != nullptr) return api().PyDict_GetItemString(kwargs, name);
    return nullptr;
}

}  // namespace tandil
