// Reference model of the row cache's sequential fetches, and checks of cached rows against scalar kernel values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "shared/failures.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace testing_support {

// Plain sequential fetches: a recency list of keys and the counts.
struct SequentialCacheModel {
    std::int64_t capacity;
    std::int64_t rowCount;
    std::list<std::int64_t> recency;  // most recent first
    std::int64_t accesses = 0;
    std::int64_t misses = 0;

    // false where getRow would fail, after counting.
    bool fetch(std::int64_t key) {
        ++accesses;
        auto it = std::find(recency.begin(), recency.end(), key);
        if (it != recency.end()) {
            recency.splice(recency.begin(), recency, it);
            return true;
        }
        ++misses;
        if (key < 0 || key >= rowCount) return false;
        recency.push_front(key);
        if (static_cast<std::int64_t>(recency.size()) > capacity) recency.pop_back();
        return true;
    }
};

inline std::list<std::int64_t> keysByRecency(const KernelCache& cache) {
    std::list<std::int64_t> keys;
    forEachEntry(cache.cache, [&](std::int64_t key, const SharedRow&) { keys.push_back(key); });
    return keys;
}

// Every sample once, or twice over as a regression layout lists them.
inline std::vector<std::int64_t> fullLayout(std::int64_t samples, bool regressionLayout) {
    std::vector<std::int64_t> full = indexRange(samples);
    if (regressionLayout) {
        const std::vector<std::int64_t> again = indexRange(samples);
        full.insert(full.end(), again.begin(), again.end());
    }
    return full;
}

// Each position of the layout kept with probability `keep`, in order.
template <typename Engine>
std::vector<std::int64_t> randomSubsequence(Engine& engine, const std::vector<std::int64_t>& layout, double keep) {
    std::bernoulli_distribution keeps(keep);
    std::vector<std::int64_t> kept;
    for (std::int64_t k : layout) {
        if (keeps(engine)) kept.push_back(k);
    }
    return kept;
}

// One batch fetch of `keys` against the model's fetches one by one: the
// batch fails (IndexDefect) where they fail and leaves their counts and
// recency. `reached` is the number of keys fetched before a failure.
inline void expectBatchLikeModel(KernelCache& cache, SequentialCacheModel& model,
                                 const std::vector<std::int64_t>& keys, std::vector<SharedRow>& out,
                                 std::size_t& reached) {
    out.assign(keys.size(), nullptr);
    reached = 0;
    while (reached < keys.size() && model.fetch(keys[reached])) ++reached;
    if (reached < keys.size()) {
        ASSERT_THROW(getRowBatch(cache, keys.data(), static_cast<std::int64_t>(keys.size()), out.data()),
                     IndexDefect);
    } else {
        getRowBatch(cache, keys.data(), static_cast<std::int64_t>(keys.size()), out.data());
    }
    ASSERT_EQ(cache.accesses, model.accesses);
    ASSERT_EQ(cache.misses, model.misses);
    ASSERT_EQ(keysByRecency(cache), model.recency);
}

// A row of sample i over `positions`, one value per distinct sample, each
// with the bits of the scalar kernel.
inline void expectKernelRow(const Rows& rows, double gamma, std::int64_t i, const std::vector<std::int64_t>& positions,
                            const KernelRow& row) {
    const std::vector<std::size_t> slot = slotNumbers(positions);
    ASSERT_EQ(row.data.size(), distinctCount(positions));
    for (std::size_t pos = 0; pos < positions.size(); ++pos) {
        ASSERT_EQ(bitsOf(row.data[slot[pos]]), bitsOf(scalarKernel(rows, gamma, i, positions[pos]))) << pos;
    }
}

}  // namespace testing_support
}  // namespace tandil
