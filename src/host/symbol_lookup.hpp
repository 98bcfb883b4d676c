// lookupSymbol: a typed dlsym for the interpreter functions that live outside the API table.
#pragma once

#include <dlfcn.h>

namespace tandil {

// Null when the library does not export the name.
template <typename Function>
Function lookupSymbol(void* handle, const char* name) {
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace tandil
