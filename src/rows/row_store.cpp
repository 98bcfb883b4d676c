// Handing out row storage and reusing the rows nobody holds.
#include "rows/row_store.hpp"

#include <algorithm>
#include <utility>

namespace tandil {

RowStore newRowStore(std::size_t rowValues, WorkerPool* pool, std::size_t expectedRows) {
    RowStore store;
    store.arena = newRowArena(rowValues, pool, expectedRows);
    return store;
}

SharedRow takeRow(RowStore& store, std::size_t values) {
    SharedRow row;
    if (store.spare.empty()) {
        row = std::make_shared<KernelRow>(KernelRow{RowValues(RowAllocator<double>(store.arena))});
    } else {
        row = std::move(store.spare.back());
        store.spare.pop_back();
    }
    // A spare keeps the flag from its last use, so it is set again here.
    row->filled = true;
    sizeRowValues(store, row->data, values);
    return row;
}

void sizeRowValues(const RowStore& store, RowValues& data, std::size_t values) {
    if (data.capacity() < values) {
        // With slots of 1000 values, a request for 500 reserves all 1000, while 499 reserves just
        // 499. The reservation must equal the slot length exactly, because RowAllocator recognises
        // arena storage by length alone.
        const bool wholeSlot = store.arena && kShortRowDivisor * values >= store.arena->slotValues;
        data.clear();  // nothing to carry over: the row is filled afresh
        data.reserve(wholeSlot ? std::max(values, store.arena->slotValues) : values);
    }
    data.resize(values);
}

void giveBackRow(RowStore& store, SharedRow row) {
    // The parameter holds a reference itself, so a caller must move its row in; a copy kept
    // outside makes the count 2 and the row is not stored.
    if (row && row.use_count() == 1 && store.spare.size() < kSpareRows) store.spare.push_back(std::move(row));
}

void releaseRowMemory(RowStore& store) {
    // Spares occupy arena slots, and releaseArenaPages does nothing while a slot is out, so they
    // go first.
    store.spare.clear();
    if (store.arena != nullptr) releaseArenaPages(*store.arena);
}

}  // namespace tandil
