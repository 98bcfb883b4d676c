// The loops' hooks into Python: a Python callable as the loops' ProgressCallback, and the signal check.
#pragma once

#include "host/interpreter_release.hpp"
#include "host/owned_ref.hpp"
#include "host/python_objects.hpp"
#include "shared/progress_callback.hpp"
#include "shared/solve_result.hpp"
#include "smo/smo_controls.hpp"

namespace tandil {

// Holds its own reference to the callable for one call of an exported function.
struct PythonCallback {
    OwnedRef callable;
    ProgressCallback closure;  // no function when there is no callback
};

// None (or no argument) gives no callback; any other object is taken as it
// is, callable or not: a non-callable fails at the first call.
PythonCallback formCallback(PyObject* argument);

// The closure for the solve loop, or null when there is no callback.
const ProgressCallback* closureOf(const PythonCallback& callback);

// Calls the callable with a fresh result dictionary; true (the callable's
// result is true) stops the run. A raising callable travels out as a failure.
bool invokePythonCallback(const SolveResult& progress, void* callable);

// The loops' interrupt check: runs the Python signal handlers that are due
// (the interpreter runs them in the main thread only). A handler that raises
// ends the call with its own exception, unchanged (PendingPythonError).
InterruptCheck pythonSignalCheck();

// The loop's hooks into Python for one call: the callback's closure (null
// without a callback) and the signal check, each holding the interpreter
// for its own run when the call has let go of it (`release`), so that the
// callback and Ctrl-C behave as in a call that holds it throughout. Lives
// where it was made, since the closures point at it.
class SolveHooks {
public:
    SolveHooks(const PythonCallback& callback, ReleasedInterpreter* release);
    SolveHooks(const SolveHooks&) = delete;
    SolveHooks& operator=(const SolveHooks&) = delete;

    const ProgressCallback* callback() const { return isPresent(closure_) ? &closure_ : nullptr; }
    InterruptCheck interrupt() const { return interrupt_; }

private:
    static bool invoke(const SolveResult& progress, void* hooks);
    static void checkSignals(void* hooks);

    const PythonCallback& python_;
    ReleasedInterpreter* release_;
    ProgressCallback closure_;
    InterruptCheck interrupt_;
};

}  // namespace tandil
