// SolveResult: what a solve loop reports, to its caller and to the progress callback.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {

struct SolveResult {
    std::vector<double> a;   // n coefficients (classification) or 2n dual variables (regression)
    double b = 0.0;          // offsets of the last selection
    double c = 0.0;
    std::int64_t steps = 0;  // step counter at the stop, or maxSteps when the step limit ended the run
    double time = 0.0;       // thread CPU seconds since the loop started
    double violation = 0.0;  // last violation, unscaled (the stop test multiplies it by lmbda)
    double gap = 0.0;        // left at 0.0 by both loops
    double value = 0.0;      // running estimate of the dual value
};

}  // namespace tandil
