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
    if (module == nullptr) return nullptr;
    PyObject* genericClass = newGenericExceptionClass();
    // The module's functions receive the module itself as their first argument.
    if (genericClass == nullptr || !registerBinding(module, genericClass, module)) {
        api().Py_DecRef(module);
        return nullptr;
    }
    return module;
}

void createPython2Module() {
    MethodEntry* methods = prepareInitialisation();
    auto init = lookupEither<InitModule>("Py_InitModule4", "Py_InitModule4_64");
    if (init == nullptr) return;
    // Python 2 modules pass their functions no object of their own, so the
    // class goes in as that first argument and tells the calls their module.
    PyObject* genericClass = newGenericExceptionClass();
    if (genericClass == nullptr) return;
    // A borrowed reference: the module already lives in sys.modules.
    PyObject* module = init(moduleName(), methods, moduleDocumentation(), genericClass, kPython2ModuleApiVersion);
    if (module == nullptr) {
        api().Py_DecRef(genericClass);
        return;
    }
    registerBinding(module, genericClass, genericClass);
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
