// PyInit_tandil and inittandil: the interpreter's way in, for Python 3 and Python 2.
#include "host/api_table.hpp"
#include "host/error_translation.hpp"
#include "host/failure_boundary.hpp"
#include "host/symbol_lookup.hpp"
#include "module/module_registration.hpp"

namespace tandil {
namespace {

using CreateModule = PyObject* (*)(void* definition, int apiVersion);
using InitModule = PyObject* (*)(const char* name, MethodEntry* methods, const char* documentation,
                                 PyObject* self, int apiVersion);

template <typename Function>
Function lookupEither(const char* preferred, const char* fallback) {
    auto function = lookupSymbol<Function>(api().libraryHandle, preferred);
    return function != nullptr ? function : lookupSymbol<Function>(api().libraryHandle, fallback);
}

// Registration runs here rather than at library load, so that a failure can
// fail the import with a Python exception instead of ending the process.
MethodEntry* prepareInitialisation() {
    registerModule();
    return terminatedMethodTable();
}

PyObject* createPython3Module() {
    MethodEntry* methods = prepareInitialisation();
    auto create = lookupEither<CreateModule>("PyModule_Create2", "PyModule_Create2TraceRefs");
    if (create == nullptr) return nullptr;
    void* definition = newModuleDefinition(api().layout, methods, moduleName(), moduleDocumentation());
    PyObject* module = create(definition, kPython3ModuleApiVersion);
    if (module != nullptr && !registerBinding(module)) {
        api().Py_DecRef(module);
        return nullptr;
    }
    return module;
}

void createPython2Module() {
    MethodEntry* methods = prepareInitialisation();
    auto init = lookupEither<InitModule>("Py_InitModule4", "Py_InitModule4_64");
    if (init == nullptr) return;
    // A borrowed reference: the module already lives in sys.modules.
    PyObject* module = init(moduleName(), methods, moduleDocumentation(), nullptr, kPython2ModuleApiVersion);
    if (module != nullptr) registerBinding(module);
}

}  // namespace
}  // namespace tandil

extern "C" __attribute__((visibility("default"))) tandil::PyObject* PyInit_tandil() {
    try {
        return tandil::createPython3Module();
    } catch (...) {
        tandil::reportLoadFailure();
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) void inittandil() {
    try {
        tandil::createPython2Module();
    } catch (...) {
        tandil::reportLoadFailure();
    }
}
