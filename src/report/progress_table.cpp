// Progress table layouts; every field ends under the last character of its header word.
#include "report/progress_table.hpp"

#include "report/number_format.hpp"

namespace tandil {
namespace {

// Builds the table's header and rows as strings and leaves printing to the caller. The header is
// literal text while the rows are padded by these widths, so changing a width means editing both
// header strings too. Header and rows line up only when both get the same logObjective.
constexpr int kWideField = 10;
constexpr int kNarrowField = 8;
constexpr int kTimeDecimals = 2;
constexpr int kViolationDecimals = 6;
constexpr int kAsumDecimals = 2;

}  // namespace

std::string progressHeader(bool logObjective) {
    if (logObjective) {
        return "      step       time  violation        gap     obj(p)     obj(d) obj(d:est)    asum   active/size";
    }
    return "      step       time  violation obj(d:est)     asum   active/size";
}

// A value wider than its field is not cut but pushes the rest of its row right, as a step of 11
// digits does.
std::string progressRowText(const ProgressRow& row, bool logObjective) {
    std::string text = formatInt(row.step, kWideField);
    text += ' ' + formatFixed(row.time, kWideField, kTimeDecimals);
    text += ' ' + formatFixed(row.violation, kWideField, kViolationDecimals);
    if (logObjective) {
        text += ' ' + formatFixed(row.gap, kWideField, kViolationDecimals);
        text += ' ' + formatFixedDefault(row.primal, kWideField);
        text += ' ' + formatFixedDefault(row.dual, kWideField);
        text += ' ' + formatFixedDefault(row.dualEstimate, kWideField);
        // The header gives asum 8 characters here, so a separator would shift it and active one
        // column right.
        text += formatFixed(row.asum, kNarrowField, kAsumDecimals);  // the long layout has no blank here
    } else {
        text += ' ' + formatFixedDefault(row.dualEstimate, kWideField);
        text += ' ' + formatFixed(row.asum, kNarrowField, kAsumDecimals);
    }
    text += ' ' + formatInt(row.active, kNarrowField);
    // Size has no padding, so 5 active of 200 ends in "5/200".
    text += '/' + formatInt(row.size);
    return text;
}

}  // namespace tandil
