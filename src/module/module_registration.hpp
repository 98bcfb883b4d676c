// registerModule: the binding, the builtins module and the method table, set up once per process.
#pragma once

#include "host/python_objects.hpp"

namespace tandil {

// Initialises the binding when needed, imports the builtins module and lists
// the two functions in the method table. Runs its steps once; a failure
// throws and leaves the next attempt to redo what is missing.
void registerModule();

// Valid after registerModule; held for the life of the process.
PyObject* builtinsModule();

// The module's name and (empty) documentation.
const char* moduleName();
const char* moduleDocumentation();

// Appends one all-zero entry (each initialisation entry point appends one)
// and returns the table. Its storage never moves, since the interpreter keeps
// pointers to its entries.
MethodEntry* terminatedMethodTable();

}  // namespace tandil
