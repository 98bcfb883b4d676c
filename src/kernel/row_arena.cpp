// Carving row slots out of huge-page mappings and recycling them.
#include "kernel/row_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "kernel/uninitialized_allocator.hpp"

namespace tandil {
namespace {

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// `bytes` (a multiple of kHugePageBytes) of fresh memory starting on a
// kHugePageBytes boundary: mmap only promises page alignment, so the
// mapping is made one huge page longer and the ends outside the aligned
// range are given back.
Mapping mapAligned(std::size_t bytes) {
    const std::size_t padded = bytes + kHugePageBytes;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto rawStart = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = roundUp(rawStart, kHugePageBytes);
    const std::size_t head = start - rawStart;
    const std::size_t tail = padded - head - bytes;
    if (head > 0) munmap(raw, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(start + bytes), tail);
    auto* aligned = reinterpret_cast<void*>(start);
    // Advice only: a kernel without transparent huge pages, or with them
    // switched off, refuses it, and the mapping stays ordinary memory.
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return Mapping(aligned, MappingRelease{bytes});
}

}  // namespace

void MappingRelease::operator()(void* start) const noexcept { munmap(start, bytes); }

std::shared_ptr<RowArena> newRowArena(std::size_t rowValues) {
    auto arena = std::make_shared<RowArena>();
    const std::size_t slotBytes = roundUp(std::max<std::size_t>(rowValues, 1) * sizeof(double), kStorageAlignment);
    arena->slotValues = slotBytes / sizeof(double);
    arena->slotsPerMapping = roundUp(slotBytes * kMinSlotsPerMapping, kHugePageBytes) / slotBytes;
    return arena;
}

double* takeSlot(RowArena& arena) {
    if (!arena.freeSlots.empty()) {
        double* slot = arena.freeSlots.back();
        arena.freeSlots.pop_back();
        return slot;
    }
    if (arena.mappings.empty() || arena.carved == arena.slotsPerMapping) {
        const std::size_t bytes = roundUp(arena.slotsPerMapping * arena.slotValues * sizeof(double), kHugePageBytes);
        arena.mappings.push_back(mapAligned(bytes));
        arena.carved = 0;
        // Room for every slot ever carved, so that returnSlot never allocates.
        arena.freeSlots.reserve(arena.mappings.size() * arena.slotsPerMapping);
    }
    double* const base = static_cast<double*>(arena.mappings.back().get());
    return base + arena.carved++ * arena.slotValues;
}

void returnSlot(RowArena& arena, double* slot) noexcept { arena.freeSlots.push_back(slot); }

}  // namespace tandil
