// convertText: the text of an interpreter str or bytes object.
#pragma once

#include <optional>
#include <string>

#include "host/python_objects.hpp"

namespace tandil {

// UTF-8 of a str, the bytes of a bytes object (Python 2: of a str), nothing
// for any other object. ValueError "Can't convert python obj to string" when
// the encoding or the byte extraction fails (the interpreter's error is cleared).
std::optional<std::string> convertText(PyObject* object);

}  // namespace tandil
