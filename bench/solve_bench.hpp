// One native classification solve on generated two-blob data, timed from outside.
#pragma once

#include <cstdint>
#include <string>

#include "shared/solve_result.hpp"

namespace tandil {
namespace bench {

struct SolveSettings {
    std::int64_t n = 5000;
    std::int64_t d = 20;
    double lmbda = 0.1;          // C = 10
    double tolPerLambda = 1e-3;  // tol = tolPerLambda * lmbda, the libsvm-equivalent 1e-3
    std::int64_t cacheSize = 10000;
    std::int64_t verbose = 0;    // > 0: the loop's progress table every `verbose` steps
    int threads = 1;             // of the pool the rows and passes run on
};

struct SolveTiming {
    SolveSettings settings;
    double wallSeconds = 0.0;   // steady_clock around runClassificationSmo
    double setupSeconds = 0.0;  // kernel, cache and problem construction
    SolveResult result;
    std::int64_t supportVectors = 0;
    std::int64_t boundedSupportVectors = 0;
    std::string cacheLine;
};

// Builds the problem as solveClassification does (gamma 1/d, shift 1,
// weights 1, shrinking every n steps, a pool of `threads` threads) and
// solves it once.
SolveTiming timeClassificationSolve(const SolveSettings& settings);

}  // namespace bench
}  // namespace tandil
