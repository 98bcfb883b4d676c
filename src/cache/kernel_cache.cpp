// Row fetches through the cache, and keeping cached rows in step with the active set.
#include "cache/kernel_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "parallel/parallel_loop.hpp"
#include "report/number_format.hpp"

namespace tandil {
namespace {

constexpr double kPercent = 100.0;

// A stretch of slots that a shrink keeps: old slots from .. from+length-1
// become new slots to .. to+length-1.
struct KeptRun {
    std::size_t from;
    std::size_t to;
    std::size_t length;
};

// Where each slot of the layout `kept` takes its value from in a row over the
// view `old`: the old slot of the same sample (the value depends only on the
// two samples, so it is the same number whichever equal position the shrink
// kept). New slots are numbered by first appearance, as a view numbers them.
// The map depends only on the two layouts, so it is made once per shrink.
std::vector<KeptRun> keptRuns(const GaussianKernel& kernel, const SampleView& old,
                              const std::vector<std::int64_t>& kept, std::vector<std::int64_t>& oldSlotOf) {
    oldSlotOf.assign(kernel.rowCount, -1);
    for (std::size_t slot = 0; slot < old.distinctIndex.size(); ++slot) {
        oldSlotOf[old.distinctIndex[slot]] = static_cast<std::int64_t>(slot);
    }
    std::vector<KeptRun> runs;
    std::size_t to = 0;
    for (std::int64_t j : kept) {
        if (j < 0 || j >= kernel.rowCount || oldSlotOf[j] < 0) continue;
        const auto from = static_cast<std::size_t>(oldSlotOf[j]);
        oldSlotOf[j] = -1;  // later positions of j share this slot
        if (!runs.empty() && runs.back().from + runs.back().length == from &&
            runs.back().to + runs.back().length == to) {
            ++runs.back().length;
        } else {
            runs.push_back(KeptRun{from, to, 1});
        }
        ++to;
    }
    return runs;
}

// Whether the runs keep the old slot order, so that a row compacts in place.
bool inOrder(const std::vector<KeptRun>& runs) {
    for (std::size_t r = 1; r < runs.size(); ++r) {
        if (runs[r].from < runs[r - 1].from + runs[r - 1].length) return false;
    }
    return true;
}

// Cuts a row laid out over the old slots whose runs keep their order:
// every run moves towards the front.
void cutRowInPlace(KernelRow& row, const std::vector<KeptRun>& runs, std::size_t keptSlots) {
    double* data = row.data.data();
    for (const KeptRun& run : runs) {
        if (run.from != run.to) std::memmove(data + run.to, data + run.from, run.length * sizeof(double));
    }
    row.data.resize(keptSlots);
}

// Cuts a row laid out over the old slots whose runs change order: gathered
// into `spare`, whose buffer the row then takes, leaving its own for the
// next row.
void cutRowGathered(KernelRow& row, const std::vector<KeptRun>& runs, std::size_t keptSlots, RowValues& spare,
                    const RowStore& store) {
    sizeRowValues(store, spare, keptSlots);
    for (const KeptRun& run : runs) {
        std::memcpy(spare.data() + run.to, row.data.data() + run.from, run.length * sizeof(double));
    }
    row.data.swap(spare);
}

std::vector<KernelRow*> cachedAndAheadRows(KernelCache& cache) {
    std::vector<KernelRow*> rows;
    const auto collect = [&](KernelRow& row) { rows.push_back(&row); };
    forEachRow(cache.cache, collect);
    forEachAheadRow(cache.ahead, collect);
    return rows;
}

// The work of cutting rows: a moved value costs a feature product in the
// split rule's measure.
Work cutWork(std::int64_t rows, std::size_t keptSlots) {
    return Work{rows, 1, static_cast<double>(keptSlots)};
}

// Every cached and ahead row cut in place, the rows split over the pool:
// the cuts of different rows are independent, and together they move most
// of the cache's values.
void cutRowsInPlace(KernelCache& cache, const std::vector<KeptRun>& runs, std::size_t keptSlots) {
    const std::vector<KernelRow*> rows = cachedAndAheadRows(cache);
    const auto count = static_cast<std::int64_t>(rows.size());
    parallelFor(cache.kernel->pool, cutWork(count, keptSlots), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) cutRowInPlace(*rows[r], runs, keptSlots);
    });
}

