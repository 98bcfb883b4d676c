// Number formatting of tandil's printed lines: C-library conversions, widened rather than cut.
#pragma once

#include <cstdint>
#include <string>

namespace tandil {

// "Wd": decimal, right-aligned in width characters.
std::string formatInt(std::int64_t value, int width = 0);

// "W.Pf": fixed point with precision digits after the point (alternate form),
// right-aligned in width characters.
std::string formatFixed(double value, int width, int precision);

// "Wf": fixed point with the C library's default precision, right-aligned.
std::string formatFixedDefault(double value, int width);

// Float rule of the run description: "%.16g", with a ".0" appended when the
// text shows neither a point nor a letter; "nan" whatever its sign.
std::string formatParameterFloat(double value);

}  // namespace tandil
