// HeapReturn: the freed heap of a large solve goes back to the system at the end of the call (and on demand).
#pragma once

#include <cstdint>

namespace tandil {

struct TrainingData;

// Gives the heap's free memory back to the system when it goes away, if the
// call could have held more than about 16 MB and the heap keeps more than
// that free: the C library keeps freed memory for reuse, so one large solve
// would otherwise stay resident for the life of the process.
struct HeapReturn {
    double bytesHeldAtMost = 0.0;
    HeapReturn() = default;
    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;
    ~HeapReturn();
};

// Hands the heap's free pages back to the system now.
void returnFreeHeap();

// An upper bound of what a solve over the data holds: the rows, and a full
// cache of kernel rows as long as the active set of up to two variables per
// sample.
double solveFootprintBound(const TrainingData& data, std::int64_t cacheSize);

}  // namespace tandil
