// The thread count a solve asks for, read from TANDIL_NUM_THREADS, at most the CPUs the process may run on.
#pragma once

#include <cstdint>

namespace tandil {

// The CPUs this process may run on (its affinity mask), at least 1.
int availableCpuCount();

// Threads for a setting: absent, empty, "1" or anything that is not a
// decimal integer means 1; "0" or "auto" (any case) the available CPUs; a
// positive integer itself, but never more than the available CPUs: a
// thread beyond them only waits for a CPU another thread of the solve
// needs.
int threadCountFor(const char* setting);

// threadCountFor the current value of TANDIL_NUM_THREADS.
int threadCountFromEnvironment();

// A count a caller asked for directly, at least 1 and at most the available CPUs.
int cappedThreadCount(std::int64_t threads);

}  // namespace tandil
