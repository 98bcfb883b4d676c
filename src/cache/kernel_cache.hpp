// KernelCache: the row source the solvers see, an LRU cache of kernel rows in front of the Gaussian kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/ahead_rows.hpp"
#include "cache/deferred_fills.hpp"
#include "cache/kept_rows.hpp"
#include "cache/lru_cache.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "rows/row_store.hpp"

namespace tandil {

// Cached rows always cover the kernel's current active set: a shrink cuts
// them, a reset drops them. Beside the LRU, three ways to make a miss
// cheaper, none of which changes what a fetch returns, its counts or the
// cache's order: rows computed ahead of their fetch (AheadRows), rows a
// reset dropped kept to rebuild the rows asked for again (KeptRows), and
// fills left to the next pass over the active set (DeferredFills). Rows
// take their memory from `rows`.
struct KernelCache {
    LruCache cache;
    std::shared_ptr<GaussianKernel> kernel;
    std::int64_t accesses = 0;
    std::int64_t misses = 0;
    RowStore rows;
    AheadRows ahead;
    KeptRows kept;
    DeferredFills deferred;
};

// RangeDefect for a negative capacity, OverflowDefect when 3 * capacity / 2
// overflows, OutOfMemDefect when its index does not fit. Rows are split
// over the kernel's pool.
std::shared_ptr<KernelCache> newKernelCache(std::shared_ptr<GaussianKernel> kernel, std::int64_t capacity);

// The row of data row i over the active set, computed and cached on a miss.
SharedRow getRow(KernelCache& cache, std::int64_t i);

struct RowPair {
    SharedRow first;
    SharedRow second;
};

// getRow(i) then getRow(j), with the same counts and cache order; when both
// miss, the two rows are computed in one pass over the data.
RowPair getRowPair(KernelCache& cache, std::int64_t i, std::int64_t j);

// out[k] = getRow(keys[k]) for k = 0 .. count-1 in order: the same rows,
// counts, recency and evictions, and the same failure at the same point.
// Rows that are sure to miss are computed several in one pass over the
// data, so a batch streams the samples once per kMaxRowsPerPass rows.
void getRowBatch(KernelCache& cache, const std::int64_t* keys, std::int64_t count, SharedRow* out);

// Hints from now on come from `source` (a null fill: none), asked once the
// first time a pass has room; the hint given before is dropped.
void offerRowHints(KernelCache& cache, RowHintSource source);

// Data rows likely to be fetched soon, most likely first (at most
// kMaxRowHints are kept): a miss whose pass computes a single row computes
// the first of them that is not cached too, and keeps it beside the cache.
// A hint never changes a fetch's result, counts or the cache's order.
void hintNextRows(KernelCache& cache, const std::int64_t* keys, int count);

// activeSet must be a subsequence of the kernel's current active set.
void shrinkActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet);

// Sets any active set and drops every cached row; counters keep counting.
void resetActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet);

// For the end of a solve: drops every row the cache holds and hands their
// memory back (releaseRowMemory); counters keep counting.
void releaseRows(KernelCache& cache);

// "Cache misses: <misses> of <accesses> = <percent>%".
std::string cacheStatistics(const KernelCache& cache);

}  // namespace tandil
