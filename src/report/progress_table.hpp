// Progress table: the header and rows both solve loops print while verbose.
#pragma once

#include <cstdint>
#include <string>

namespace tandil {

struct ProgressRow {
    std::int64_t step = 0;
    double time = 0.0;
    double violation = 0.0;
    double gap = 0.0;
    double primal = 0.0;       // obj(p)
    double dual = 0.0;         // obj(d), -D
    double dualEstimate = 0.0; // obj(d:est), the running value
    double asum = 0.0;
    std::int64_t active = 0;
    std::int64_t size = 0;
};

// logObjective selects the long layout (with gap and objectives).
std::string progressHeader(bool logObjective);
std::string progressRowText(const ProgressRow& row, bool logObjective);

}  // namespace tandil
