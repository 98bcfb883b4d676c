// Number formatting of the printed lines: widths, precisions, widening, the parameter float rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "report/number_format.hpp"

namespace tandil {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The width is a minimum, not a limit: text longer than it is expected in full, so a case can
// expect more characters than its width.
struct IntCase {
    std::int64_t value;
    int width;
    const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the struct. It makes a failure report show the expected text.
void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormatInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(FormatInt, RightAlignedAndWidened) { EXPECT_EQ(formatInt(GetParam().value, GetParam().width), GetParam().text); }

// The cases cover padding and overflow of the width: -7 in width 3 gets one leading space, while
// 12345678901 has 11 digits and pushes past width 10. The smallest 64-bit value has no positive
// counterpart in that type, so formatting by negating first would break on it.
INSTANTIATE_TEST_SUITE_P(Cases, FormatInt,
                         ::testing::Values(IntCase{1000, 10, "      1000"}, IntCase{-7, 3, " -7"}, IntCase{0, 1, "0"},
                                           IntCase{12345678901, 10, "12345678901"},
                                           IntCase{std::numeric_limits<std::int64_t>::min(), 8,
                                                   "-9223372036854775808"},
                                           IntCase{42, 0, "42"}));

struct FixedCase {
    double value;
    int width;
    int precision;  // -1: the default precision ("Wf")
    const char* text;
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormatFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixed, MatchesTheCLibrary) {
    const FixedCase& c = GetParam();
    // A negative precision picks the function that takes no precision argument; zero is a real
    // precision and must go to the other one.
    const std::string text = c.precision < 0 ? formatFixedDefault(c.value, c.width) : formatFixed(c.value, c.width, c.precision);
    EXPECT_EQ(text, c.text);
}

// The value 0.0012345 is expected to end in 4, not 5, because its stored binary value lies just
// below the halfway point. The -1 cases expect six decimals, so 0.0000004 rounds to zero and
// -100.0, at 11 characters, outgrows width 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFixed,
    ::testing::Values(FixedCase{0.123, 10, 2, "      0.12"}, FixedCase{0.0012345, 10, 6, "  0.001234"},
                      FixedCase{3.25, 8, 2, "    3.25"}, FixedCase{-2.5, 6, 1, "  -2.5"},
                      FixedCase{7.0, 0, 0, "7."},  // the alternate form keeps the point
                      FixedCase{83.33333333333333, 0, 1, "83.3"}, FixedCase{1234.5, 10, 6, "1234.500000"},
                      FixedCase{-100.0, 10, 6, "-100.000000"}, FixedCase{kInf, 8, 2, "     inf"},
                      FixedCase{13.0, 10, -1, " 13.000000"}, FixedCase{-12.5, 10, -1, "-12.500000"},
                      FixedCase{12345.0, 10, -1, "12345.000000"}, FixedCase{-kInf, 10, -1, "      -inf"},
                      FixedCase{0.0000004, 10, -1, "  0.000000"}));

struct ParameterCase {
    double value;
    const char* text;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.value << " as \"" << c.text << '"'; }

class FormatParameterFloat : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(FormatParameterFloat, SixteenDigitsWithAPoint) {
    EXPECT_EQ(formatParameterFloat(GetParam().value), GetParam().text);
}

// Whole numbers gain ".0" up to 1e15, and 1e16 switches to an exponent, where no point is added.
// The sign survives on zero and infinity but is dropped from NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatParameterFloat,
    ::testing::Values(ParameterCase{1.0, "1.0"}, ParameterCase{0.1, "0.1"}, ParameterCase{1e20, "1e+20"},
                      ParameterCase{kInf, "inf"}, ParameterCase{-kInf, "-inf"}, ParameterCase{kNan, "nan"},
                      ParameterCase{-kNan, "nan"}, ParameterCase{9.999999974752427e-07, "9.999999974752427e-07"},
                      ParameterCase{1.000000013351432e-10, "1.000000013351432e-10"}, ParameterCase{100.0, "100.0"},
                      ParameterCase{-2.5, "-2.5"}, ParameterCase{1e15, "1000000000000000.0"},
                      ParameterCase{1e16, "1e+16"}, ParameterCase{-0.0, "-0.0"}));

}  // namespace
}  // namespace tandil
