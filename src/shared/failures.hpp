// Failure kinds: the exception tree that every failure inside tandil is raised as.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tandil {

// Root of the tree. Every failure carries the name of its kind and a message;
// the interpreter binding turns the kind name into a Python class name.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

protected:
    Exception(const char* kind, std::string message) : kind_(kind), message_(std::move(message)) {}

private:
    std::string kind_;
    std::string message_;
};

// Programming and arithmetic faults.
class Defect : public Exception {
public:
    explicit Defect(std::string message) : Defect("Defect", std::move(message)) {}
protected:
    Defect(const char* kind, std::string message) : Exception(kind, std::move(message)) {}
};

class ArithmeticDefect : public Defect {
public:
    explicit ArithmeticDefect(std::string message) : ArithmeticDefect("ArithmeticDefect", std::move(message)) {}
protected:
    ArithmeticDefect(const char* kind, std::string message) : Defect(kind, std::move(message)) {}
};

class OverflowDefect : public ArithmeticDefect {
public:
    OverflowDefect() : ArithmeticDefect("OverflowDefect", "over- or underflow") {}
    explicit OverflowDefect(std::string message) : ArithmeticDefect("OverflowDefect", std::move(message)) {}
};

class DivByZeroDefect : public ArithmeticDefect {
public:
    DivByZeroDefect() : ArithmeticDefect("DivByZeroDefect", "division by zero") {}
    explicit DivByZeroDefect(std::string message) : ArithmeticDefect("DivByZeroDefect", std::move(message)) {}
};

class FloatingPointDefect : public Defect {
public:
    explicit FloatingPointDefect(std::string message) : Defect("FloatingPointDefect", std::move(message)) {}
};

class IndexDefect : public Defect {
public:
    explicit IndexDefect(std::string message) : Defect("IndexDefect", std::move(message)) {}
};

class RangeDefect : public Defect {
public:
    explicit RangeDefect(std::string message) : Defect("RangeDefect", std::move(message)) {}
};

class AssertionDefect : public Defect {
public:
    explicit AssertionDefect(std::string message) : Defect("AssertionDefect", std::move(message)) {}
};

class OutOfMemDefect : public Defect {
public:
    OutOfMemDefect() : Defect("OutOfMemDefect", "out of memory") {}
    explicit OutOfMemDefect(std::string message) : Defect("OutOfMemDefect", std::move(message)) {}
};

// Errors a caller may handle.
class RecoverableError : public Exception {
public:
    explicit RecoverableError(std::string message) : RecoverableError("RecoverableError", std::move(message)) {}
protected:
    RecoverableError(const char* kind, std::string message) : Exception(kind, std::move(message)) {}
};

class ValueError : public RecoverableError {
public:
    explicit ValueError(std::string message) : ValueError("ValueError", std::move(message)) {}
protected:
    ValueError(const char* kind, std::string message) : RecoverableError(kind, std::move(message)) {}
};

class KeyError : public ValueError {
public:
    explicit KeyError(std::string message) : ValueError("KeyError", std::move(message)) {}
};

class IOError : public RecoverableError {
public:
    explicit IOError(std::string message) : IOError("IOError", std::move(message)) {}
protected:
    IOError(const char* kind, std::string message) : RecoverableError(kind, std::move(message)) {}
};

class EOFError : public IOError {
public:
    explicit EOFError(std::string message) : IOError("EOFError", std::move(message)) {}
};

class OSError : public RecoverableError {
public:
    explicit OSError(std::string message) : RecoverableError("OSError", std::move(message)) {}
};

// The checks every container access and size computation goes through, with
// the messages of the kinds above.
[[noreturn]] void throwIndexDefect(std::int64_t index, std::int64_t size);

inline void checkIndex(std::int64_t index, std::int64_t size) {
    if (index < 0 || index >= size) throwIndexDefect(index, size);
}

// A length or capacity must not be negative.
void checkNonNegative(std::int64_t value);

// Signed 64-bit arithmetic that fails with OverflowDefect instead of wrapping.
std::int64_t checkedMultiply(std::int64_t a, std::int64_t b);
std::int64_t checkedAdd(std::int64_t a, std::int64_t b);

}  // namespace tandil
