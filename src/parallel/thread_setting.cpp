// Parsing TANDIL_NUM_THREADS the way OMP_NUM_THREADS and its kin are read: anything not understood means one thread.
#include "parallel/thread_setting.hpp"

#include <sched.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tandil {
namespace {

constexpr const char* kVariable = "TANDIL_NUM_THREADS";
constexpr const char* kAuto = "auto";
constexpr int kDecimalBase = 10;

bool isAuto(const char* setting) {
    // Equal lengths keep the index into kAuto within bounds in the loop below.
    if (std::strlen(setting) != std::strlen(kAuto)) return false;
    for (std::size_t k = 0; setting[k] != '\0'; ++k) {
        if (std::tolower(static_cast<unsigned char>(setting[k])) != kAuto[k]) return false;
    }
    return true;
}

}  // namespace

int availableCpuCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Pid 0 asks for the calling thread's mask. The call also fails when the kernel's mask is
    // larger than cpu_set_t, and the count is then 1.
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? count : 1;
}

int threadCountFor(const char* setting) {
    if (setting == nullptr || *setting == '\0') return 1;
    if (isAuto(setting)) return availableCpuCount();
    const int cpus = availableCpuCount();
    long count = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        // One such character anywhere decides the result, so "-2", "4 " and "2,4" all give 1.
        if (!std::isdigit(static_cast<unsigned char>(*c))) return 1;
        count = count * kDecimalBase + (*c - '0');
        // Capping after every digit keeps a long string from overflowing. With 8 CPUs, "120" goes
        // 1, then 12 capped to 8, then 80 capped to 8.
        if (count > cpus) count = cpus;
    }
    return count == 0 ? cpus : static_cast<int>(count);
}

int threadCountFromEnvironment() { return threadCountFor(std::getenv(kVariable)); }

// Unlike the variable's "0", a zero here means one thread. The comparison is made in 64 bits,
// before the narrowing to int.
int cappedThreadCount(std::int64_t threads) {
    const int cpus = availableCpuCount();
    if (threads < 1) return 1;
    return threads > cpus ? cpus : static_cast<int>(threads);
}

}  // namespace tandil
