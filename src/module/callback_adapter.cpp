// The loops' hooks into Python: the progress callback (one loop call, one Python call) and the signal check.
#include "module/callback_adapter.hpp"

#include "module/argument_conversion.hpp"

#include "host/error_translation.hpp"

namespace tandil {
namespace {

// Connects the solve loops to Python through plain function pointers with an environment pointer.
// formCallback wraps the callable, and SolveHooks puts static functions in front of it and of the
// signal check that take hold of the interpreter first. Python failures leave these hooks as C++
// exceptions.
void runPythonSignalHandlers(void*) {
    if (api().PyErr_CheckSignals() < 0) throw PendingPythonError{};
}

}  // namespace

PythonCallback formCallback(PyObject* argument) {
    PythonCallback callback;
    if (argument == nullptr || argument == api()._Py_NoneStruct) return callback;
    callback.callable = borrowReference(argument);
    callback.closure.function = invokePythonCallback;
    // The environment borrows the object that callable owns, so the closure must not outlive this
    // PythonCallback.
    callback.closure.environment = callback.callable.get();
    return callback;
}

const ProgressCallback* closureOf(const PythonCallback& callback) {
    return isPresent(callback.closure) ? &callback.closure : nullptr;
}

bool invokePythonCallback(const SolveResult& progress, void* callable) {
    OwnedRef dict = resultToDict(progress);
    OwnedRef arguments(api().PyTuple_New(1));
    if (!arguments) raisePythonError();
    // PyTuple_SetItem takes over the dictionary's reference, hence release().
    if (api().PyTuple_SetItem(arguments.get(), 0, dict.release()) != 0) raisePythonError();
    OwnedRef returned(api().PyObject_Call(static_cast<PyObject*>(callable), arguments.get(), nullptr));
    // Drops the tuple before the truth test, which may itself run Python code.
    arguments = OwnedRef();
    if (!returned) raisePythonError();
    return convertBool(returned.get());
}

InterruptCheck pythonSignalCheck() {
    InterruptCheck check;
    if (api().PyErr_CheckSignals != nullptr) check.function = runPythonSignalHandlers;
    return check;
}

SolveHooks::SolveHooks(const PythonCallback& callback, ReleasedInterpreter* release)
    : python_(callback), release_(release) {
    // The closures store this, and python_ is a reference, so both the hooks and the callback must
    // outlive the loop.
    if (isPresent(callback.closure)) closure_ = ProgressCallback{invoke, this};
    if (pythonSignalCheck().function != nullptr) interrupt_ = InterruptCheck{checkSignals, this};
}

bool SolveHooks::invoke(const SolveResult& progress, void* hooks) {
    const SolveHooks& self = *static_cast<const SolveHooks*>(hooks);
    // Must come before the call below, which creates Python objects; they are released before the
    // hold ends.
    const HeldInterpreter held(self.release_);
    return self.python_.closure.function(progress, self.python_.closure.environment);
}

void SolveHooks::checkSignals(void* hooks) {
    const SolveHooks& self = *static_cast<const SolveHooks*>(hooks);
    const HeldInterpreter held(self.release_);
    runPythonSignalHandlers(nullptr);
}

}  // namespace tandil
