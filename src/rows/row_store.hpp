// RowStore: where kernel rows get their memory: arena slots, and rows nobody holds any more kept for the next misses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rows/kernel_row.hpp"
#include "rows/row_arena.hpp"

namespace tandil {

struct WorkerPool;

// Rows the cache evicts, or that a rebuild after a reset has used up, while
// no caller holds them, are kept (at most kSpareRows, so that they add
// little to the cache's memory): a miss sizes one of them to the active set
// instead of allocating, with no call into the allocator and no first touch
// of fresh pages.
constexpr std::size_t kSpareRows = 8;

// A row shorter than 1/kShortRowDivisor of an arena slot is short: it gets
// storage of its own length, so that the rows of a much shrunk active set
// do not hold memory they never use.
constexpr std::size_t kShortRowDivisor = 2;

struct RowStore {
    std::shared_ptr<RowArena> arena;  // where new row storage comes from; null: the C library
    std::vector<SharedRow> spare;
};

// A store for rows of at most rowValues values, expecting to hold up to
// expectedRows of them at once; with a pool of several threads, its memory
// is made present on them (see RowArena).
RowStore newRowStore(std::size_t rowValues, WorkerPool* pool, std::size_t expectedRows);

// A row sized to `values` unwritten values, filled as far as its readers
// know: a spare one when there is one, otherwise a new one.
SharedRow takeRow(RowStore& store, std::size_t values);

// Sizes `data` to `values` unwritten values. When its storage is too short,
// it gets a whole arena slot, or, for a short row or a store without an
// arena, storage of its own length.
void sizeRowValues(const RowStore& store, RowValues& data, std::size_t values);

// Keeps the row for reuse when the caller's reference is the only one and
// the store has room; otherwise lets it go.
void giveBackRow(RowStore& store, SharedRow row);

// For the end of a solve: the spare rows go, and when no row of the store
// is held any more, their pages go back to the system (releaseArenaPages).
void releaseRowMemory(RowStore& store);

}  // namespace tandil
