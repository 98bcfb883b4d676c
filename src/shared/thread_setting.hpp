// The thread count a solve asks for, read from TANDIL_NUM_THREADS.
#pragma once

namespace tandil {

// More threads than this are not started whatever the setting says.
constexpr int kMaxThreads = 1024;

// The CPUs this process may run on (its affinity mask), at least 1.
int availableCpuCount();

// Threads for a setting: absent, empty, "1" or anything that is not a
// decimal integer means 1; "0" or "auto" (any case) the available CPUs; a
// positive integer itself, up to kMaxThreads.
int threadCountFor(const char* setting);

// threadCountFor the current value of TANDIL_NUM_THREADS.
int threadCountFromEnvironment();

}  // namespace tandil
