// The solvers' clocks: thread CPU time, which also counts the threads working for the caller, and a pacing clock.
#pragma once

#include <ctime>
#include <limits>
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

inline double workerCpuSeconds() {
    double seconds = 0.0;
    if (tWorkerClocks != nullptr) {
        for (clockid_t clock : *tWorkerClocks) seconds += clockSeconds(clock);
    }
    return seconds;
}

// The monotonic clock, read in user space: for pacing, never for reported times.
inline double monotonicSeconds() { return clockSeconds(CLOCK_MONOTONIC); }

inline double threadCpuSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID) + workerCpuSeconds(); }

// How far the calling thread's own clock moves on before a step reads the
// workers' clocks again.
constexpr double kWorkerClockRefreshSeconds = 1e-3;

// The clock a solve with a time limit reads at every step. Reading another
// thread's CPU clock is a system call that locks that thread's run queue;
// with ten threads those reads took a tenth of the calling thread's time. So the workers' clocks are read again
// only once the caller's own clock has moved kWorkerClockRefreshSeconds on,
// and in between their last reading stands: the sum trails the full one by
// at most that much CPU time per worker, and never runs backwards. Without
// workers it is threadCpuSeconds(). Reported times read the full sum.
struct StepClock {
    double ownAtRead = -std::numeric_limits<double>::infinity();  // never read yet
    double workersAtRead = 0.0;
};

inline double stepCpuSeconds(StepClock& clock) {
    const double own = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (tWorkerClocks == nullptr) return own;
    if (own - clock.ownAtRead >= kWorkerClockRefreshSeconds) {
        clock.workersAtRead = workerCpuSeconds();
        clock.ownAtRead = own;
    }
    return own + clock.workersAtRead;
}

}  // namespace tandil