// The same for runs out of order, each row gathered through a spare buffer
// (regression's shrinks). Every range of the split takes a spare of its
// own, all sized here, since the arena hands out slots to one thread only;
// a spare sized to keptSlots only ever swaps for a longer buffer (a row
// holds a value per old slot), so no cut allocates. On one thread this is
// one spare reused row after row.
void cutRowsGathered(KernelCache& cache, const std::vector<KeptRun>& runs, std::size_t keptSlots) {
    const std::vector<KernelRow*> rows = cachedAndAheadRows(cache);
    const auto count = static_cast<std::int64_t>(rows.size());
    if (count == 0) return;
    WorkerPool* pool = cache.kernel->pool;
    const Work work = cutWork(count, keptSlots);
    std::vector<RowValues> spares;
    const std::int64_t ranges = rangeCount(pool, work);
    spares.reserve(static_cast<std::size_t>(ranges));
    for (std::int64_t s = 0; s < ranges; ++s) {
        spares.emplace_back(RowAllocator<double>(cache.rows.arena));
        sizeRowValues(cache.rows, spares.back(), keptSlots);
    }
    parallelForRanges(pool, work, [&](std::int64_t range, std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) cutRowGathered(*rows[r], runs, keptSlots, spares[range], cache.rows);
    });
}

// Whether the layout lists exactly these samples, position by position.
bool laysOut(const SampleView& view, const std::vector<std::int64_t>& samples) {
    if (view.invalidEntry >= 0 || view.slotOf.size() != samples.size()) return false;
    for (std::size_t pos = 0; pos < samples.size(); ++pos) {
        if (view.distinctIndex[view.slotOf[pos]] != samples[pos]) return false;
    }
    return true;
}

// Batch positions after a miss searched for more rows that are sure to miss.
constexpr std::int64_t kLookahead = 4 * kMaxRowsPerPass;

bool computable(const KernelCache& cache, std::int64_t i) {
    const GaussianKernel& kernel = *cache.kernel;
    return i >= 0 && i < kernel.rowCount && kernel.active.invalidEntry < 0;
}

bool appearsIn(const std::int64_t* keys, std::int64_t count, std::int64_t key) {
    return std::find(keys, keys + count, key) != keys + count;
}

// Batch positions whose fetches compute their rows together, in order.
struct MissGroup {
    std::int64_t position[kMaxRowsPerPass];
    int count = 0;
};

// The miss at position p and the positions after it that are sure to miss:
// a key's first occurrence after p that is not cached now. Such a key can
// only enter the cache through a put of this batch, and every put before
// that position is of another key, so it is still absent when reached.
// The search stops at a key whose fetch fails, which the sequential fetches
// reach first.
MissGroup sureMisses(const KernelCache& cache, const std::int64_t* keys, std::int64_t count, std::int64_t p) {
    MissGroup group;
    group.position[group.count++] = p;
    if (!computable(cache, keys[p])) return group;
    const std::int64_t limit = std::min(count, p + 1 + kLookahead);
    for (std::int64_t q = p + 1; q < limit && group.count < kMaxRowsPerPass; ++q) {
        const std::int64_t key = keys[q];
        if (!computable(cache, key)) break;
        if (contains(cache.cache, key) || holdsAhead(cache.ahead, key) || appearsIn(keys + p, q - p, key)) continue;
        group.position[group.count++] = q;
    }
    return group;
}

