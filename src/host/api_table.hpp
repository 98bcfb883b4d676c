// ApiTable: the interpreter's C API as found in the hosting process, one table per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/python_objects.hpp"

namespace tandil {

// Where the fields of every interpreter object sit. Builds with reference
// tracing put two link pointers before the reference count; free-threaded
// builds have a larger header whose type pointer comes later.
struct ObjectLayout {
    std::size_t objectStartOffset = 0;  // 0, or 16 with reference tracing
    bool freeThreaded = false;
};

std::size_t typeOffset(const ObjectLayout& layout);
std::size_t objectHeaderSize(const ObjectLayout& layout);

// Field names are the interpreter's own symbol names, so that every call site
// can be matched with the interpreter's documentation. A field filled from a
// fallback symbol (older or narrow-unicode builds) keeps the preferred name.
// Entries typed void* are resolved only so that an interpreter lacking them is
// refused at load as with every other entry; tandil does not call them.
struct ApiTable {
    void* libraryHandle = nullptr;
    int major = 0;
    int minor = 0;
    int patch = 0;
    ObjectLayout layout;

    PyObject* (*_Py_BuildValue_SizeT)(const char* format, ...) = nullptr;
    PyObject* (*PyTuple_New)(PySsize size) = nullptr;
    PySsize (*PyTuple_Size)(PyObject* tuple) = nullptr;
    PyObject* (*PyTuple_GetItem)(PyObject* tuple, PySsize index) = nullptr;
    int (*PyTuple_SetItem)(PyObject* tuple, PySsize index, PyObject* stolenItem) = nullptr;
    PyObject* _Py_NoneStruct = nullptr;
    void* PyType_Ready = nullptr;
    void* PyType_GenericNew = nullptr;
    int (*PyModule_AddObject)(PyObject* module, const char* name, PyObject* stolenValue) = nullptr;
    PyObject* (*PyList_New)(PySsize size) = nullptr;
    PySsize (*PyList_Size)(PyObject* list) = nullptr;
    PyObject* (*PyList_GetItem)(PyObject* list, PySsize index) = nullptr;
    int (*PyList_SetItem)(PyObject* list, PySsize index, PyObject* stolenItem) = nullptr;
    PyObject* (*PyObject_Call)(PyObject* callable, PyObject* args, PyObject* kwargs) = nullptr;
    int (*PyObject_IsTrue)(PyObject* object) = nullptr;
    PyObject* (*PyObject_GetAttrString)(PyObject* object, const char* name) = nullptr;
    void* PyObject_SetAttrString = nullptr;
    void* PyObject_Dir = nullptr;
    PyObject* (*PyObject_Str)(PyObject* object) = nullptr;
    PyObject* (*PyObject_GetIter)(PyObject* object) = nullptr;
    void* PyObject_GetItem = nullptr;
    void* PyObject_SetItem = nullptr;
    int (*PyObject_RichCompareBool)(PyObject* left, PyObject* right, int operation) = nullptr;
    // Optional: the buffer protocol, through which the companion's arrays are read in place.
    int (*PyObject_GetBuffer)(PyObject* exporter, BufferRecord* view, int flags) = nullptr;
    void (*PyBuffer_Release)(BufferRecord* view) = nullptr;
    PyObject* (*PyIter_Next)(PyObject* iterator) = nullptr;
    void* PyNumber_Long = nullptr;
    long long (*PyLong_AsLongLong)(PyObject* object) = nullptr;
    void* PyLong_AsUnsignedLongLong = nullptr;
    double (*PyFloat_AsDouble)(PyObject* object) = nullptr;
    void* PyBool_FromLong = nullptr;
    PyObject* PyBool_Type = nullptr;
    PyObject* PyFloat_Type = nullptr;
    PyObject* PyComplex_Type = nullptr;
    PyObject* PyCapsule_Type = nullptr;
    PyObject* PyTuple_Type = nullptr;
    PyObject* PyList_Type = nullptr;
    PyObject* PyUnicode_Type = nullptr;
    PyObject* PySuper_Type = nullptr;
    PyObject* PyBytes_Type = nullptr;                                  // or PyString_Type
    PyObject* (*PyUnicode_FromString)(const char* text) = nullptr;     // or PyString_FromString
    int (*PyType_IsSubtype)(PyObject* type, PyObject* base) = nullptr;
    void* PyComplex_AsCComplex = nullptr;
    void* PyComplex_RealAsDouble = nullptr;
    void* PyComplex_ImagAsDouble = nullptr;
    int (*PyUnicode_CompareWithASCIIString)(PyObject* text, const char* ascii) = nullptr;  // absent on Python 2
    char* (*PyString_AsString)(PyObject* bytes) = nullptr;             // Python 2 only
    PyObject* (*PyUnicode_AsUTF8String)(PyObject* text) = nullptr;     // or PyUnicodeUCS4/UCS2_AsUTF8String
    int (*PyBytes_AsStringAndSize)(PyObject* bytes, char** buffer, PySsize* length) = nullptr;  // or PyString_
    void* PyBytes_FromStringAndSize = nullptr;                         // or PyString_FromStringAndSize
    PyObject* PyDict_Type = nullptr;
    void* PyDict_New = nullptr;
    PySsize (*PyDict_Size)(PyObject* dict) = nullptr;
    PyObject* (*PyDict_GetItemString)(PyObject* dict, const char* key) = nullptr;
    int (*PyDict_SetItemString)(PyObject* dict, const char* key, PyObject* value) = nullptr;
    void* PyDict_GetItem = nullptr;
    void* PyDict_SetItem = nullptr;
    void* PyDict_Keys = nullptr;
    void* PyDict_Values = nullptr;
    int (*PyDict_Contains)(PyObject* dict, PyObject* key) = nullptr;
    void (*PyErr_Clear)() = nullptr;
    void (*PyErr_SetString)(PyObject* type, const char* message) = nullptr;
    PyObject* (*PyErr_Occurred)() = nullptr;
    PyObject* PyExc_TypeError = nullptr;
    void* PyCapsule_New = nullptr;
    void* PyCapsule_GetPointer = nullptr;
    PyObject* (*PyImport_ImportModule)(const char* name) = nullptr;
    void* PyEval_GetBuiltins = nullptr;
    void* PyEval_GetGlobals = nullptr;
    void* PyEval_GetLocals = nullptr;
    void* PyCFunction_NewEx = nullptr;
    void (*PyErr_Fetch)(PyObject** type, PyObject** value, PyObject** traceback) = nullptr;
    void (*PyErr_NormalizeException)(PyObject** type, PyObject** value, PyObject** traceback) = nullptr;
    int (*PyErr_GivenExceptionMatches)(PyObject* given, PyObject* expected) = nullptr;
    PyObject* (*PyErr_NewException)(const char* name, PyObject* base, PyObject* dict) = nullptr;
    PyObject* PyExc_ArithmeticError = nullptr;
    PyObject* PyExc_FloatingPointError = nullptr;
    PyObject* PyExc_OverflowError = nullptr;
    PyObject* PyExc_ZeroDivisionError = nullptr;
    PyObject* PyExc_AssertionError = nullptr;
    PyObject* PyExc_OSError = nullptr;
    PyObject* PyExc_IOError = nullptr;
    PyObject* PyExc_ValueError = nullptr;
    PyObject* PyExc_EOFError = nullptr;
    PyObject* PyExc_MemoryError = nullptr;
    PyObject* PyExc_IndexError = nullptr;
    PyObject* PyExc_KeyError = nullptr;

