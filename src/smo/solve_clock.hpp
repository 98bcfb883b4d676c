// The solve's CPU clock: the calling thread's CPU time plus that of the pool's threads, which work for it.
#pragma once

#include <limits>

#include "parallel/worker_pool.hpp"
#include "shared/clocks.hpp"

namespace tandil {

// CPU seconds of the calling thread and of the pool's threads: the time
// limit and the reported times are CPU seconds of the whole solve.
inline double solveCpuSeconds(const WorkerPool* pool) { return ownCpuSeconds() + workerCpuSeconds(pool); }

// How far the calling thread's own clock moves on before a step reads the
// workers' clocks again.
constexpr double kWorkerClockRefreshSeconds = 1e-3;

// The clock a solve with a time limit reads at every step. Reading another
// thread's CPU clock is a system call that locks that thread's run queue,
// which with many threads costs a noticeable part of the calling thread's
// time. So the workers' clocks are read again only once the caller's own
// clock has moved kWorkerClockRefreshSeconds on, and in between their last
// reading stands: the sum trails the full one by at most that much CPU
// time per worker, and never runs backwards. Without workers it is
// solveCpuSeconds. Reported times read the full sum.
struct StepClock {
    const WorkerPool* pool = nullptr;
    double ownAtRead = -std::numeric_limits<double>::infinity();  // never read yet
    double workersAtRead = 0.0;
};

inline double stepCpuSeconds(StepClock& clock) {
    const double own = ownCpuSeconds();
    if (threadCount(clock.pool) < 2) return own;
    if (own - clock.ownAtRead >= kWorkerClockRefreshSeconds) {
        clock.workersAtRead = workerCpuSeconds(clock.pool);
        clock.ownAtRead = own;
    }
    return own + clock.workersAtRead;
}

}  // namespace tandil
