// Row fetches through the cache, and keeping cached rows in step with the active set.
#include "kernel/kernel_cache.hpp"

#include <algorithm>
#include <cstring>

#include "report/number_format.hpp"

namespace tandil {
namespace {

constexpr double kPercent = 100.0;

// A stretch of consecutive positions that a shrink keeps, and where it goes.
struct KeptRun {
    std::size_t from;
    std::size_t to;
    std::size_t length;
};

// Greedy match of the layout `old` against the subsequence `kept`: position
// k is kept when old[k] is the next kept index. The match depends only on
// the two lists, so it is made once per shrink, as runs of kept positions.
std::vector<KeptRun> keptRuns(const std::vector<std::int64_t>& old, const std::vector<std::int64_t>& kept) {
    std::vector<KeptRun> runs;
    std::size_t j = 0;
    for (std::size_t k = 0; k < old.size(); ++k) {
        if (j < kept.size() && old[k] == kept[j]) {
            if (!runs.empty() && runs.back().from + runs.back().length == k) {
                ++runs.back().length;
            } else {
                runs.push_back(KeptRun{k, j, 1});
            }
            ++j;
        }
    }
    return runs;
}

// Compacts a row laid out over the old set in place, one run at a time.
void cutRow(KernelRow& row, const std::vector<KeptRun>& runs, std::size_t keptCount) {
    double* data = row.data.data();
    for (const KeptRun& run : runs) {
        if (run.from != run.to) std::memmove(data + run.to, data + run.from, run.length * sizeof(double));
    }
    row.data.resize(keptCount);
}

bool isRetired(const KernelCache& cache, std::int64_t i) {
    const std::vector<SharedRow>& kept = cache.retired.rowOf;
    return i >= 0 && i < static_cast<std::int64_t>(kept.size()) && kept[i] != nullptr;
}

}  // namespace

std::shared_ptr<KernelCache> newKernelCache(std::shared_ptr<GaussianKernel> kernel, std::int64_t capacity) {
    auto cache = std::make_shared<KernelCache>();
    cache->cache = newLruCache(capacity);
    cache->kernel = std::move(kernel);
    return cache;
}

SharedRow getRow(KernelCache& cache, std::int64_t i) {
    ++cache.accesses;
    if (const SharedRow* held = find(cache.cache, i)) return *held;
    ++cache.misses;
    SharedRow row = reviveRow(cache.retired, *cache.kernel, i);
    if (!row) row = computeRow(*cache.kernel, i);
    put(cache.cache, i, row);
    return row;
}

RowPair getRowPair(KernelCache& cache, std::int64_t i, std::int64_t j) {
    // Computing row i first never makes row j present, and inserting it
    // cannot matter for row j's values, so the combined fetch is the
    // sequential one.
    const GaussianKernel& kernel = *cache.kernel;
    const bool computable = i >= 0 && i < kernel.rowCount && j >= 0 && j < kernel.rowCount &&
                            kernel.active.invalidEntry < 0;
    // A fetch that fails does so after its own counts, as in the sequential order.
    if (i == j || !computable || contains(cache.cache, i) || contains(cache.cache, j) || isRetired(cache, i) ||
        isRetired(cache, j)) {
        SharedRow first = getRow(cache, i);
        return RowPair{std::move(first), getRow(cache, j)};
    }
    cache.accesses += 2;
    cache.misses += 2;
    RowPair rows = computeRowPair(*cache.kernel, i, j);
    put(cache.cache, i, rows.first);
    put(cache.cache, j, rows.second);
    return rows;
}

void shrinkActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet) {
    const std::vector<std::int64_t>& old = cache.kernel->activeSet;
    if (activeSet == old) return;  // nothing dropped: every row already fits
    dropRetiredRows(cache.retired);
    const std::vector<KeptRun> runs = keptRuns(old, activeSet);
    std::size_t keptCount = 0;
    for (const KeptRun& run : runs) keptCount += run.length;
    forEachRow(cache.cache, [&](KernelRow& row) { cutRow(row, runs, keptCount); });
    setKernelActiveSet(*cache.kernel, activeSet);
}

void resetActiveSet(KernelCache& cache, const std::vector<std::int64_t>& activeSet) {
    std::vector<SharedRow> rows;
    std::vector<std::int64_t> keys;
    forEachEntry(cache.cache, [&](std::int64_t key, const SharedRow& row) {
        keys.push_back(key);
        rows.push_back(row);
    });
    clear(cache.cache);
    const std::vector<std::int64_t> oldLayout = std::move(cache.kernel->activeSet);
    setKernelActiveSet(*cache.kernel, activeSet);
    retireRows(cache.retired, *cache.kernel, oldLayout, std::move(rows), keys);
}

std::string cacheStatistics(const KernelCache& cache) {
    const double ratio = static_cast<double>(cache.misses) / static_cast<double>(cache.accesses) * kPercent;
    return "Cache misses: " + formatInt(cache.misses) + " of " + formatInt(cache.accesses) + " = " +
           formatFixed(ratio, 0, 1) + "%";
}

}  // namespace tandil
