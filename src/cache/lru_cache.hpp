// LruCache: kernel rows by row index, least recently used dropped first, index sized up front.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rows/kernel_row.hpp"

namespace tandil {

struct LruEntry {
    std::int64_t key = 0;
    SharedRow val;
    std::int64_t prev = -1;  // towards head (more recent)
    std::int64_t next = -1;  // towards tail (less recent)
};

struct FreeDeleter {
    void operator()(std::int64_t* slots) const { std::free(slots); }
};

// The recency list lives in a pool of entries linked by position, so entries
// never move and the pool grows only up to the number of rows really held.
// The index is open addressing with linear probing over 2^k slots, each slot
// holding an entry position plus one (0 marks an empty slot); it is zeroed
// memory from the allocator, so an index sized for a huge capacity costs
// nothing until it is used.
struct LruCache {
    std::int64_t capacity = 0;
    std::vector<LruEntry> entries;
    std::vector<std::int64_t> freeEntries;
    std::int64_t head = -1;
    std::int64_t tail = -1;
    std::int64_t count = 0;
    std::unique_ptr<std::int64_t[], FreeDeleter> table;
    std::uint64_t slotMask = 0;
    int slotShift = 0;
};

// RangeDefect for a negative capacity, OverflowDefect when 3 * capacity / 2
// overflows, OutOfMemDefect when the index does not fit in memory.
LruCache newLruCache(std::int64_t capacity);

bool contains(const LruCache& cache, std::int64_t key);
// Moves the entry to the head; KeyError "key not found: <key>" when absent.
const SharedRow& get(LruCache& cache, std::int64_t key);
// Returns the row the cache let go of: the one replaced, or the one evicted,
// or nullptr.
SharedRow put(LruCache& cache, std::int64_t key, SharedRow val);
// contains and get in one lookup: the held row made most recent, or nullptr.
const SharedRow* find(LruCache& cache, std::int64_t key);
void clear(LruCache& cache);

// Number of index slots for a capacity: the smallest power of two not below
// floor(3 * capacity / 2) + 4.
std::int64_t indexSlotCount(std::int64_t capacity);

// Visits every held row, in recency order from the head.
template <typename Visit>
void forEachRow(LruCache& cache, Visit visit) {
    for (std::int64_t e = cache.head; e >= 0; e = cache.entries[e].next) visit(*cache.entries[e].val);
}

// Visits every held key and row, in recency order from the head.
template <typename Visit>
void forEachEntry(const LruCache& cache, Visit visit) {
    for (std::int64_t e = cache.head; e >= 0; e = cache.entries[e].next) visit(cache.entries[e].key, cache.entries[e].val);
}

}  // namespace tandil
