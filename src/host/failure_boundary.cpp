// Turns whatever C++ exception is being handled into a pending Python exception.
#include "host/failure_boundary.hpp"

#include <dlfcn.h>

#include <new>
#include <stdexcept>
#include <string>

#include "host/api_table.hpp"
#include "host/binding.hpp"
#include "host/error_translation.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

constexpr const char* kUnknownFailure = "unknown C++ exception";
constexpr const char* kOutOfMemory = "out of memory";

enum class Stage { Binding, Solve };

// Needs no allocation, for when the translation itself has failed.
void setOutOfMemory() {
    // Both the setter and MemoryError are reached through the table, so with no table loaded
    // nothing is set.
    if (hasApiTable()) api().PyErr_SetString(api().PyExc_MemoryError, kOutOfMemory);
}

// Rethrows the exception being handled so that the handlers can sort it by type, which is why a
// caller must be inside a catch block: a bare throw with nothing active terminates. Derived types
// come before their bases; with Exception first, a RecoverableError in the binding stage would
// never become a TypeError.
PyObject* reportActive(Stage stage, PyObject* genericClass) noexcept {
    try {
        try {
            throw;
        } catch (const PendingPythonError&) {
            return nullptr;
        } catch (const RecoverableError& failure) {
            if (stage == Stage::Solve) return setPythonException(failure, genericClass);
            api().PyErr_SetString(api().PyExc_TypeError, failure.message().c_str());
            return nullptr;
        } catch (const Exception& failure) {
            return setPythonException(failure, genericClass);
        } catch (const std::bad_alloc&) {
            return setPythonException(OutOfMemDefect(), genericClass);
        } catch (const std::length_error& failure) {
            // A container asked for more than its maximum size counts as out of memory too, but
            // keeps its own text.
            return setPythonException(OutOfMemDefect(failure.what()), genericClass);
        } catch (const std::exception& failure) {
            return setPythonException(Defect(failure.what()), genericClass);
        } catch (...) {
            return setPythonException(Defect(kUnknownFailure), genericClass);
        }
    } catch (...) {
        // Building the translated exception can itself throw; letting that leave a noexcept
        // function would terminate the process, so the original failure gives way to a
        // MemoryError.
        setOutOfMemory();
        return nullptr;
    }
}

std::string activeFailureMessage() {
    try {
        throw;
    } catch (const Exception& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return kUnknownFailure;
    }
}

// Finds the interpreter's functions by name. With no binding handle it searches the running
// program and its global libraries, and when a symbol is missing it returns with no error set.
void setImportError(const char* message) {
    void* handle = bindingHandle();
    if (handle == nullptr) handle = dlopen(nullptr, RTLD_NOW);
    if (handle == nullptr) return;
    using SetString = void (*)(PyObject*, const char*);
    auto setString = reinterpret_cast<SetString>(dlsym(handle, "PyErr_SetString"));
    // The symbol is a variable holding the class, so dlsym gives the address of a pointer, read
    // only after the null check.
    auto importError = reinterpret_cast<PyObject**>(dlsym(handle, "PyExc_ImportError"));
    if (setString != nullptr && importError != nullptr) setString(*importError, message);
}

}  // namespace

PyObject* reportSolveStageFailure(PyObject* genericClass) noexcept {
    return reportActive(Stage::Solve, genericClass);
}

PyObject* reportBindingStageFailure(PyObject* genericClass) noexcept {
    return reportActive(Stage::Binding, genericClass);
}

void reportLoadFailure() noexcept {
    try {
        try {
            throw;
        } catch (const PendingPythonError&) {
            return;
        } catch (...) {
            setImportError(activeFailureMessage().c_str());
        }
    } catch (...) {
        // Reached when copying the message failed; this text needs no allocation.
        setImportError(kOutOfMemory);
    }
}

}  // namespace tandil
