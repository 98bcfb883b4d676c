// loadApi: resolves the API table from a library handle, in the interpreter-independent order.
#include "host/api_table.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/failures.hpp"

namespace tandil {
namespace {

// The table lives for the whole process and holds only plain pointers, so
// nothing runs at exit that could touch a finalised interpreter.
ApiTable processTable;
// Turns true only after a load has finished, so a first load that throws leaves it false. A later
// load that throws leaves it true, with the earlier table still in place.
bool processTableLoaded = false;

constexpr std::size_t kTraceRefsStartOffset = 16;  // two link pointers
constexpr std::size_t kReferenceCountSize = sizeof(PySsize);
constexpr std::size_t kPointerSize = sizeof(void*);
// Free-threaded header: thread id, flags/mutex/gc bits/local count, shared count, type.
constexpr std::size_t kFreeThreadedTypeOffset = 24;
// The type pointer sits at offset 24 and ends the header, so with 8-byte pointers the size is 24 +
// 8 = 32.
constexpr std::size_t kFreeThreadedHeaderSize = 32;

// The field is written even when the lookup fails, and then holds null, so callers can use the
// field itself as the sign that a symbol exists. Field is deduced from the table member, which
// lets one helper serve function pointers and data addresses alike.
template <typename Field>
bool resolveOptional(void* handle, Field& field, const char* name) {
    void* address = dlsym(handle, name);
    field = reinterpret_cast<Field>(address);
    return address != nullptr;
}

// For symbols the table cannot do without: the first one missing ends the whole load with an error
// that names it.
template <typename Field>
void resolve(void* handle, Field& field, const char* name) {
    if (!resolveOptional(handle, field, name)) throw ValueError(std::string("Symbol not loaded: ") + name);
}

// The exported PyExc_ variables hold a pointer to the class.
void resolveClass(void* handle, PyObject*& field, const char* name) {
    // dlsym gives the address of the variable, not of the class, hence the extra read. The value
    // is copied once, at load time.
    PyObject** variable = nullptr;
    resolve(handle, variable, name);
    field = *variable;
}

// When both names are missing, the error names the fallback, because only the second lookup can
// throw.
template <typename Field>
void resolveWithFallback(void* handle, Field& field, const char* preferred, const char* fallback) {
    if (!resolveOptional(handle, field, preferred)) resolve(handle, field, fallback);
}

bool exports(void* handle, const char* name) { return dlsym(handle, name) != nullptr; }

void readVersion(void* handle, ApiTable& table) {
    // Only the major number is required: sscanf returns how many numbers it converted, so "3.12.4
    // (main)" fills 3, 12 and 4, while a text starting "3.13 " converts two and leaves patch as
    // the table had it. A text that does not start with a number converts none and throws.
    const char* (*getVersion)() = nullptr;
    if (!resolveOptional(handle, getVersion, "Py_GetVersion")) throw ValueError("Could not determine Python version");
    const char* text = getVersion();
    if (std::sscanf(text, "%d.%d.%d", &table.major, &table.minor, &table.patch) < 1) {
        throw ValueError(std::string("Could not determine Python version: ") + text);
    }
    table.layout.freeThreaded = std::strstr(text, "free-threading") != nullptr;
}

void readLayout(void* handle, ApiTable& table) {
    if (exports(handle, "PyModule_Create2") && exports(handle, "Py_InitModule4_64") &&
        exports(handle, "Py_InitModule4")) {
        table.layout.objectStartOffset = kTraceRefsStartOffset;
    }
}

void resolveObjectsAndCalls(void* handle, ApiTable& t) {
    resolve(handle, t._Py_BuildValue_SizeT, "_Py_BuildValue_SizeT");
    resolve(handle, t.PyTuple_New, "PyTuple_New");
    resolve(handle, t.PyTuple_Size, "PyTuple_Size");
    resolve(handle, t.PyTuple_GetItem, "PyTuple_GetItem");
    resolve(handle, t.PyTuple_SetItem, "PyTuple_SetItem");
    // This symbol is the None object itself, so its address is already the object pointer and
    // needs no further read, unlike the PyExc_ variables.
    resolve(handle, t._Py_NoneStruct, "_Py_NoneStruct");
    resolve(handle, t.PyType_Ready, "PyType_Ready");
    resolve(handle, t.PyType_GenericNew, "PyType_GenericNew");
    resolve(handle, t.PyModule_AddObject, "PyModule_AddObject");
    resolve(handle, t.PyList_New, "PyList_New");
    resolve(handle, t.PyList_Size, "PyList_Size");
    resolve(handle, t.PyList_GetItem, "PyList_GetItem");
    resolve(handle, t.PyList_SetItem, "PyList_SetItem");
    resolve(handle, t.PyObject_Call, "PyObject_Call");
    resolve(handle, t.PyObject_IsTrue, "PyObject_IsTrue");
    resolve(handle, t.PyObject_GetAttrString, "PyObject_GetAttrString");
    resolve(handle, t.PyObject_SetAttrString, "PyObject_SetAttrString");
    resolve(handle, t.PyObject_Dir, "PyObject_Dir");
    resolve(handle, t.PyObject_Str, "PyObject_Str");
    resolve(handle, t.PyObject_GetIter, "PyObject_GetIter");
    resolve(handle, t.PyObject_GetItem, "PyObject_GetItem");
    resolve(handle, t.PyObject_SetItem, "PyObject_SetItem");
    resolve(handle, t.PyObject_RichCompareBool, "PyObject_RichCompareBool");
    // The two buffer functions are kept as a pair: if either is missing both fields become null,
    // so a buffer can't be acquired without the means to release it. Testing one field is enough
    // to know about both.
    if (!resolveOptional(handle, t.PyObject_GetBuffer, "PyObject_GetBuffer") ||
        !resolveOptional(handle, t.PyBuffer_Release, "PyBuffer_Release")) {
        t.PyObject_GetBuffer = nullptr;
        t.PyBuffer_Release = nullptr;
    }
    resolve(handle, t.PyIter_Next, "PyIter_Next");
    resolve(handle, t.PyNumber_Long, "PyNumber_Long");
    resolve(handle, t.PyLong_AsLongLong, "PyLong_AsLongLong");
    resolve(handle, t.PyLong_AsUnsignedLongLong, "PyLong_AsUnsignedLongLong");
    resolve(handle, t.PyFloat_AsDouble, "PyFloat_AsDouble");
    resolve(handle, t.PyBool_FromLong, "PyBool_FromLong");
}

// The exported type symbols are the type objects themselves, so the looked-up address is stored as
// it is. Going through resolveClass here would read the first bytes of the type object as a
// pointer.
void resolveTypes(void* handle, ApiTable& t) {
    resolve(handle, t.PyBool_Type, "PyBool_Type");
    resolve(handle, t.PyFloat_Type, "PyFloat_Type");
    resolve(handle, t.PyComplex_Type, "PyComplex_Type");
    resolve(handle, t.PyCapsule_Type, "PyCapsule_Type");
    resolve(handle, t.PyTuple_Type, "PyTuple_Type");
    resolve(handle, t.PyList_Type, "PyList_Type");
    resolve(handle, t.PyUnicode_Type, "PyUnicode_Type");
    resolve(handle, t.PySuper_Type, "PySuper_Type");
    // Python 2 exports its byte string type under the PyString name.
    resolveWithFallback(handle, t.PyBytes_Type, "PyBytes_Type", "PyString_Type");
}

void resolveTextAndBytes(void* handle, ApiTable& t) {
    // Python 2 exports its Unicode functions with UCS2 or UCS4 in their names, so the plain name
    // is not found there and text is created as a byte string instead.
    resolveWithFallback(handle, t.PyUnicode_FromString, "PyUnicode_FromString", "PyString_FromString");
    resolve(handle, t.PyType_IsSubtype, "PyType_IsSubtype");
    // The two part-by-part accessors are looked up only when the whole-value function is missing.
    // Otherwise their fields keep their initial values, so callers must test PyComplex_AsCComplex
    // before choosing a route.
    if (!resolveOptional(handle, t.PyComplex_AsCComplex, "PyComplex_AsCComplex")) {
        resolve(handle, t.PyComplex_RealAsDouble, "PyComplex_RealAsDouble");
        resolve(handle, t.PyComplex_ImagAsDouble, "PyComplex_ImagAsDouble");
    }
    if (!resolveOptional(handle, t.PyUnicode_CompareWithASCIIString, "PyUnicode_CompareWithASCIIString")) {
        resolve(handle, t.PyString_AsString, "PyString_AsString");
    }
    // Three names are tried in turn: the plain one, then the wide and the narrow Python 2
    // variants. An interpreter exports the one that matches its own character width, and all three
    // share this one field.
    if (!resolveOptional(handle, t.PyUnicode_AsUTF8String, "PyUnicode_AsUTF8String")) {
        resolveWithFallback(handle, t.PyUnicode_AsUTF8String, "PyUnicodeUCS4_AsUTF8String",
                            "PyUnicodeUCS2_AsUTF8String");
    }
    // Creation decides the family: both functions come from the PyBytes names or both from the
    // PyString names, never one of each. In the first branch a missing PyBytes_AsStringAndSize
    // leaves its field null instead of ending the load.
    if (resolveOptional(handle, t.PyBytes_FromStringAndSize, "PyBytes_FromStringAndSize")) {
        resolveOptional(handle, t.PyBytes_AsStringAndSize, "PyBytes_AsStringAndSize");
    } else {
        resolve(handle, t.PyBytes_FromStringAndSize, "PyString_FromStringAndSize");
        resolve(handle, t.PyBytes_AsStringAndSize, "PyString_AsStringAndSize");
    }
}

void resolveDictionariesAndErrors(void* handle, ApiTable& t) {
    resolve(handle, t.PyDict_Type, "PyDict_Type");
    resolve(handle, t.PyDict_New, "PyDict_New");
    resolve(handle, t.PyDict_Size, "PyDict_Size");
    resolve(handle, t.PyDict_GetItemString, "PyDict_GetItemString");
    resolve(handle, t.PyDict_SetItemString, "PyDict_SetItemString");
    resolve(handle, t.PyDict_GetItem, "PyDict_GetItem");
    resolve(handle, t.PyDict_SetItem, "PyDict_SetItem");
    resolve(handle, t.PyDict_Keys, "PyDict_Keys");
    resolve(handle, t.PyDict_Values, "PyDict_Values");
    resolve(handle, t.PyDict_Contains, "PyDict_Contains");
    resolve(handle, t.PyErr_Clear, "PyErr_Clear");
    resolve(handle, t.PyErr_SetString, "PyErr_SetString");
    resolve(handle, t.PyErr_Occurred, "PyErr_Occurred");
    resolveClass(handle, t.PyExc_TypeError, "PyExc_TypeError");
    resolve(handle, t.PyCapsule_New, "PyCapsule_New");
    resolve(handle, t.PyCapsule_GetPointer, "PyCapsule_GetPointer");
    resolve(handle, t.PyImport_ImportModule, "PyImport_ImportModule");
    resolve(handle, t.PyEval_GetBuiltins, "PyEval_GetBuiltins");
    resolve(handle, t.PyEval_GetGlobals, "PyEval_GetGlobals");
    resolve(handle, t.PyEval_GetLocals, "PyEval_GetLocals");
    resolve(handle, t.PyCFunction_NewEx, "PyCFunction_NewEx");
    resolve(handle, t.PyErr_Fetch, "PyErr_Fetch");
    resolve(handle, t.PyErr_NormalizeException, "PyErr_NormalizeException");
    resolve(handle, t.PyErr_GivenExceptionMatches, "PyErr_GivenExceptionMatches");
    resolve(handle, t.PyErr_NewException, "PyErr_NewException");
}

void resolveExceptionClasses(void* handle, ApiTable& t) {
    resolveClass(handle, t.PyExc_ArithmeticError, "PyExc_ArithmeticError");
    resolveClass(handle, t.PyExc_FloatingPointError, "PyExc_FloatingPointError");
    resolveClass(handle, t.PyExc_OverflowError, "PyExc_OverflowError");
    resolveClass(handle, t.PyExc_ZeroDivisionError, "PyExc_ZeroDivisionError");
    resolveClass(handle, t.PyExc_AssertionError, "PyExc_AssertionError");
    resolveClass(handle, t.PyExc_OSError, "PyExc_OSError");
    // In Python 3 IOError is an alias of OSError, so this field and the one before it then hold
    // the same class.
    resolveClass(handle, t.PyExc_IOError, "PyExc_IOError");
    resolveClass(handle, t.PyExc_ValueError, "PyExc_ValueError");
    resolveClass(handle, t.PyExc_EOFError, "PyExc_EOFError");
    resolveClass(handle, t.PyExc_MemoryError, "PyExc_MemoryError");
    resolveClass(handle, t.PyExc_IndexError, "PyExc_IndexError");
    resolveClass(handle, t.PyExc_KeyError, "PyExc_KeyError");
}

void resolveReferenceCounting(void* handle, ApiTable& t) {
    resolve(handle, t.Py_IncRef, "Py_IncRef");
    resolve(handle, t.Py_DecRef, "Py_DecRef");
    PyObject** exceptionVariable = nullptr;
    // Restoring an error and the Exception class are taken together. If the class is missing,
    // PyErr_Restore is cleared again, so a non-null PyErr_Restore also means PyExc_Exception was
    // filled.
    if (resolveOptional(handle, t.PyErr_Restore, "PyErr_Restore") &&
        resolveOptional(handle, exceptionVariable, "PyExc_Exception")) {
        t.PyExc_Exception = *exceptionVariable;
    } else {
        t.PyErr_Restore = nullptr;
    }
    resolveOptional(handle, t.PyErr_CheckSignals, "PyErr_CheckSignals");
    // Giving up the interpreter lock only makes sense if it can be taken back, so one missing
    // function disables both.
    if (!resolveOptional(handle, t.PyEval_SaveThread, "PyEval_SaveThread") ||
        !resolveOptional(handle, t.PyEval_RestoreThread, "PyEval_RestoreThread")) {
        t.PyEval_SaveThread = nullptr;
        t.PyEval_RestoreThread = nullptr;
    }
}

}  // namespace

// With 8-byte counts an ordinary object has its type at 0 + 8 = 8, and one with two link pointers
// in front at 16 + 8 = 24. The free-threaded layout has a fixed offset and ignores
// objectStartOffset.
std::size_t typeOffset(const ObjectLayout& layout) {
    if (layout.freeThreaded) return kFreeThreadedTypeOffset;
    return layout.objectStartOffset + kReferenceCountSize;
}

// With 8-byte pointers this gives 8 + 8 = 16 for an ordinary object and 24 + 8 = 32 with the link
// pointers.
std::size_t objectHeaderSize(const ObjectLayout& layout) {
    if (layout.freeThreaded) return kFreeThreadedHeaderSize;
    return typeOffset(layout) + kPointerSize;
}

ApiTable& api() { return processTable; }

bool hasApiTable() { return processTableLoaded; }

// Everything is resolved into a local table and published at the end, so a throw halfway leaves
// the process table and its flag as they were. The handle is stored in the table and not closed
// here.
void loadApi(void* handle) {
    if (handle == nullptr) throw AssertionDefect("loadApi needs a library handle");
    ApiTable table;
    table.libraryHandle = handle;
    readVersion(handle, table);
    readLayout(handle, table);
    resolveObjectsAndCalls(handle, table);
    resolveTypes(handle, table);
    resolveTextAndBytes(handle, table);
    resolveDictionariesAndErrors(handle, table);
    resolveExceptionClasses(handle, table);
    resolveReferenceCounting(handle, table);
    // This class is not resolved from the library, so it is carried over from the current table;
    // without this line a second load would reset it.
    table.genericExceptionClass = processTable.genericExceptionClass;
    processTable = table;
    processTableLoaded = true;
}

// Reads the type straight from the object's memory at the offset for the loaded interpreter, so
// loadApi must have run and object must not be null. No reference is added: the result is borrowed
// and lasts only as long as the object keeps its type alive.
PyObject* typeOf(PyObject* object) {
    PyObject* type = nullptr;
    std::memcpy(&type, reinterpret_cast<const char*>(object) + typeOffset(api().layout), sizeof type);
    return type;
}

bool hasTypeOrSubtype(PyObject* object, PyObject* type) {
    PyObject* actual = typeOf(object);
    // An exact match is settled by comparing pointers, and the interpreter is called only for the
    // rest.
    return actual == type || api().PyType_IsSubtype(actual, type) != 0;
}

}  // namespace tandil
