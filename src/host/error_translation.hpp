// Error translation between tandil's failure kinds and Python exceptions, both ways.
//
// Outward (setPythonException, the solve stage of both exported functions):
// every failure becomes an instance of a fresh class "pybridge.<kind>" derived
// from the module's PyBridgeException, with the text
// "Unexpected error encountered: <message>".
//
//   failure kind          Python class raised         message built from
//   --------------------  --------------------------  -------------------------------
//   Exception             pybridge.Exception          the failure's message
//   Defect                pybridge.Defect             "
//   ArithmeticDefect      pybridge.ArithmeticDefect   "
//   OverflowDefect        pybridge.OverflowDefect     "over- or underflow"
//   DivByZeroDefect       pybridge.DivByZeroDefect    "division by zero"
//   FloatingPointDefect   pybridge.FloatingPointDefect the failure's message
//   IndexDefect           pybridge.IndexDefect        "index i not in 0 .. last", ...
//   RangeDefect           pybridge.RangeDefect        "value out of range: v notin lo .. hi"
//   AssertionDefect       pybridge.AssertionDefect    the failed check's text
//   OutOfMemDefect        pybridge.OutOfMemDefect     also std::bad_alloc, std::length_error
//   RecoverableError      pybridge.RecoverableError   the failure's message
//   ValueError            pybridge.ValueError         conversion and argument-value texts
//   KeyError              pybridge.KeyError           "key not found: <key>"
//   IOError               pybridge.IOError            the failure's message
//   EOFError              pybridge.EOFError           "
//   OSError               pybridge.OSError            "
//   any other C++ error   pybridge.Defect             its what() text
//
// The binding stage (argument checks and scalar conversions) differs: a
// RecoverableError of any kind becomes a plain TypeError carrying the message
// unchanged; everything else takes the table above.
//
// Inward (raisePythonError, a Python call that failed): the pending error
// becomes a failure with the text "<str(type)>: <str(value)>". IndexError
// gives IndexDefect; on Python 3 an OSError (IOError is the same class) that
// is not also a ValueError, EOFError, MemoryError or KeyError gives OSError;
// otherwise the most special match of ArithmeticError, FloatingPointError,
// OverflowError, ZeroDivisionError, AssertionError, OSError, IOError,
// ValueError, EOFError, MemoryError, KeyError names the kind, and no match
// gives Exception. An error whose class does not derive from Exception
// (KeyboardInterrupt, SystemExit, GeneratorExit) is not translated: it is
// put back as it was and travels out as PendingPythonError.
#pragma once

#include "host/python_objects.hpp"
#include "shared/failures.hpp"

namespace tandil {

// Thrown when the interpreter's own error is pending and must reach the
// caller unchanged. Deliberately not a tandil::Exception nor a std::exception.
struct PendingPythonError {};

// A new PyBridgeException class (a new reference), one per initialisation;
// null with the interpreter's error pending.
PyObject* newGenericExceptionClass();

// Publishes the class on the module as "PyBridgeException", taking over the
// reference, and keeps it as the class of every failure raised through the
// functions that receive `owner` as their first argument. False when the
// interpreter refused, with its error pending. A later initialisation never
// changes the class of an earlier module.
bool registerBinding(PyObject* module, PyObject* genericClass, PyObject* owner);

// The class registered for `owner`; for an owner never registered, the
// newest class.
PyObject* genericExceptionClassFor(PyObject* owner);

// Sets the pending Python exception for a failure, of a new class derived
// from the given generic class; returns the null object.
PyObject* setPythonException(const Exception& failure, PyObject* genericClass);

// Turns the pending Python error into a failure of the mapped kind and throws it.
[[noreturn]] void raisePythonError();

}  // namespace tandil
