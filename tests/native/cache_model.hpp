// Reference model of the row cache's sequential fetches, and checks of cached rows against scalar kernel values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

#include "kernel/kernel_cache.hpp"
#include "test_support.hpp"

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
