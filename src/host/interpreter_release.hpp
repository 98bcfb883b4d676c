// Letting go of the interpreter while native work runs, and taking it back for the moments that need it.
#pragma once

#include "host/python_objects.hpp"

namespace tandil {

// While it lives, the calling thread does not hold the interpreter (its
// lock, or on a free-threaded build its attachment), so that the process's
// other Python threads run meanwhile. Nothing may touch an interpreter object
// then, except inside a HeldInterpreter. Where the interpreter lacks the
// functions, or `release` is false, the thread goes on holding it and the
// guard changes nothing.
class ReleasedInterpreter {
public:
    explicit ReleasedInterpreter(bool release);
    ~ReleasedInterpreter();
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

    bool released() const { return state_ != nullptr; }

private:
    friend class HeldInterpreter;
    ThreadState* state_ = nullptr;  // the calling thread's, while released
};

// The calling thread holds the interpreter again for the guard's life (a
// callback, the signal check) and lets go of it afterwards, also when the
// scope is left by an exception. Inside a ReleasedInterpreter that did not
// release, or none (null), it does nothing.
class HeldInterpreter {
public:
    explicit HeldInterpreter(ReleasedInterpreter* release);
    ~HeldInterpreter();
    HeldInterpreter(const HeldInterpreter&) = delete;
    HeldInterpreter& operator=(const HeldInterpreter&) = delete;

private:
    ReleasedInterpreter* release_;
};

}  // namespace tandil