// Rows of distinct keys, into rows[0 .. count-1]: rebuilt from their kept
// rows where a reset left one, otherwise computed in one pass now, or left
// to the next pass over the active set where fills wait.
void computeGroup(KernelCache& cache, const std::int64_t* groupKeys, int count, SharedRow* rows) {
    GaussianKernel& kernel = *cache.kernel;
    std::int64_t freshKeys[kMaxRowsPerPass];
    std::int64_t keptKeys[kMaxRowsPerPass];
    double* fresh[kMaxRowsPerPass];
    double* kept[kMaxRowsPerPass];
    SharedRow freshRows[kMaxRowsPerPass];
    int freshCount = 0;
    int keptCount = 0;
    for (int g = 0; g < count; ++g) {
        const std::int64_t key = groupKeys[g];
        rows[g] = takeRow(cache.rows, kernel.active.distinctIndex.size());
        if (isKept(cache.kept, key)) {
            keptKeys[keptCount] = key;
            kept[keptCount++] = rows[g]->data.data();
        } else {
            freshKeys[freshCount] = key;
            freshRows[freshCount] = rows[g];
            fresh[freshCount++] = rows[g]->data.data();
        }
    }
    if (freshCount > 0 && fillsWait(cache)) {
        deferRows(cache, freshCount, freshKeys, freshRows);
    } else if (freshCount > 0) {
        computeActiveValues(kernel, freshCount, freshKeys, fresh);
    }
    if (keptCount > 0) reviveRows(cache.kept, kernel, keptCount, keptKeys, kept, cache.rows);
}

// The most rows kept ahead: the room the cache has left under its
// capacity, a quarter of the capacity, or kAheadRowsBeyondRoom, whichever
// is most.
std::int64_t aheadLimit(const KernelCache& cache) {
    const std::int64_t beyond = std::max(kAheadRowsBeyondRoom, cache.cache.capacity / kAheadShareOfCapacity);
    return std::max(beyond, cache.cache.capacity - cache.cache.count);
}

// Appends to groupKeys the first hinted keys that no fetch of the batch
// will compute, that are not cached and not kept ahead, while the pass has
// room (the rows they join push the oldest rows kept ahead out past the
// limit); a hinted key kept ahead becomes the newest kept. Returns the new
// count.
int addHintedKeys(KernelCache& cache, const std::int64_t* keys, std::int64_t count, std::int64_t p,
                  std::int64_t* groupKeys, int groupCount) {
    if (!aheadPays(cache.ahead, *cache.kernel)) return groupCount;
    const int rows = aheadPassRows(cache.ahead, *cache.kernel);
    if (groupCount >= rows) return groupCount;
    if (!cache.ahead.asked) {
        cache.ahead.asked = true;
        if (cache.ahead.source.fill != nullptr) cache.ahead.source.fill(cache.ahead.source.context, cache);
    }
    for (std::size_t h = 0; h < cache.ahead.hint.size() && groupCount < rows; ++h) {
        const std::int64_t key = cache.ahead.hint[h];
        if (holdsAhead(cache.ahead, key)) {
            renewAhead(cache.ahead, key);
            continue;
        }
        if (!computable(cache, key) || contains(cache.cache, key) || appearsIn(keys + p, count - p, key) ||
            appearsIn(groupKeys, groupCount, key)) {
            continue;
        }
        groupKeys[groupCount++] = key;
    }
    return groupCount;
}

// Rows computed ahead for later positions of a batch, in position order.
struct PendingRows {
    std::int64_t position[kMaxRowsPerPass];
    SharedRow row[kMaxRowsPerPass];
    int next = 0;
    int count = 0;
};

void storeRow(KernelCache& cache, std::int64_t key, const SharedRow& row) {
    giveBackRow(cache.rows, put(cache.cache, key, row));
}

}  // namespace

std::shared_ptr<KernelCache> newKernelCache(std::shared_ptr<GaussianKernel> kernel, std::int64_t capacity) {
    auto cache = std::make_shared<KernelCache>();
    cache->cache = newLruCache(capacity);
    const auto rowCount = static_cast<std::size_t>(std::max<std::int64_t>(kernel->rowCount, 0));
    // The cache holds at most one row per data row.
    const std::size_t expectedRows = std::min(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0)), rowCount);
    cache->rows = newRowStore(rowCount, kernel->pool, expectedRows);
    cache->kernel = std::move(kernel);
    return cache;
}

