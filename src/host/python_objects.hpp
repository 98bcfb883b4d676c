// The few interpreter structures tandil touches, declared by their layout alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandil {

// Interpreter objects are only ever handled through pointers; their layout
// is read at run time (see ObjectLayout in api_table.hpp).
struct PyObject;
using PySsize = std::intptr_t;

// A thread's interpreter state, only ever handed back to the interpreter.
struct ThreadState;

// The interpreter's buffer record (Py_buffer), filled by the exporter. The
// fields up to suboffsets sit at these places on every interpreter; Python 2
// and 3.0 to 3.2 put two more words before `internal`, so the record keeps
// room for the longer layout.
struct BufferRecord {
    void* buf;
    PyObject* obj;
    PySsize len;
    PySsize itemsize;
    int readonly;
    int ndim;
    char* format;
    PySsize* shape;
    PySsize* strides;
    PySsize* suboffsets;
    PySsize smalltable[2];
    void* internal;
};

// Buffer requests, each including the ones it builds on: writable; with
// the format text; with the shape; with strides; C-contiguous.
constexpr int kBufferWritable = 0x0001;
constexpr int kBufferFormat = 0x0004;
constexpr int kBufferShape = 0x0008;
constexpr int kBufferStrides = 0x0010 | kBufferShape;
constexpr int kBufferCContiguous = 0x0020 | kBufferStrides;

using MethodFunction = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs);

// One entry of a method table; a table ends with an all-zero entry.
struct MethodEntry {
    const char* name;
    MethodFunction function;
    int flags;
    const char* documentation;
};

// Positional tuple plus keyword dictionary.
constexpr int kMethodVarargs = 0x0001;
constexpr int kMethodKeywords = 0x0002;
constexpr int kMethodVarargsKeywords = kMethodVarargs | kMethodKeywords;

// Major versions of the interpreters the binding serves.
constexpr int kPython2 = 2;
constexpr int kPython3 = 3;

// Module API versions the module-creation functions are called with.
constexpr int kPython3ModuleApiVersion = 3;
constexpr int kPython2ModuleApiVersion = 1013;

// Per-module state size meaning "this module keeps its state in globals".
constexpr PySsize kNoModuleState = -1;

// Rich comparison operator code of equality.
constexpr int kCompareEqual = 2;

// Everything of a Python 3 module definition after its object header. The
// header's size depends on the interpreter build, so the record is laid out
// at run time behind a header of that size (see module_definition.hpp).
struct ModuleDefinitionBody {
    PyObject* (*initialiser)();
    PySsize index;
    PyObject* copy;
    const char* name;
    const char* documentation;
    PySsize stateSize;
    MethodEntry* methods;
    void* slots;
    void* traverse;
    void* clear;
    void* free;
};

}  // namespace tandil
