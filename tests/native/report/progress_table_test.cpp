// Progress table: both headers byte for byte, both row layouts, widening instead of cutting.
#include <gtest/gtest.h>

#include <string>

#include "report/progress_table.hpp"

namespace tandil {
namespace {

const char* const kLongHeader =
    "      step       time  violation        gap     obj(p)     obj(d) obj(d:est)    asum   active/size";
// Besides leaving out three columns, this layout gives asum nine characters where the long one
// gives it eight, so the long text with columns removed would not match.
const char* const kShortHeader = "      step       time  violation obj(d:est)     asum   active/size";

// The two dual values differ, 12.5 against 12.49, so printing one in the other's column changes
// the text. The gap equals primal minus dual, 13.0 - 12.5 = 0.5.
ProgressRow exampleRow() {
    ProgressRow row;
    row.step = 1000;
    row.time = 0.123;
    row.violation = 0.0012345;
    row.gap = 0.5;
    row.primal = 13.0;
    row.dual = 12.5;
    row.dualEstimate = 12.49;
    row.asum = 3.25;
    row.active = 80;
    row.size = 100;
    return row;
}

TEST(ProgressTable, Headers) {
    EXPECT_EQ(progressHeader(true), kLongHeader);
    EXPECT_EQ(progressHeader(true).size(), 98u);
    EXPECT_EQ(progressHeader(false), kShortHeader);
    EXPECT_EQ(progressHeader(false).size(), 66u);
}

TEST(ProgressTable, ExampleRows) {
    EXPECT_EQ(progressRowText(exampleRow(), true),
              "      1000       0.12   0.001234   0.500000  13.000000  12.500000  12.490000    3.25       80/100");
    EXPECT_EQ(progressRowText(exampleRow(), false), "      1000       0.12   0.001234  12.490000     3.25       80/100");
}

// Each field ends under the last character of its header word, until the size column.
TEST(ProgressTable, FieldsEndUnderTheirHeaderWords) {
    for (bool logObjective : {true, false}) {
        const std::string header = progressHeader(logObjective);
        const std::string row = progressRowText(exampleRow(), logObjective);
        const std::size_t slash = header.find('/');
        // This must hold before the loop runs, since the loop indexes both strings up to the same
        // slash.
        ASSERT_EQ(row.find('/'), slash);
        for (std::size_t k = 0; k + 1 < slash; ++k) {
            // A word ends where a non-blank is followed by a blank: "step" and "1000" both end at
            // column 9. Comparing the two flags catches a missing field end as well as an extra
            // one.
            const bool headerWordEnds = header[k] != ' ' && header[k + 1] == ' ';
            const bool fieldEnds = row[k] != ' ' && row[k + 1] == ' ';
            EXPECT_EQ(headerWordEnds, fieldEnds) << "column " << k << (logObjective ? " long" : " short");
        }
    }
}

// Each replaced value is wider than its column, such as 11 digits of step in 10 characters. The
// separating blank must remain, and later columns shift right instead of losing digits.
TEST(ProgressTable, WideValuesWidenTheRow) {
    ProgressRow row = exampleRow();
    row.step = 12345678901;
    row.violation = 1234.5;
    row.gap = -100.0;
    row.dualEstimate = -123456.0;
    row.active = 123456789;
    row.size = 1234567890;
    EXPECT_EQ(progressRowText(row, true),
              "12345678901       0.12 1234.500000 -100.000000  13.000000  12.500000 -123456.000000    3.25 "
              "123456789/1234567890");
    // The gap does not appear in this layout, so its widening cannot shift anything here.
    EXPECT_EQ(progressRowText(row, false),
              "12345678901       0.12 1234.500000 -123456.000000     3.25 123456789/1234567890");
}

}  // namespace
}  // namespace tandil
