// KernelRow: kernel values of one sample against the active samples, in storage from the row arena, shared by cache and caller.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "rows/row_arena.hpp"
#include "shared/uninitialized_allocator.hpp"

namespace tandil {

// Storage of exactly one slot's length comes from the arena, any other
// length (and all storage without an arena) from the C library, aligned as
// UninitializedAllocator aligns it; the length alone tells a buffer's
// origin when it is freed. Sizing leaves doubles unwritten, as there.
// Buffers and their allocator travel together on swap and move, and each
// allocator keeps its arena alive; a copy of a row is an ordinary heap
// vector.
template <typename T>
struct RowAllocator : DefaultInitializingConstruct {
    using value_type = T;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;

    std::shared_ptr<RowArena> arena;  // null: every buffer from the C library

    RowAllocator() = default;
    explicit RowAllocator(std::shared_ptr<RowArena> from) noexcept : arena(std::move(from)) {}
    template <typename U>
    RowAllocator(const RowAllocator<U>& other) noexcept : arena(other.arena) {}

    RowAllocator select_on_container_copy_construction() const { return RowAllocator(); }

    T* allocate(std::size_t count) {
        if (fromArena(count)) return reinterpret_cast<T*>(takeSlot(*arena));
        return UninitializedAllocator<T>().allocate(count);
    }
    void deallocate(T* storage, std::size_t count) noexcept {
        if (fromArena(count)) {
            returnSlot(*arena, reinterpret_cast<double*>(storage));
        } else {
            UninitializedAllocator<T>().deallocate(storage, count);
        }
    }

    bool fromArena(std::size_t count) const noexcept {
        return arena && count * sizeof(T) == arena->slotValues * sizeof(double);
    }
};

template <typename T, typename U>
bool operator==(const RowAllocator<T>& a, const RowAllocator<U>& b) noexcept {
    return a.arena == b.arena;
}
template <typename T, typename U>
bool operator!=(const RowAllocator<T>& a, const RowAllocator<U>& b) noexcept {
    return !(a == b);
}

// Sizing a row leaves its values unwritten: every row is filled right after.
using RowValues = std::vector<double, RowAllocator<double>>;

// Entry slot holds K(row, active.distinctIndex[slot]) for the active set of
// the time the row was computed, or of the latest shrink that cut it: one
// value per distinct sample, so a layout listing a sample twice (regression's
// two sides) stores it once, and position pos reads entry active.slotOf[pos].
// A row whose values the cache left to the next pass over the active set
// (see DeferredFills) is not filled until that pass has read it: its
// readers ask `filled`.
struct KernelRow {
    RowValues data;
    bool filled = true;
};

// The cache and a pair step may hold a row at once; a holder's row stays
// valid after the cache drops it.
using SharedRow = std::shared_ptr<KernelRow>;

}  // namespace tandil
