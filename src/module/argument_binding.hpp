// checkCallArguments and fetchArgument: positional tuple plus keyword dictionary onto 17 named parameters.
#pragma once

#include <array>
#include <cstdint>

#include "host/python_objects.hpp"

namespace tandil {

constexpr std::int64_t kParameterCount = 17;
constexpr std::int64_t kRequiredParameterCount = 4;

using ParameterNames = std::array<const char*, kParameterCount>;

// True when the call may proceed; otherwise a TypeError naming the first
// problem is pending (or, exceptionally, the interpreter's own error).
bool checkCallArguments(PyObject* args, PyObject* kwargs, const ParameterNames& names, const char* functionName);

// The argument for one parameter, borrowed from the call, or null when the
// caller did not pass it.
PyObject* fetchArgument(PyObject* args, PyObject* kwargs, std::int64_t index, const char* name);

}  // namespace tandil
