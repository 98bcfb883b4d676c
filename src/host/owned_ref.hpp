// OwnedRef: one reference to an interpreter object, released when the holder goes away.
#pragma once

#include <utility>

#include "host/api_table.hpp"

namespace tandil {

// Only for references that end within a call: the process-lifetime
// references (builtins module, exception class) are plain pointers, so that
// nothing is released after the interpreter has shut down.
class OwnedRef {
public:
    OwnedRef() = default;
    // Takes over a new reference (or nothing, for a failed call).
    explicit OwnedRef(PyObject* newReference) : object_(newReference) {}
    OwnedRef(OwnedRef&& other) noexcept : object_(other.release()) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            OwnedRef old(std::move(*this));
            object_ = other.release();
        }
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() {
        if (object_ != nullptr) api().Py_DecRef(object_);
    }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Hands the reference to the caller (or to a call that steals it).
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// A new reference to an object the caller only borrows.
inline OwnedRef borrowReference(PyObject* borrowed) {
    if (borrowed != nullptr) api().Py_IncRef(borrowed);
    return OwnedRef(borrowed);
}

}  // namespace tandil
