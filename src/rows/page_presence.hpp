// Making fresh memory's pages present, or handing them back, split over a pool a page table's span per piece.
#pragma once

#include <cstddef>

namespace tandil {

struct WorkerPool;

// The span of one page table (2 MiB of 4 KiB pages on x86-64): the faults
// of pages under one table, and their release, take turns on its lock.
constexpr std::size_t kPageTableSpan = std::size_t{2} << 20;

// Makes the whole pages of [start, start + bytes) present, for writing,
// split over the pool at page-table boundaries, so that no two threads
// fault under one table. Only a speed-up: without the request (before
// Linux 5.14) or on a failure, the pages fault on first write as any do.
void makePagesPresent(WorkerPool* pool, void* start, std::size_t bytes);

// Hands the whole pages of [start, start + bytes) back to the system, split
// the same way; they read as zeros when touched again.
void handPagesBack(WorkerPool* pool, void* start, std::size_t bytes);

}  // namespace tandil
