// Clock readings: a thread's CPU seconds, and the monotonic clock for pacing.
#pragma once

#include <ctime>

namespace tandil {

constexpr double kSecondsPerNanosecond = 1e-9;

// A clock in seconds; 0 for a clock that cannot be read (a thread that has ended).
inline double clockSeconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * kSecondsPerNanosecond;
}

// CPU seconds of the calling thread alone.
inline double ownCpuSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The monotonic clock, read in user space: for pacing, never for reported times.
inline double monotonicSeconds() { return clockSeconds(CLOCK_MONOTONIC); }

}  // namespace tandil
