// Reusing row buffers across misses.
#include "kernel/row_pool.hpp"

#include <algorithm>
#include <utility>

namespace tandil {

SharedRow takeRow(RowPool& pool, std::size_t positions) {
    SharedRow row;
    if (pool.spare.empty()) {
        row = std::make_shared<KernelRow>(KernelRow{RowValues(RowAllocator<double>(pool.arena))});
    } else {
        // The row given back last goes out first, still with its old storage and values, so the
        // caller must overwrite every position.
        row = std::move(pool.spare.back());
        pool.spare.pop_back();
    }
    sizeRowValues(pool, row->data, positions);
    return row;
}

void sizeRowValues(const RowPool& pool, RowValues& values, std::size_t positions) {
    if (values.capacity() < positions) {
        // With 1000 values to a slot, 500 positions reserve the whole slot and 499 reserve just
        // 499.
        const bool wholeSlot = pool.arena && kShortRowDivisor * positions >= pool.arena->slotValues;
        values.clear();  // nothing to carry over: the row is filled afresh
        values.reserve(wholeSlot ? std::max(positions, pool.arena->slotValues) : positions);
    }
    values.resize(positions);
}

void giveBack(RowPool& pool, SharedRow row) {
    // The by-value parameter counts as one reference, so a caller must move its own in: a copy
    // kept elsewhere makes the count 2, and reusing that row would overwrite values still being
    // read.
    if (row && row.use_count() == 1 && pool.spare.size() < kSpareRows) pool.spare.push_back(std::move(row));
}

}  // namespace tandil
