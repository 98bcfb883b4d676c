// ensureThreadFrame: an empty interpreter frame for a thread that calls in from outside any Python code.

#include "host/api_table.hpp"
#include "host/symbol_lookup.hpp"
#include "host/binding.hpp"
#include "host/owned_ref.hpp"

namespace tandil {
namespace {

// Position of the current-frame pointer among the thread state's leading
// pointer fields. From 3.11 on the thread state has no such field.
constexpr int kPython2FrameField = 2;
constexpr int kPython3FrameField = 3;
constexpr int kLastMinorWithFrameField = 10;

bool hasFrameField(const ApiTable& table) {
    return table.major == kPython2 || (table.major == kPython3 && table.minor <= kLastMinorWithFrameField);
}

}  // namespace

void ensureThreadFrame() {
    const ApiTable& table = api();
    void* handle = table.libraryHandle;
    auto currentFrame = lookupSymbol<PyObject* (*)()>(handle, "PyEval_GetFrame");
    if (currentFrame == nullptr || currentFrame() != nullptr || !hasFrameField(table)) return;

    auto threadState = lookupSymbol<void** (*)()>(handle, "PyThreadState_Get");
    auto addModule = lookupSymbol<PyObject* (*)(const char*)>(handle, "PyImport_AddModule");
    auto moduleDict = lookupSymbol<PyObject* (*)(PyObject*)>(handle, "PyModule_GetDict");
    auto newEmptyCode = lookupSymbol<PyObject* (*)(const char*, const char*, int)>(handle, "PyCode_NewEmpty");
    auto newFrame = lookupSymbol<PyObject* (*)(void**, PyObject*, PyObject*, PyObject*)>(handle, "PyFrame_New");
    if (threadState == nullptr || addModule == nullptr || moduleDict == nullptr || newEmptyCode == nullptr ||
        newFrame == nullptr) {
        return;
    }
    // Without a frame the thread simply goes on as before, so a failure
    // here drops the interpreter's error rather than failing the load.
    void** state = threadState();
    PyObject* mainModule = addModule("__main__");
    PyObject* globals = mainModule == nullptr ? nullptr : moduleDict(mainModule);
    OwnedRef code(globals == nullptr ? nullptr : newEmptyCode("null.py", "f", 0));
    // The frame stays installed for the life of the thread; its reference is the thread's.
    PyObject* frame = code ? newFrame(state, code.get(), globals, globals) : nullptr;
    if (frame == nullptr) {
        table.PyErr_Clear();
        return;
    }
    const int field = table.major == kPython2 ? kPython2FrameField : kPython3FrameField;
    state[field] = frame;
}

}  // namespace tandil
