// Thread CPU time, the only clock the solvers read; it also counts the threads working for the caller.
#pragma once

#include <ctime>
#include <vector>

namespace tandil {

constexpr double kSecondsPerNanosecond = 1e-9;

inline double clockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * kSecondsPerNanosecond;
}

// CPU clocks of the worker threads that compute for this thread's current
// solve, or null when it has none. Their time is the solve's time as much as
// the caller's own, so the time limit and the reported times stay CPU
// seconds of the whole solve.
inline thread_local const std::vector<clockid_t>* tWorkerClocks = nullptr;

inline double threadCpuSeconds() {
    double seconds = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (tWorkerClocks != nullptr) {
        for (clockid_t clock : *tWorkerClocks) seconds += clockSeconds(clock);
    }
    return seconds;
}

}  // namespace tandil
