// LRU bookkeeping: recency list by entry position, linear-probing index with backward-shift deletion.
#include "cache/lru_cache.hpp"

#include <string>
#include <utility>

#include "shared/failures.hpp"

namespace tandil {
namespace {

// The index holds floor(3 * capacity / 2) + 4 slots at least: a load of at
// most two thirds keeps probe runs short.
constexpr std::int64_t kIndexGrowthNumerator = 3;
constexpr std::int64_t kIndexGrowthDenominator = 2;
constexpr std::int64_t kIndexHeadroom = 4;
constexpr int kHashBits = 64;
// About 2^64 divided by the golden ratio. The product spreads neighbouring keys over its top bits,
// the ones homeSlot keeps.
constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ull;

// The shift binds tighter than the mask. With 32 slots slotShift is 59, so the top five bits of
// the product give a slot from 0 to 31.
std::uint64_t homeSlot(const LruCache& cache, std::int64_t key) {
    return (static_cast<std::uint64_t>(key) * kFibonacciMultiplier) >> cache.slotShift & cache.slotMask;
}

// Slot holding the key, or the empty slot where it would go.
std::uint64_t findSlot(const LruCache& cache, std::int64_t key) {
    std::uint64_t slot = homeSlot(cache, key);
    // Stops only because an empty slot exists. The index has more slots than capacity + 1, the
    // most entries held while put has inserted but not yet evicted.
    while (cache.table[slot] != 0 && cache.entries[cache.table[slot] - 1].key != key) {
        slot = (slot + 1) & cache.slotMask;
    }
    return slot;
}

// The entry must still carry its key, since both the search and the shifting read keys through the
// entries.
void removeFromIndex(LruCache& cache, std::int64_t key) {
    std::uint64_t hole = findSlot(cache, key);
    cache.table[hole] = 0;
    // Shift later members of the probe run back so that no lookup stops early.
    for (std::uint64_t slot = (hole + 1) & cache.slotMask; cache.table[slot] != 0; slot = (slot + 1) & cache.slotMask) {
        const std::uint64_t home = homeSlot(cache, cache.entries[cache.table[slot] - 1].key);
        // Distances wrap around the table. With 8 slots, a hole at 6 and a member at 1, a home of
        // 5 gives 4 >= 3 and the member moves into the hole. A home of 7 gives 2 >= 3, so it
        // stays, because its probe starts after the hole.
        const bool homeOutsideGap = ((slot - home) & cache.slotMask) >= ((slot - hole) & cache.slotMask);
        if (homeOutsideGap) {
            cache.table[hole] = cache.table[slot];
            cache.table[slot] = 0;
            hole = slot;
        }
    }
}

// The entry must be in the list: on one already unlinked, both links are -1 and this would reset
// head and tail, losing the whole list.
void unlink(LruCache& cache, std::int64_t e) {
    LruEntry& entry = cache.entries[e];
    if (entry.prev >= 0) cache.entries[entry.prev].next = entry.next; else cache.head = entry.next;
    if (entry.next >= 0) cache.entries[entry.next].prev = entry.prev; else cache.tail = entry.prev;
    entry.prev = entry.next = -1;
}

void linkAtHead(LruCache& cache, std::int64_t e) {
    LruEntry& entry = cache.entries[e];
    entry.prev = -1;
    entry.next = cache.head;
    if (cache.head >= 0) cache.entries[cache.head].prev = e; else cache.tail = e;
    cache.head = e;
}

// Fills an entry but neither links nor indexes it; put does both. Growing the pool can relocate
// the entries, so positions are passed around instead of references.
std::int64_t newEntry(LruCache& cache, std::int64_t key, SharedRow val) {
    std::int64_t e;
    if (!cache.freeEntries.empty()) {
        e = cache.freeEntries.back();
        cache.freeEntries.pop_back();
    } else {
        e = static_cast<std::int64_t>(cache.entries.size());
        cache.entries.emplace_back();
    }
    cache.entries[e].key = key;
    cache.entries[e].val = std::move(val);
    return e;
}

// The row is moved out so that a free entry keeps no share in it.
SharedRow dropEntry(LruCache& cache, std::int64_t e) {
    removeFromIndex(cache, cache.entries[e].key);
    unlink(cache, e);
    SharedRow val = std::move(cache.entries[e].val);
    cache.freeEntries.push_back(e);
    --cache.count;
    return val;
}

}  // namespace

// Capacity 5 wants 7 + 4 = 11 slots and gets 16; capacity 0 gets 4. A power of two lets slotMask
// wrap the probes.
std::int64_t indexSlotCount(std::int64_t capacity) {
    checkNonNegative(capacity);
    const std::int64_t wanted = checkedAdd(checkedMultiply(capacity, kIndexGrowthNumerator) / kIndexGrowthDenominator, kIndexHeadroom);
    std::int64_t slots = 1;
    while (slots < wanted) slots = checkedMultiply(slots, 2);
    return slots;
}

LruCache newLruCache(std::int64_t capacity) {
    const std::int64_t slots = indexSlotCount(capacity);
    LruCache cache;
    cache.capacity = capacity;
    std::int64_t* table = static_cast<std::int64_t*>(std::calloc(static_cast<std::size_t>(slots), sizeof(std::int64_t)));
    if (table == nullptr) {
        throw OutOfMemDefect("cannot allocate a row index of " + std::to_string(slots) + " slots");
    }
    cache.table.reset(table);
    cache.slotMask = static_cast<std::uint64_t>(slots) - 1;
    int bits = 0;
    while ((std::int64_t{1} << bits) < slots) ++bits;
    cache.slotShift = kHashBits - bits;  // bits >= 2: the headroom gives at least four slots
    return cache;
}

bool contains(const LruCache& cache, std::int64_t key) { return cache.table[findSlot(cache, key)] != 0; }

// The pointer goes into the entry pool, so it must be used or copied before the next put, which
// may grow the pool or evict the row.
const SharedRow* find(LruCache& cache, std::int64_t key) {
    const std::int64_t stored = cache.table[findSlot(cache, key)];
    if (stored == 0) return nullptr;
    const std::int64_t e = stored - 1;
    if (cache.head != e) {
        unlink(cache, e);
        linkAtHead(cache, e);
    }
    return &cache.entries[e].val;
}

const SharedRow& get(LruCache& cache, std::int64_t key) {
    const SharedRow* row = find(cache, key);
    if (row == nullptr) throw KeyError("key not found: " + std::to_string(key));
    return *row;
}

// Replacing a row leaves the count alone and evicts nothing; the old row comes back through the
// swap.
SharedRow put(LruCache& cache, std::int64_t key, SharedRow val) {
    const std::uint64_t slot = findSlot(cache, key);
    if (cache.table[slot] != 0) {
        const std::int64_t e = cache.table[slot] - 1;
        std::swap(cache.entries[e].val, val);
        unlink(cache, e);
        linkAtHead(cache, e);
        return val;
    }
    const std::int64_t e = newEntry(cache, key, std::move(val));
    // The slot found above is still right, as newEntry leaves the index alone. It must be filled
    // before an eviction, which may shift slots.
    cache.table[slot] = e + 1;
    linkAtHead(cache, e);
    ++cache.count;
    // At most capacity entries were held before, so at most one goes.
    SharedRow evicted;
    // With capacity 0 the new entry is itself the tail, so the row just put is handed straight
    // back.
    if (cache.count > cache.capacity) evicted = dropEntry(cache, cache.tail);
    return evicted;
}

void clear(LruCache& cache) {
    while (cache.head >= 0) dropEntry(cache, cache.head);
}

}  // namespace tandil
