// ProblemFields: what every problem view carries, the row source, the per-sample data and the shared parameters.
#pragma once

#include <cstdint>

#include "kernel/kernel_cache.hpp"

namespace tandil {

struct ProblemFields {
    KernelCache& cache;
    const double* y;  // n labels or targets
    const double* w;  // n weights
    std::int64_t n;
    double lmbda;
    double regParam;
    double smoothingParam;
    double maxAsum;
};

template <typename Problem>
ProblemFields problemFields(const Problem& problem) {
    return ProblemFields{*problem.k,   problem.y.data(), problem.w.data(), static_cast<std::int64_t>(problem.y.size()),
                         problem.lmbda, problem.regParam, problem.smoothingParam, problem.maxAsum};
}

}  // namespace tandil
