// Populating and releasing page-table spans of memory in parallel.
#include "rows/page_presence.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "parallel/parallel_loop.hpp"

namespace tandil {
namespace {

// The faults or releases of a span's pages cost far more than a hand-over:
// every span is worth a share of its own.
constexpr double kSpanCost = kLeastShareCost;

// madvise(advice) over the whole pages of the range, whole page-table spans
// per thread.
void adviseOnPool(WorkerPool* pool, void* start, std::size_t bytes, int advice) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (end <= begin) return;
    // Spans counted from the table boundary at or below begin.
    const std::uintptr_t firstTable = begin / kPageTableSpan * kPageTableSpan;
    const auto spans = static_cast<std::int64_t>((end - firstTable + kPageTableSpan - 1) / kPageTableSpan);
    parallelFor(pool, Work{spans, 1, kSpanCost}, [=](std::int64_t first, std::int64_t last) {
        const std::uintptr_t from = std::max(begin, firstTable + static_cast<std::uintptr_t>(first) * kPageTableSpan);
        const std::uintptr_t to = std::min(end, firstTable + static_cast<std::uintptr_t>(last) * kPageTableSpan);
        madvise(reinterpret_cast<void*>(from), to - from, advice);
    });
}

}  // namespace

void makePagesPresent(WorkerPool* pool, void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    adviseOnPool(pool, start, bytes, MADV_POPULATE_WRITE);
#else
    (void)pool, (void)start, (void)bytes;
#endif
}

void handPagesBack(WorkerPool* pool, void* start, std::size_t bytes) {
    adviseOnPool(pool, start, bytes, MADV_DONTNEED);
}

}  // namespace tandil
