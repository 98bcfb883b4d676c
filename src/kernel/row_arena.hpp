// RowArena: equal slots for kernel rows, carved out of large 2 MiB-aligned mappings that may use huge pages.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tandil {

// Every value of a freshly computed row is a first write, and on the C
// library's heap each 4 KiB page of a new row costs a page fault: on a
// 200 MB cache that is a quarter to a third of a short solve's time. Rows
// from one cache all fit one length (a row never holds more values than
// the kernel has samples), so they are kept in equal slots, cut out of
// mappings on 2 MiB boundaries that ask the kernel for huge pages: one
// fault then backs 512 pages where the system allows it, and everywhere
// else the mapping behaves as ordinary memory. A freed slot waits on a
// list for the next row; mappings are unmapped only with the arena. The
// arena is used by one thread at a time, that of its cache.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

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
    std::size_t slotsPerMapping = 0;
    std::vector<Mapping> mappings;
    std::size_t carved = 0;           // slots handed out of the newest mapping so far
    std::vector<double*> freeSlots;   // most recently freed last, reused first
};

// Slots of at least rowValues doubles; maps nothing until the first slot.
std::shared_ptr<RowArena> newRowArena(std::size_t rowValues);

// A slot of arena.slotValues unwritten doubles, 64-byte aligned; throws
// std::bad_alloc when no memory can be mapped.
double* takeSlot(RowArena& arena);

// Gives a slot of this arena back for reuse.
void returnSlot(RowArena& arena, double* slot) noexcept;

}  // namespace tandil
