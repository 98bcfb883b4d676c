// setPythonException, raisePythonError and the module's generic exception class.
#include "host/error_translation.hpp"

#include <array>
#include <string>

#include "host/api_table.hpp"
#include "host/owned_ref.hpp"
#include "host/text.hpp"

namespace tandil {
namespace {

constexpr const char* kGenericClassName = "pybridge.PyBridgeException";
constexpr const char* kGenericClassAttribute = "PyBridgeException";
constexpr const char* kClassNamePrefix = "pybridge.";
constexpr const char* kMessagePrefix = "Unexpected error encountered: ";
constexpr const char* kStringifyFailure = "Can not stringify exception";

enum class Kind {
    Exception, ArithmeticDefect, FloatingPointDefect, OverflowDefect, DivByZeroDefect, AssertionDefect,
    OSError, IOError, ValueError, EOFError, OutOfMemDefect, KeyError, IndexDefect
};

// Turns the run-time kind into a C++ exception type, since handlers select by type.
// Kind::Exception only breaks, so control reaches the final throw and the function never returns.
[[noreturn]] void throwFailure(Kind kind, std::string message) {
    switch (kind) {
        case Kind::ArithmeticDefect: throw ArithmeticDefect(std::move(message));
        case Kind::FloatingPointDefect: throw FloatingPointDefect(std::move(message));
        case Kind::OverflowDefect: throw OverflowDefect(std::move(message));
        case Kind::DivByZeroDefect: throw DivByZeroDefect(std::move(message));
        case Kind::AssertionDefect: throw AssertionDefect(std::move(message));
        case Kind::OSError: throw OSError(std::move(message));
        case Kind::IOError: throw IOError(std::move(message));
        case Kind::ValueError: throw ValueError(std::move(message));
        case Kind::EOFError: throw EOFError(std::move(message));
        case Kind::OutOfMemDefect: throw OutOfMemDefect(std::move(message));
        case Kind::KeyError: throw KeyError(std::move(message));
        case Kind::IndexDefect: throw IndexDefect(std::move(message));
        case Kind::Exception: break;
    }
    throw Exception(std::move(message));
}

// Each initialisation's generic class, under the object that the functions of
// its module receive as their first argument: the module itself (Python 3)
// or, where the module hands over no object of its own (Python 2), the
// class. Plain pointers for the whole process; the binding's own reference.
struct GenericClassEntry {
    PyObject* owner;
    PyObject* genericClass;
};
constexpr std::size_t kGenericClassSlots = 64;
std::array<GenericClassEntry, kGenericClassSlots> genericClasses{};
std::size_t genericClassCount = 0;

// The newest class is remembered in the API table in every case. Once all 64 slots are taken,
// further owners are not listed, and genericExceptionClassFor answers them with that newest class.
void recordGenericClass(PyObject* owner, PyObject* genericClass) {
    api().genericExceptionClass = genericClass;
    if (genericClassCount < genericClasses.size()) genericClasses[genericClassCount++] = {owner, genericClass};
}

struct FetchedError {
    OwnedRef type;
    OwnedRef value;
    OwnedRef traceback;
};

// PyErr_Fetch hands over its references and clears the pending error, so interpreter calls such as
// PyObject_Str may follow. A null type means nothing was pending, and normalising is skipped.
// Otherwise normalising makes value a real instance, whose text can be taken.
FetchedError fetchNormalisedError() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    api().PyErr_Fetch(&type, &value, &traceback);
    if (type != nullptr) api().PyErr_NormalizeException(&type, &value, &traceback);
    return FetchedError{OwnedRef(type), OwnedRef(value), OwnedRef(traceback)};
}

// Without PyErr_Restore an error could not be handed back, so each one is then treated as ordinary
// and translated.
bool isOrdinaryException(PyObject* type) {
    return api().PyErr_Restore == nullptr || api().PyErr_GivenExceptionMatches(type, api().PyExc_Exception) != 0;
}

std::string objectText(PyObject* object) {
    OwnedRef text(api().PyObject_Str(object));
    if (!text) {
        // Making the text raised an error of its own, which must not stay pending once the failure
        // travels as a C++ exception.
        api().PyErr_Clear();
        throw AssertionDefect(kStringifyFailure);
    }
    std::optional<std::string> converted = convertText(text.get());
    if (!converted) throw AssertionDefect(kStringifyFailure);
    return *converted;
}

bool matches(PyObject* type, PyObject* exceptionClass) {
    return api().PyErr_GivenExceptionMatches(type, exceptionClass) != 0;
}

Kind kindOf(PyObject* type) {
    const ApiTable& t = api();
    if (matches(type, t.PyExc_IndexError)) return Kind::IndexDefect;
    // On Python 3 IOError is another name for OSError, so the list below would end on its IOError
    // entry; this returns OSError instead. Classes that also derive from a later entry are let
    // through: io.UnsupportedOperation is both an OSError and a ValueError and comes out as
    // ValueError.
    if (t.major == kPython3 && matches(type, t.PyExc_IOError) && !matches(type, t.PyExc_ValueError) &&
        !matches(type, t.PyExc_EOFError) && !matches(type, t.PyExc_MemoryError) && !matches(type, t.PyExc_KeyError)) {
        return Kind::OSError;
    }
    // From general to special, so that the last match is the most special.
    const struct {
        PyObject* exceptionClass;
        Kind kind;
    } ordered[] = {
        {t.PyExc_ArithmeticError, Kind::ArithmeticDefect}, {t.PyExc_FloatingPointError, Kind::FloatingPointDefect},
        {t.PyExc_OverflowError, Kind::OverflowDefect},     {t.PyExc_ZeroDivisionError, Kind::DivByZeroDefect},
        {t.PyExc_AssertionError, Kind::AssertionDefect},   {t.PyExc_OSError, Kind::OSError},
        {t.PyExc_IOError, Kind::IOError},                  {t.PyExc_ValueError, Kind::ValueError},
        {t.PyExc_EOFError, Kind::EOFError},                {t.PyExc_MemoryError, Kind::OutOfMemDefect},
        {t.PyExc_KeyError, Kind::KeyError},
    };
    // ZeroDivisionError matches ArithmeticError first and its own entry later, so it ends as
    // DivByZeroDefect. TypeError matches no entry and stays Exception.
    Kind kind = Kind::Exception;
    for (const auto& entry : ordered) {
        if (matches(type, entry.exceptionClass)) kind = entry.kind;
    }
    return kind;
}

}  // namespace

