// SmoControls: everything a solve loop is told besides its problem.
#pragma once

#include <cstdint>

#include "report/line_sink.hpp"
#include "report/output.hpp"
#include "shared/progress_callback.hpp"

namespace tandil {

// Asked between steps whether a signal wants the run stopped; it throws to stop it.
struct InterruptCheck {
    void (*function)(void* environment) = nullptr;
    void* environment = nullptr;
};

// The loop asks at most this often, in seconds of the monotonic clock, so
// that a check that has to take a lock or look at the host costs nothing per
// step. Wall time, since a signal waits in wall time; and that clock is read
// without a system call, so the loop can look at it every step.
constexpr double kInterruptPollSeconds = 0.05;

struct WorkerPool;

struct SmoControls {
    bool logObjective = false;
    std::int64_t verbose = 0;
    std::int64_t maxSteps = 0;
    std::int64_t shrinkingPeriod = 0;
    std::int64_t callbackPeriod = 0;
    double tol = 0.0;
    double timeLimit = 0.0;
    const ProgressCallback* callback = nullptr;
    LineSink lines;            // the progress table and the loop's messages
    InterruptCheck interrupt;  // unset: never asked
    WorkerPool* pool = nullptr;  // the passes' threads, whose CPU time counts as the solve's; null: none
};

// The controls of a loop with the loop's own parameters, whose lines go to
// standard output.
inline SmoControls printingControls(bool logObjective, std::int64_t verbose, std::int64_t maxSteps,
                                    std::int64_t shrinkingPeriod, std::int64_t callbackPeriod, double tol,
                                    double timeLimit, const ProgressCallback* callback, WorkerPool* pool) {
    return SmoControls{logObjective, verbose,   maxSteps, shrinkingPeriod,      callbackPeriod,
                       tol,          timeLimit, callback, standardOutputSink(), InterruptCheck{}, pool};
}

}  // namespace tandil
