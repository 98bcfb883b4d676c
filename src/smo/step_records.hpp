// The small records that the SMO passes hand each other: the scan's extremes, a pair, the objectives.
#pragma once

#include <cstdint>

namespace tandil {

struct Extremes {
    double violation = 0.0;
    double sum = 0.0;
    std::int64_t iPos = -1;  // active position of the largest gradient that can fall
    std::int64_t jPos = -1;  // active position of the smallest gradient that can rise
};

struct Objectives {
    double primal = 0.0;
    double dual = 0.0;  // D(a), which the solver drives down
};

struct PairPositions {
    std::int64_t pPos = -1;  // falling
    std::int64_t qPos = -1;  // rising
};

}  // namespace tandil