    // Every reference change goes through the interpreter's own functions:
    // they know about immortal objects and free-threaded counts.
    void (*Py_IncRef)(PyObject* object) = nullptr;
    void (*Py_DecRef)(PyObject* object) = nullptr;
    // Optional: with both, errors that are not Exceptions (KeyboardInterrupt,
    // SystemExit) pass through a call unchanged.
    void (*PyErr_Restore)(PyObject* type, PyObject* value, PyObject* traceback) = nullptr;
    PyObject* PyExc_Exception = nullptr;
    // Optional: runs the Python signal handlers that are due; -1 when one
    // raised. It does nothing outside the main thread of the main interpreter.
    int (*PyErr_CheckSignals)() = nullptr;
    // Optional, both or neither: the calling thread lets go of the interpreter
    // (its lock, or on a free-threaded build its attachment) and takes it back.
    ThreadState* (*PyEval_SaveThread)() = nullptr;
    void (*PyEval_RestoreThread)(ThreadState* state) = nullptr;

    // The newest initialisation's PyBridgeException (registerBinding); each
    // module's own class is kept beside its module (error_translation.cpp).
    PyObject* genericExceptionClass = nullptr;
};

// The process's table; valid once hasApiTable() is true.
ApiTable& api();
bool hasApiTable();

// Resolves the whole table from a library handle and makes it the process's
// table. ValueError for a missing symbol or an unreadable version text,
// AssertionDefect for a null handle; on failure the process has no table.
void loadApi(void* handle);

// The type object of any interpreter object.
PyObject* typeOf(PyObject* object);

// True when the object's type is `type` or derives from it.
bool hasTypeOrSubtype(PyObject* object, PyObject* type);

}  // namespace tandil
