// The Python 3 module definition, laid out behind an object header of the host build's size.
#pragma once

#include "host/api_table.hpp"
#include "host/python_objects.hpp"

namespace tandil {

// A new definition that stays allocated for the life of the process (the
// interpreter keeps a pointer to it); AssertionDefect when the fixed pool of
// definitions is used up.
void* newModuleDefinition(const ObjectLayout& layout, MethodEntry* methods, const char* name,
                          const char* documentation);

}  // namespace tandil
