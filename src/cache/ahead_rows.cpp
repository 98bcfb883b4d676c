// Keeping rows computed ahead of their fetch, oldest out first.
#include "cache/ahead_rows.hpp"

#include <algorithm>
#include <utility>

namespace tandil {

// Decides whether and how many rows to compute ahead, and keeps them in a doubly linked list
// threaded through arrays indexed by data row. New rows join at the newest end and evictions leave
// from the oldest, while a fetch may take a row from anywhere in constant time. A non-null rowOf
// entry marks a key as linked, so the row and its links must change together.
bool aheadPays(const AheadRows& ahead, const GaussianKernel& kernel) {
    if (ahead.mode != AheadMode::bySize) return ahead.mode == AheadMode::always;
    if (kernel.width < kMinAheadWidth) return false;
    const std::int64_t threads = threadCount(kernel.pool);
    const auto slots = static_cast<std::int64_t>(kernel.active.distinctIndex.size());
    return slots * kernel.width / threads >= kMinAheadShareValues;
}

int aheadPassRows(const AheadRows& ahead, const GaussianKernel& kernel) {
    if (ahead.mode == AheadMode::always) return kMaxRowsPerPass;
    // Integer division, then a floor of two, which leaves room for one row beyond the missed one:
    // width 16 gives 1, raised to 2.
    const std::int64_t rows = kernel.width / kFeaturesPerAheadRow;
    return static_cast<int>(std::clamp<std::int64_t>(rows, 2, kMaxRowsPerPass));
}

namespace {

// Needs a linked key. It leaves the key's own links and its row in place, so each caller then
// moves the row out or links the key again. Removing the sole row sets both ends to -1.
void unlink(AheadRows& ahead, std::int64_t key) {
    const std::int64_t before = ahead.older[key];
    const std::int64_t after = ahead.newer[key];
    if (before >= 0) ahead.newer[before] = after; else ahead.oldest = after;
    if (after >= 0) ahead.older[after] = before; else ahead.newest = before;
    --ahead.count;
}

}  // namespace

bool holdsAhead(const AheadRows& ahead, std::int64_t key) {
    return key >= 0 && key < static_cast<std::int64_t>(ahead.rowOf.size()) && ahead.rowOf[key] != nullptr;
}

SharedRow takeAhead(AheadRows& ahead, std::int64_t key) {
    if (!holdsAhead(ahead, key)) return nullptr;
    unlink(ahead, key);
    ++ahead.taken;
    // The move leaves the entry null, so holdsAhead is false for this key from here on.
    return std::move(ahead.rowOf[key]);
}

// The key must not be kept already, as linking it twice would break the list, and limit must not
// be negative. With limit 2 and rows 5 and 8 kept, adding 3 gives 5 back to the store; with limit
// 0 the new row itself goes.
void keepAhead(AheadRows& ahead, std::int64_t key, SharedRow row, std::int64_t rowCount, std::int64_t limit,
               RowStore& store) {
    if (ahead.rowOf.empty()) {
        ahead.rowOf.resize(static_cast<std::size_t>(rowCount));
        ahead.newer.assign(static_cast<std::size_t>(rowCount), -1);
        ahead.older.assign(static_cast<std::size_t>(rowCount), -1);
    }
    ahead.rowOf[key] = std::move(row);
    ahead.older[key] = ahead.newest;
    ahead.newer[key] = -1;
    if (ahead.newest >= 0) ahead.newer[ahead.newest] = key; else ahead.oldest = key;
    ahead.newest = key;
    ++ahead.count;
    ++ahead.computed;
    while (ahead.count > limit) {
        const std::int64_t oldest = ahead.oldest;
        unlink(ahead, oldest);
        giveBackRow(store, std::move(ahead.rowOf[oldest]));
    }
}

void renewAhead(AheadRows& ahead, std::int64_t key) {
    // Returning early for the newest key also ensures that another row remains after the unlink,
    // so ahead.newest is a valid index below.
    if (!holdsAhead(ahead, key) || ahead.newest == key) return;
    unlink(ahead, key);
    ahead.older[key] = ahead.newest;
    ahead.newer[key] = -1;
    ahead.newer[ahead.newest] = key;
    ahead.newest = key;
    ++ahead.count;
}

void dropAhead(AheadRows& ahead, RowStore& store) {
    while (ahead.oldest >= 0) {
        const std::int64_t oldest = ahead.oldest;
        unlink(ahead, oldest);
        giveBackRow(store, std::move(ahead.rowOf[oldest]));
    }
    ahead.hint.clear();
    // Marks the hint as already asked for, so the source is not consulted for the rows just
    // dropped.
    ahead.asked = true;
}

}  // namespace tandil
