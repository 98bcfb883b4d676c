// Populating and releasing page-table spans of memory in parallel.
#include "kernel/page_population.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "kernel/row_workers.hpp"

namespace tandil {
namespace {

// madvise(advice) over the whole pages of the range, a piece of whole
// page-table spans per thread.
void adviseOnWorkers(RowWorkers& workers, void* start, std::size_t bytes, int advice) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (end <= begin) return;
    // Spans counted from the table boundary at or below begin.
    const std::uintptr_t firstTable = begin / kPageTableSpan * kPageTableSpan;
    const auto spans = static_cast<std::int64_t>((end - firstTable + kPageTableSpan - 1) / kPageTableSpan);
    runSplit(workers, spans, 1, threadCount(workers), [=](std::int64_t first, std::int64_t last) {
        const std::uintptr_t from = std::max(begin, firstTable + static_cast<std::uintptr_t>(first) * kPageTableSpan);
        const std::uintptr_t to = std::min(end, firstTable + static_cast<std::uintptr_t>(last) * kPageTableSpan);
        madvise(reinterpret_cast<void*>(from), to - from, advice);
    });
}

}  // namespace

void makePagesPresent(RowWorkers& workers, void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    adviseOnWorkers(workers, start, bytes, MADV_POPULATE_WRITE);
#else
    (void)workers, (void)start, (void)bytes;
#endif
}

void handPagesBack(RowWorkers& workers, void* start, std::size_t bytes) {
    adviseOnWorkers(workers, start, bytes, MADV_DONTNEED);
}

}  // namespace tandil
