// Carving row slots out of mappings made present in spans, and recycling them.
#include "rows/row_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "parallel/worker_pool.hpp"
#include "shared/uninitialized_allocator.hpp"

namespace tandil {
namespace {

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t bytesForSlots(const RowArena& arena, std::size_t slots) {
    return roundUp(slots * arena.slotValues * sizeof(double), kPageTableSpan);
}

std::size_t mappingBytes(const RowArena& arena) { return bytesForSlots(arena, arena.newestSlots); }

bool onPool(const RowArena& arena) { return threadCount(arena.pool) > 1; }

// On one thread every mapping holds the same slots. With a pool a new one
// holds as many as all before it (doubling what the arena holds), but no
// more than the expected slots still need; past the expected slots (rows
// set aside by a reset wait beside the cache's), a span per thread. The
// first is a mapping of one thread's size, and none is smaller.
std::size_t nextMappingSlots(const RowArena& arena) {
    const std::size_t held = arena.carvedBefore + arena.carved;
    if (!onPool(arena) || held == 0) return arena.slotsPerMapping;
    const std::size_t slotBytes = arena.slotValues * sizeof(double);
    std::size_t wanted = 0;
    if (held >= arena.expectedSlots) {
        wanted = static_cast<std::size_t>(threadCount(arena.pool)) * kPageTableSpan / slotBytes;
    } else {
        wanted = std::min(held, arena.expectedSlots - held);
    }
    // Whole spans: the slots that fit the rounded mapping are all usable.
    return bytesForSlots(arena, std::max(arena.slotsPerMapping, wanted)) / slotBytes;
}

// Makes the pages of the newest mapping present up to `bytes` (rounded up
// to a whole span), on the calling thread. Only a speed-up: a kernel
// without the request (before Linux 5.14) refuses it, and on a failure the
// pages fault on first write as any memory does.
void populateUpTo(RowArena& arena, std::size_t bytes) {
    if (bytes <= arena.populated) return;
    const std::size_t upTo = std::min(roundUp(bytes, kPageTableSpan), mappingBytes(arena));
#ifdef MADV_POPULATE_WRITE
    char* const start = static_cast<char*>(arena.mappings.back().get());
    madvise(start + arena.populated, upTo - arena.populated, MADV_POPULATE_WRITE);
#endif
    arena.populated = upTo;
}

}  // namespace

void MappingRelease::operator()(void* start) const noexcept { munmap(start, bytes); }

std::shared_ptr<RowArena> newRowArena(std::size_t rowValues, WorkerPool* pool, std::size_t expectedSlots) {
    auto arena = std::make_shared<RowArena>();
    const std::size_t slotBytes = roundUp(std::max<std::size_t>(rowValues, 1) * sizeof(double), kStorageAlignment);
    arena->slotValues = slotBytes / sizeof(double);
    arena->slotsPerMapping = roundUp(slotBytes * kMinSlotsPerMapping, kPageTableSpan) / slotBytes;
    arena->pool = pool;
    arena->expectedSlots = expectedSlots;
    return arena;
}

double* takeSlot(RowArena& arena) {
    if (!arena.freeSlots.empty()) {
        double* slot = arena.freeSlots.back();
        arena.freeSlots.pop_back();
        return slot;
    }
    if (arena.mappings.empty() || arena.carved == arena.newestSlots) {
        const std::size_t slots = nextMappingSlots(arena);
        const std::size_t bytes = bytesForSlots(arena, slots);
        void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        Mapping mapping(start, MappingRelease{bytes});  // unmapped again should the list fail to grow
        // Room for every slot ever carved, so that returnSlot never allocates.
        arena.freeSlots.reserve(arena.carvedBefore + arena.carved + slots);
        arena.mappings.push_back(std::move(mapping));
        arena.carvedBefore += arena.carved;
        arena.newestSlots = slots;
        arena.carved = 0;
        arena.populated = 0;
        if (onPool(arena)) {
            makePagesPresent(arena.pool, start, bytes);
            arena.populated = bytes;
        }
    }
    const std::size_t slotBytes = arena.slotValues * sizeof(double);
    populateUpTo(arena, (arena.carved + 1) * slotBytes);
    double* const base = static_cast<double*>(arena.mappings.back().get());
    return base + arena.carved++ * arena.slotValues;
}

void returnSlot(RowArena& arena, double* slot) noexcept { arena.freeSlots.push_back(slot); }

void releaseArenaPages(RowArena& arena) {
    if (!onPool(arena) || arena.freeSlots.size() != arena.carvedBefore + arena.carved) return;
    for (const Mapping& mapping : arena.mappings) {
        handPagesBack(arena.pool, mapping.get(), mapping.get_deleter().bytes);
    }
}

}  // namespace tandil
