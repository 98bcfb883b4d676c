// Keeping rows computed ahead of their fetch, a few at a time, oldest out first.
#include "cache/ahead_rows.hpp"

#include <utility>

namespace tandil {

bool aheadPays(const AheadRows& ahead, const GaussianKernel& kernel) {
    if (ahead.mode != AheadMode::bySize) return ahead.mode == AheadMode::always;
    if (kernel.width < kMinAheadWidth) return false;
    const std::int64_t threads = threadCount(kernel.pool);
    const auto slots = static_cast<std::int64_t>(kernel.active.distinctIndex.size());
    return slots * kernel.width / threads >= kMinAheadShareValues;
}

namespace {

int placeOf(const AheadRows& ahead, std::int64_t key) {
    for (int r = 0; r < ahead.count; ++r) {
        if (ahead.key[r] == key) return r;
    }
    return -1;
}

// Closes the gap at place r, keeping the age order.
void removeAt(AheadRows& ahead, int r) {
    for (int s = r + 1; s < ahead.count; ++s) {
        ahead.key[s - 1] = ahead.key[s];
        ahead.row[s - 1] = std::move(ahead.row[s]);
    }
    --ahead.count;
}

}  // namespace

bool holdsAhead(const AheadRows& ahead, std::int64_t key) { return placeOf(ahead, key) >= 0; }

SharedRow takeAhead(AheadRows& ahead, std::int64_t key) {
    const int r = placeOf(ahead, key);
    if (r < 0) return nullptr;
    SharedRow row = std::move(ahead.row[r]);
    removeAt(ahead, r);
    ++ahead.taken;
    return row;
}

void keepAhead(AheadRows& ahead, std::int64_t key, SharedRow row, RowStore& store) {
    if (ahead.count == kAheadRows) {
        giveBackRow(store, std::move(ahead.row[0]));
        removeAt(ahead, 0);
    }
    ahead.key[ahead.count] = key;
    ahead.row[ahead.count++] = std::move(row);
    ++ahead.computed;
}

void dropAhead(AheadRows& ahead, RowStore& store) {
    for (int r = 0; r < ahead.count; ++r) giveBackRow(store, std::move(ahead.row[r]));
    ahead.count = 0;
    ahead.hintCount = 0;
    ahead.asked = true;
}

}  // namespace tandil