PyObject* newGenericExceptionClass() { return api().PyErr_NewException(kGenericClassName, nullptr, nullptr); }

bool registerBinding(PyObject* module, PyObject* genericClass, PyObject* owner) {
    // The binding's own reference keeps the class alive for setPythonException
    // even if the module attribute is deleted; the module takes the other.
    recordGenericClass(owner, genericClass);
    api().Py_IncRef(genericClass);
    return api().PyModule_AddObject(module, kGenericClassAttribute, genericClass) == 0;
}

// Owners are compared by address only. One that was never recorded gets the newest class, which is
// null until a binding has registered.
PyObject* genericExceptionClassFor(PyObject* owner) {
    // Newest first: a module at the address of one that has gone is the newer.
    for (std::size_t k = genericClassCount; k-- > 0;) {
        if (genericClasses[k].owner == owner) return genericClasses[k].genericClass;
    }
    return api().genericExceptionClass;
}

PyObject* setPythonException(const Exception& failure, PyObject* genericClass) {
    const std::string className = kClassNamePrefix + failure.kind();
    // A new class is made for each failure, derived from genericClass, so Python code that catches
    // genericClass catches this one too. PyErr_SetString takes its own reference, so the local one
    // may be dropped on return.
    OwnedRef failureClass(api().PyErr_NewException(className.c_str(), genericClass, nullptr));
    if (!failureClass) return nullptr;  // the interpreter's own error stays pending
    const std::string text = kMessagePrefix + failure.message();
    api().PyErr_SetString(failureClass.get(), text.c_str());
    return nullptr;
}

void raisePythonError() {
    FetchedError error = fetchNormalisedError();
    if (!error.type) throw AssertionDefect("a Python call failed without setting an error");
    if (!isOrdinaryException(error.type.get())) {
        // PyErr_Restore takes ownership of all three references, hence release() rather than
        // get(). The error is pending again when PendingPythonError is thrown, so a
        // KeyboardInterrupt keeps its type, value and traceback.
        api().PyErr_Restore(error.type.release(), error.value.release(), error.traceback.release());
        throw PendingPythonError{};
    }
    // Only text and kind survive from here; the traceback is dropped with error. On Python 3,
    // ValueError('bad') gives the message "<class 'ValueError'>: bad". A failing conversion throws
    // AssertionDefect in place of the original failure.
    const std::string valueText = objectText(error.value.get());
    const std::string typeText = objectText(error.type.get());
    const Kind kind = kindOf(error.type.get());
    throwFailure(kind, typeText + ": " + valueText);
}

}  // namespace tandil
