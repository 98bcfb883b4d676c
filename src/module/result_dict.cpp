// resultToDict: builds the result dictionary through the interpreter's dict type and value builder.
#include "module/result_dict.hpp"

#include <string>

#include "host/error_translation.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// A failed build gives an empty reference, which callers must test; insert turns it into its
// ValueError.
OwnedRef newFloat(double value) { return OwnedRef(api()._Py_BuildValue_SizeT("d", value)); }

OwnedRef newInt(std::int64_t value) {
    // The builder is variadic and reads a long long for "L", so the cast makes the argument match
    // whatever type std::int64_t is.
    return OwnedRef(api()._Py_BuildValue_SizeT("L", static_cast<long long>(value)));
}

// An empty vector gives an empty list; any failure gives an empty reference, and the partly filled
// list is released on return.
OwnedRef newFloatList(const std::vector<double>& values) {
    OwnedRef list(api().PyList_New(static_cast<PySsize>(values.size())));
    if (!list) return list;
    for (std::size_t k = 0; k < values.size(); ++k) {
        OwnedRef item = newFloat(values[k]);
        // PyList_SetItem takes over the item's reference even when it fails, so release() must
        // give it up here or it would be dropped twice.
        if (!item || api().PyList_SetItem(list.get(), static_cast<PySsize>(k), item.release()) != 0) {
            return OwnedRef();
        }
    }
    return list;
}

// The dictionary takes its own reference; the builder's is released here.
void insert(PyObject* dict, const char* key, OwnedRef value) {
    // An empty value means its builder failed. The interpreter's pending error is cleared first,
    // so that the ValueError naming the key is the only one left to report.
    if (!value || api().PyDict_SetItemString(dict, key, value.get()) != 0) {
        api().PyErr_Clear();
        throw ValueError(std::string("Could not serialize object key: ") + key);
    }
}

}  // namespace

// Failing to create the tuple or dictionary passes on Python's own error, while a failing entry
// throws from insert; the partial dictionary is then released by its owner.
OwnedRef resultToDict(const SolveResult& result) {
    OwnedRef noArguments(api().PyTuple_New(0));
    if (!noArguments) raisePythonError();
    OwnedRef dict(api().PyObject_Call(api().PyDict_Type, noArguments.get(), nullptr));
    if (!dict) raisePythonError();
    insert(dict.get(), "a", newFloatList(result.a));
    insert(dict.get(), "b", newFloat(result.b));
    insert(dict.get(), "c", newFloat(result.c));
    insert(dict.get(), "steps", newInt(result.steps));
    insert(dict.get(), "time", newFloat(result.time));
    insert(dict.get(), "violation", newFloat(result.violation));
    insert(dict.get(), "gap", newFloat(result.gap));
    insert(dict.get(), "value", newFloat(result.value));
    return dict;
}

}  // namespace tandil
