// Number formatting through snprintf, so that every text is the C library's own.
#include "report/number_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace tandil {
namespace {

// Long enough for any double in fixed notation (309 digits) plus sign and decimals.
constexpr int kFormatBufferSize = 512;

template <typename... Args>
std::string printed(const char* format, Args... args) {
    char buffer[kFormatBufferSize];
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    if (length < static_cast<int>(sizeof buffer)) return std::string(buffer, length > 0 ? length : 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::string formatInt(std::int64_t value, int width) {
    return printed("%*lld", width, static_cast<long long>(value));
}

std::string formatFixed(double value, int width, int precision) {
    return printed("%#*.*f", width, precision, value);
}

std::string formatFixedDefault(double value, int width) { return printed("%*f", width, value); }

std::string formatParameterFloat(double value) {
    if (std::isnan(value)) return "nan";
    std::string text = printed("%.16g", value);
    bool hasPointOrLetter = false;
    for (char& ch : text) {
        if (ch == ',') ch = '.';
        if (ch == '.' || std::isalpha(static_cast<unsigned char>(ch))) hasPointOrLetter = true;
    }
    if (!hasPointOrLetter) text += ".0";
    return text;
}

}  // namespace tandil
