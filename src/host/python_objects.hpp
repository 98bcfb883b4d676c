// The few interpreter structures tandil touches, declared by their layout alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandil {

// Interpreter objects are only ever handled through pointers; their layout
// is read at run time (see ObjectLayout in api_table.hpp).
struct PyObject;
using PySsize = std::intptr_t;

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
