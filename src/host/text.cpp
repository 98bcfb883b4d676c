// Text in and out of the interpreter: str objects are UTF-8, bytes are copied as they are.
#include "host/text.hpp"

#include "host/api_table.hpp"
#include "host/owned_ref.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

[[noreturn]] void failTextConversion() {
    api().PyErr_Clear();
    throw ValueError("Can't convert python obj to string");
}

std::string bytesText(PyObject* bytes) {
    char* buffer = nullptr;
    PySsize length = 0;
    if (api().PyBytes_AsStringAndSize(bytes, &buffer, &length) != 0 || buffer == nullptr) failTextConversion();
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::string> convertText(PyObject* object) {
    if (hasTypeOrSubtype(object, api().PyUnicode_Type)) {
        OwnedRef encoded(api().PyUnicode_AsUTF8String(object));
        if (!encoded) failTextConversion();
        return bytesText(encoded.get());
    }
    if (hasTypeOrSubtype(object, api().PyBytes_Type)) return bytesText(object);
    return std::nullopt;
}

}  // namespace tandil
