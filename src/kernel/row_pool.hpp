// RowPool: buffers of rows nobody holds any more, handed to the next misses instead of fresh allocations.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/kernel_row.hpp"

namespace tandil {

// Rows the cache evicts, or that a rebuild after a reset has used up, while
// no caller holds them. A miss sizes one of them to the active set instead
// of allocating: no call into the allocator and no first touch of fresh
// pages. At most kSpareRows are kept, so the pool adds little to the cache's
// memory.
constexpr std::size_t kSpareRows = 8;

struct RowPool {
    std::vector<SharedRow> spare;
    std::shared_ptr<RowArena> arena;  // where new row storage comes from; null: the C library
};

// A row sized to `positions` values, unwritten: a spare one when there is
// one, otherwise a new one.
SharedRow takeRow(RowPool& pool, std::size_t positions);

// A row shorter than 1/kShortRowDivisor of an arena slot is short: it gets
// storage of its own length, so that the rows of a much shrunk active set
// do not hold memory they never use.
constexpr std::size_t kShortRowDivisor = 2;

// Sizes `values` to `positions` unwritten values. When its storage is too
// short, it gets a whole arena slot, or, for a short row or a pool without
// an arena, storage of its own length.
void sizeRowValues(const RowPool& pool, RowValues& values, std::size_t positions);

// Keeps the row for reuse when the caller's reference is the only one and
// the pool has room; otherwise lets it go.
void giveBack(RowPool& pool, SharedRow row);

}  // namespace tandil
