// Row fetches through the cache, and keeping cached rows in step with the active set.
#include "kernel/kernel_cache.hpp"

#include <algorithm>

#include "report/number_format.hpp"

namespace tandil {
namespace {

constexpr double kPercent = 100.0;

// Greedy match of a row laid out over `old` against the subsequence `kept`,
// compacted in place: position k is kept when old[k] is the next kept index.
void cutRow(KernelRow& row, const std::vector<std::int64_t>& old, const std::vector<std::int64_t>& kept) {
    const std::size_t m = std::min(old.size(), row.data.size());
    std::size_t j = 0;
    for (std::size_t k = 0; k < m; ++k) {
        if (j < kept.size() && old[k] == kept[j]) {
            row.data[j] = row.data[k];
            ++j;
        }
    }
    row.data.resize(j);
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
    forEachRow(cache.cache, [&](KernelRow& row) { cutRow(row, old, activeSet); });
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
