// Thread CPU time, the only clock the solvers read.
#pragma once

#include <ctime>

namespace tandil {

constexpr double kSecondsPerNanosecond = 1e-9;

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * kSecondsPerNanosecond;
}

}  // namespace tandil