void getRowBatch(KernelCache& cache, const std::int64_t* keys, std::int64_t count, SharedRow* out) {
    PendingRows pending;
    for (std::int64_t p = 0; p < count; ++p) {
        ++cache.accesses;
        if (pending.next < pending.count && pending.position[pending.next] == p) {
            ++cache.misses;
            out[p] = std::move(pending.row[pending.next++]);
            storeRow(cache, keys[p], out[p]);
            continue;
        }
        if (const SharedRow* held = find(cache.cache, keys[p])) {
            out[p] = *held;
            continue;
        }
        ++cache.misses;
        if (SharedRow kept = takeAhead(cache.ahead, keys[p])) {
            out[p] = std::move(kept);
            storeRow(cache, keys[p], out[p]);
            continue;
        }
        // Looking ahead only while nothing is pending keeps the pending
        // positions in order and never computes a row twice.
        const bool nothingPending = pending.next == pending.count;
        MissGroup group;
        if (nothingPending) {
            group = sureMisses(cache, keys, count, p);
        } else {
            group.position[group.count++] = p;
        }
        std::int64_t groupKeys[kMaxRowsPerPass];
        for (int g = 0; g < group.count; ++g) groupKeys[g] = keys[group.position[g]];
        const int passRows = nothingPending && computable(cache, keys[p])
                                 ? addHintedKeys(cache, keys, count, p, groupKeys, group.count)
                                 : group.count;
        SharedRow rows[kMaxRowsPerPass];
        computeGroup(cache, groupKeys, passRows, rows);
        for (int g = group.count; g < passRows; ++g) {
            keepAhead(cache.ahead, groupKeys[g], std::move(rows[g]), cache.kernel->rowCount, aheadLimit(cache),
                      cache.rows);
        }
        if (nothingPending) {
            pending.next = 0;
            pending.count = 0;
            for (int g = 1; g < group.count; ++g) {
                pending.position[pending.count] = group.position[g];
                pending.row[pending.count++] = std::move(rows[g]);
            }
        }
        out[p] = std::move(rows[0]);
        storeRow(cache, keys[p], out[p]);
    }
}

SharedRow getRow(KernelCache& cache, std::int64_t i) {
    SharedRow row;
    getRowBatch(cache, &i, 1, &row);
    return row;
}

RowPair getRowPair(KernelCache& cache, std::int64_t i, std::int64_t j) {
    const std::int64_t keys[] = {i, j};
    SharedRow rows[2];
    getRowBatch(cache, keys, 2, rows);
    return RowPair{std::move(rows[0]), std::move(rows[1])};
}

void offerRowHints(KernelCache& cache, RowHintSource source) {
    cache.ahead.source = source;
    cache.ahead.asked = false;
    cache.ahead.hint.clear();
}

void hintNextRows(KernelCache& cache, const std::int64_t* keys, int count) {
    cache.ahead.hint.assign(keys, keys + std::min(count, kMaxRowHints));
}

void shrinkActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet) {
    GaussianKernel& kernel = *cache.kernel;
    if (laysOut(kernel.active, activeSet)) return;  // nothing dropped: every row already fits
    dropKeptRows(cache.kept);
    std::vector<std::int64_t> oldSlotOf;
    const std::vector<KeptRun> runs = keptRuns(kernel, kernel.active, activeSet, oldSlotOf);
    std::size_t keptSlots = 0;
    for (const KeptRun& run : runs) keptSlots += run.length;
    if (inOrder(runs)) {
        cutRowsInPlace(cache, runs, keptSlots);
    } else {
        cutRowsGathered(cache, runs, keptSlots);
    }
    setKernelActiveSet(kernel, activeSet);
}

void resetActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet) {
    std::vector<SharedRow> rows;
    std::vector<std::int64_t> keys;
    forEachEntry(cache.cache, [&](std::int64_t key, const SharedRow& row) {
        keys.push_back(key);
        rows.push_back(row);
    });
    clear(cache.cache);
    dropAhead(cache.ahead, cache.rows);
    const SampleView old = std::exchange(cache.kernel->active, SampleView{});
    setKernelActiveSet(*cache.kernel, activeSet);
    keepRows(cache.kept, *cache.kernel, old, std::move(rows), keys);
}

void releaseRows(KernelCache& cache) {
    clear(cache.cache);
    dropAhead(cache.ahead, cache.rows);
    dropKeptRows(cache.kept);
    releaseRowMemory(cache.rows);
}

std::string cacheStatistics(const KernelCache& cache) {
    const double ratio = static_cast<double>(cache.misses) / static_cast<double>(cache.accesses) * kPercent;
    return "Cache misses: " + formatInt(cache.misses) + " of " + formatInt(cache.accesses) + " = " +
           formatFixed(ratio, 0, 1) + "%";
}

}  // namespace tandil
