// HeapReturn: the freed heap of a large solve goes back to the system at the end of the call (and on demand).
#include "module/heap_return.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>

#include "module/training_data.hpp"

namespace tandil {
namespace {

// Less than what a call may leave resident (20 MB over its start): a solve
// that can't hold more, or a heap that keeps less free, is not worth trimming,
// whose cost is the page faults of the next call that reuses the memory.
constexpr double kRetainedBytesAllowed = 16.0 * 1024.0 * 1024.0;
constexpr double kMaxVariablesPerSample = 2.0;
constexpr std::size_t kKeepNoPadding = 0;

// The C library's heap counters (mallinfo2, glibc 2.33 on), field for field.
struct HeapCounters {
    std::size_t arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
};

// Free bytes the heap keeps; when the C library can't tell (it is older
// than mallinfo2, looked up at run time so that the module still loads
// there), as much as the solve could have held.
double heapFreeBytes(double bytesHeldAtMost) {
    using ReadCounters = HeapCounters (*)();
    static const auto readCounters = reinterpret_cast<ReadCounters>(dlsym(RTLD_DEFAULT, "mallinfo2"));
    if (readCounters == nullptr) return bytesHeldAtMost;
    return static_cast<double>(readCounters().fordblks);
}

}  // namespace

HeapReturn::~HeapReturn() {
    if (bytesHeldAtMost <= kRetainedBytesAllowed) return;
    if (heapFreeBytes(bytesHeldAtMost) <= kRetainedBytesAllowed) return;
    returnFreeHeap();
}

void returnFreeHeap() { malloc_trim(kKeepNoPadding); }

double solveFootprintBound(const TrainingData& data, std::int64_t cacheSize) {
    double values = heldValues(data);
    const double variables =
        kMaxVariablesPerSample * static_cast<double>(std::max<std::int64_t>(data.rowCount, data.y.size()));
    const double cachedRows = std::min(static_cast<double>(std::max<std::int64_t>(cacheSize, 0)), variables);
    values += cachedRows * variables;
    return values * sizeof(double);
}

}  // namespace tandil
