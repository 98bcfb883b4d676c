// registerModule, the method table and the Python 3 module definition: what the initialisation entry points build on.
#pragma once

#include "host/api_table.hpp"
#include "host/python_objects.hpp"

namespace tandil {

// Initialises the binding when needed, checks that the builtins module
// imports and lists the functions in the method table: the two exported
// ones, then the companion's private entries. Runs its steps once; a failure
// throws and leaves the next attempt to redo what is missing.
void registerModule();

// The module's name and (empty) documentation.
const char* moduleName();
const char* moduleDocumentation();

// Appends one all-zero entry (each initialisation entry point appends one)
// and returns the table. Its storage never moves, since the interpreter keeps
// pointers to its entries.
MethodEntry* terminatedMethodTable();

// A new Python 3 module definition laid out behind an object header of the
// host build's size, that stays allocated for the life of the process (the
// interpreter keeps a pointer to it); AssertionDefect when the fixed pool of
// definitions is used up.
void* newModuleDefinition(const ObjectLayout& layout, MethodEntry* methods, const char* name,
                          const char* documentation);

}  // namespace tandil
