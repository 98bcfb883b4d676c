// RowArena: equal slots for kernel rows, carved out of large mappings whose pages are made present in bulk.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "rows/page_presence.hpp"

namespace tandil {

struct WorkerPool;

// Every value of a freshly computed row is a first write, and on the C
// library's heap each 4 KiB page of a new row would cost a page fault of
// its own. Rows of one cache all fit one length (a row never holds more
// values than the kernel has samples), so they live in equal slots cut out
// of large mappings, whose pages are made present in bulk: one system call
// per page-table span instead of a fault per page. A freed slot waits on a
// list for the next row; mappings are unmapped only with the arena. The
// arena is used by one thread at a time, that of its cache.
//
// On one thread a mapping's pages are made present a span at a time, just
// before the first slot reaching into the span is handed out, so the memory
// held is that of the most slots ever held at once, plus at most one span.
// With a pool of several threads the rows' pages would fault on every
// thread at once, and the faults under one page table wait for each other's
// lock; so each new mapping is made present in full, split over the pool a
// span per thread (makePagesPresent), and grows with the slots carved so
// far (as large as all mappings before it, up to the slots expected, then a
// span per thread), so that few mappings are made present, each on all
// threads, and at most about half of what is made present waits unused.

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
    std::size_t slotsPerMapping = 0;  // of every mapping on one thread, of the first with a pool
    std::vector<Mapping> mappings;
    std::size_t newestSlots = 0;      // slots of the newest mapping
    std::size_t carved = 0;           // slots handed out of the newest mapping so far
    std::size_t carvedBefore = 0;     // slots of the older mappings, all handed out
    std::size_t populated = 0;        // bytes of the newest mapping made present so far
    WorkerPool* pool = nullptr;       // several threads: mappings grow and are made present on them
    std::size_t expectedSlots = 0;    // the most slots its owner expects to hold: growth stops there
    std::vector<double*> freeSlots;   // most recently freed last, reused first
};

// Slots of at least rowValues doubles; maps nothing until the first slot.
// With a pool of several threads (which must outlive the arena's use),
// mappings grow up to expectedSlots and are made present on the pool.
std::shared_ptr<RowArena> newRowArena(std::size_t rowValues, WorkerPool* pool = nullptr,
                                      std::size_t expectedSlots = 0);

// A slot of arena.slotValues unwritten doubles, 64-byte aligned; throws
// std::bad_alloc when no memory can be mapped.
double* takeSlot(RowArena& arena);

// Gives a slot of this arena back for reuse.
void returnSlot(RowArena& arena, double* slot) noexcept;

// With a pool of several threads and no slot held any more, hands the pages
// of every mapping back to the system, split over the pool, so that
// unmapping them later costs next to nothing (on one thread unmapping frees
// them just as fast). Slots stay usable: their pages come back zeroed on
// the next write.
void releaseArenaPages(RowArena& arena);

}  // namespace tandil
