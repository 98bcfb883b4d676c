// RowArena: equal slots for kernel rows, carved out of large mappings whose pages are made present in bulk.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kernel/page_population.hpp"

namespace tandil {

// Every value of a freshly computed row is a first write, and on the C
// library's heap each 4 KiB page of a new row then costs a page fault of
// its own: on a 200 MB cache, 7 to 30% of a solve's time. Rows of one cache
// all fit one length (a row never holds more values than the kernel has
// samples), so they live in equal slots cut out of large mappings, and the
// pages of a mapping are made present a step at a time, just before the
// first slot reaching into the step is handed out: one system call per
// step instead of a fault per page (about 1.7 instead of 2.9 us a page,
// measured). A freed slot waits on a list for the next row; mappings are
// unmapped only with the arena, so the memory held is that of the most
// slots ever held at once, plus at most one step. The arena is used by one
// thread at a time, that of its cache.
//
// With row workers the rows' pages would fault on every thread at once,
// and the faults of one row, all under one page table, wait for each
// other's lock (5% of all threads' time at 15 threads). So an arena that
// knows the workers makes each new mapping present in full, each worker a
// different 2 MiB step (a page table of its own), and grows its mappings
// with the slots it has carved (a new one as large as all before, up to
// the slots expected, then a step per worker), so that few mappings are
// made present ahead of need, each on all threads, and at most about half
// of what is made present waits unused.
//
// Huge pages were tried and dropped: where the host has not backed the
// memory yet, a 2 MiB page cost more than its 512 small faults, and whole
// solves with 250 to 340 MB of rows spent 6 to 50% more time in the
// system than with small pages (less only for small row sets).
constexpr std::size_t kPopulateStepBytes = kPageTableSpan;

struct RowWorkers;

// A mapping holds at least this many slots, so that the part of it no slot
// fits in stays below 1/32 of it.
constexpr std::size_t kMinSlotsPerMapping = 32;

// One mapping, unmapped on destruction.
struct MappingRelease {
    std::size_t bytes = 0;
    void operator()(void* start) const noexcept;
};
using Mapping = std::unique_ptr<void, MappingRelease>;

struct RowArena {
    std::size_t slotValues = 0;       // doubles per slot, a whole number of cache lines
    std::size_t slotsPerMapping = 0;  // of every mapping without workers, of the first with them
    std::vector<Mapping> mappings;
    std::size_t newestSlots = 0;      // slots of the newest mapping
    std::size_t carved = 0;           // slots handed out of the newest mapping so far
    std::size_t carvedBefore = 0;     // slots of the older mappings, all handed out
    std::size_t populated = 0;        // bytes of the newest mapping made present so far
    bool populate = true;             // false: pages fault on first write, wherever that is
    std::weak_ptr<RowWorkers> workers;  // while they live, mappings grow and are made present on all of them
    std::size_t expectedSlots = 0;    // the most slots its owner expects to hold: growth stops there
    std::vector<double*> freeSlots;   // most recently freed last, reused first
};

// Slots of at least rowValues doubles; maps nothing until the first slot.
std::shared_ptr<RowArena> newRowArena(std::size_t rowValues, bool populate = true);

// From now on new mappings grow up to expectedSlots and are made present
// by these workers (see above), until the workers end.
void shareRowArena(RowArena& arena, const std::shared_ptr<RowWorkers>& workers, std::size_t expectedSlots);

// A slot of arena.slotValues unwritten doubles, 64-byte aligned; throws
// std::bad_alloc when no memory can be mapped.
double* takeSlot(RowArena& arena);

// Gives a slot of this arena back for reuse.
void returnSlot(RowArena& arena, double* slot) noexcept;

// When no slot is held any more, hands the pages of every mapping back to
// the system on the workers while they live (see handPagesBack), so that unmapping
// them later costs next to nothing: on one thread, a 200 MB arena took
// 25 to 35 ms to unmap at the end of a call, on 15 about 10 to release.
// Slots stay usable (their pages come back zeroed on the next write).
void releaseArenaPages(RowArena& arena);

}  // namespace tandil
