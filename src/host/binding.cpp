// initBinding: the process handle or a Python library by name, interpreter start-up, API table.
#include "host/binding.hpp"

#include <dlfcn.h>

#include <string>

#include "host/api_table.hpp"
#include "host/symbol_lookup.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

bool bindingInitialised = false;
void* resolvedHandle = nullptr;

// Newest first; the empty version stands for the unversioned name.
constexpr const char* kLibraryVersions[] = {"3.11", "3.10", "3.9", "3.8", "3.7", "3.6",
                                            "3.5",  "3",    "",    "2.7", "2.6", "2"};
constexpr const char* kLibrarySuffixes[] = {".so", "m.so", ".so.1", "m.so.1"};

void* openProcess() {
    void* process = dlopen(nullptr, RTLD_NOW);
    if (process != nullptr && dlsym(process, "PyTuple_New") != nullptr) return process;
    return nullptr;
}

void* openLibraryByName() {
    std::string tried;
    for (const char* version : kLibraryVersions) {
        for (const char* suffix : kLibrarySuffixes) {
            const std::string name = std::string("libpython") + version + suffix;
            void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (library != nullptr) return library;
            tried += (tried.empty() ? "" : ", ") + name;
        }
    }
    throw ValueError("Could not load libpython. Tried " + tried);
}

// A running interpreter ignores the start-up call; the argument list is only
// set up for an interpreter this binding started, so that importing tandil
// never replaces the program's sys.argv.
void startInterpreter(void* handle) {
    auto initialize = lookupSymbol<void (*)(int)>(handle, "Py_InitializeEx");
    if (initialize == nullptr) throw ValueError("Symbol not loaded: Py_InitializeEx");
    auto isInitialized = lookupSymbol<int (*)()>(handle, "Py_IsInitialized");
    const bool wasRunning = isInitialized == nullptr || isInitialized() != 0;
    constexpr int kNoSignalHandlers = 0;
    initialize(kNoSignalHandlers);
    if (wasRunning) return;
    auto setArgv = lookupSymbol<void (*)(int, void*, int)>(handle, "PySys_SetArgvEx");
    constexpr int kNoPathUpdate = 0;
    if (setArgv != nullptr) setArgv(0, nullptr, kNoPathUpdate);
}

}  // namespace

void initBinding() {
    if (!hasApiTable()) {
        void* handle = openProcess();
        if (handle == nullptr) handle = openLibraryByName();
        resolvedHandle = handle;
        startInterpreter(handle);
        loadApi(handle);
    }
    resolvedHandle = api().libraryHandle;
    bindingInitialised = true;
    ensureThreadFrame();
}

bool isBindingInitialised() { return bindingInitialised; }

void* bindingHandle() { return resolvedHandle; }

}  // namespace tandil
