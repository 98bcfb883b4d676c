// KernelCache: fetch counting, eviction seen by holders, shrink and reset of cached rows, the statistics line.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <ostream>

#include "kernel/kernel_cache.hpp"
#include "shared/failures.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::Rows;
using testing_support::scalarKernel;

// Exercises a bounded cache of Gaussian kernel rows and tells a kept row from a recomputed one by
// the miss counter. Tests build a cache over a few rows with a chosen capacity and active set,
// fetch through getRow or getRowPair, and compare the values bit for bit with the plain formula.
// The active set decides which values a row holds, so shrinking it cuts the cached rows and
// resetting it drops them. The access and miss counters run on through both operations, which lets
// a test add up hits and misses over its whole sequence.
constexpr double kGamma = 0.45;

// Widths differ on purpose: row 3 has one feature and row 4 has three, so comparisons between them
// rely on missing features counting as zero.
Rows sampleRows() { return {{0.1, 0.9}, {-1.2, 0.4}, {2.0, -0.3}, {0.7}, {1.5, 1.5, -0.5}, {-0.8, 0.0}}; }

// The active set has to be set before the first fetch: a new kernel starts with an empty one, and
// its rows would hold no values.
std::shared_ptr<KernelCache> cacheOver(const Rows& rows, std::int64_t capacity,
                                       const std::vector<std::int64_t>& activeSet) {
    auto cache = newKernelCache(std::make_shared<GaussianKernel>(newGaussianKernel(rows, kGamma)), capacity);
    resetActiveSet(*cache, activeSet);
    return cache;
}

// The value at pos belongs to the pair (i, positions[pos]): with positions {1, 3}, data[0] is the
// kernel of i and row 1, data[1] that of i and row 3. The size assertion returns from this helper
// before a short row could be read past its end, but the calling test goes on.
void expectRowOver(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& positions,
                   const KernelRow& row) {
    ASSERT_EQ(row.data.size(), positions.size());
    for (std::size_t pos = 0; pos < positions.size(); ++pos) {
        EXPECT_EQ(bitsOf(row.data[pos]), bitsOf(scalarKernel(rows, kGamma, i, positions[pos]))) << pos;
    }
}

// Eviction goes by last use, not by age. The third fetch hits row 0 and makes it the most recent,
// so fetching 2 evicts 1, fetching 1 evicts 0, and fetching 0 evicts 2: five misses. Evicting the
// oldest entry instead would drop 0 at the fourth fetch and make the fifth a hit.
TEST(KernelCache, CapacityTwoSequence) {
    auto cache = cacheOver(sampleRows(), 2, indexRange(6));
    const std::int64_t fetches[] = {0, 1, 0, 2, 1, 0};
    const std::int64_t missesAfter[] = {1, 2, 2, 3, 4, 5};
    for (int f = 0; f < 6; ++f) {
        getRow(*cache, fetches[f]);
        EXPECT_EQ(cache->misses, missesAfter[f]) << "fetch " << f;
    }
    EXPECT_EQ(cache->accesses, 6);
    EXPECT_EQ(cacheStatistics(*cache), "Cache misses: 5 of 6 = 83.3%");
}

// Even the immediate repeat of row 3 is a miss, yet each returned row is complete, because the
// caller's shared pointer keeps it alive without the cache.
TEST(KernelCache, CapacityZeroRetainsNothing) {
    auto cache = cacheOver(sampleRows(), 0, indexRange(6));
    for (std::int64_t i : {3, 3, 1, 3}) expectRowOver(sampleRows(), i, indexRange(6), *getRow(*cache, i));
    EXPECT_EQ(cache->misses, 4);
    EXPECT_EQ(cache->accesses, 4);
    EXPECT_EQ(cacheStatistics(*cache), "Cache misses: 4 of 4 = 100.0%");
}

TEST(KernelCache, HitReturnsTheCachedObject) {
    auto cache = cacheOver(sampleRows(), 3, indexRange(6));
    // Holding the first row keeps its address from being reused, so equal pointers really mean the
    // same object.
    const SharedRow first = getRow(*cache, 2);
    EXPECT_EQ(getRow(*cache, 2).get(), first.get());
    EXPECT_EQ(cache->misses, 1);
}

// A pair step holds two rows; with a capacity of one the second fetch evicts the first.
TEST(KernelCache, HeldRowOutlivesEviction) {
    const Rows rows = sampleRows();
    auto cache = cacheOver(rows, 1, indexRange(6));
    const SharedRow three = getRow(*cache, 3);
    const SharedRow four = getRow(*cache, 4);
    EXPECT_FALSE(contains(cache->cache, 3));
    EXPECT_TRUE(contains(cache->cache, 4));
    expectRowOver(rows, 3, indexRange(6), *three);
    expectRowOver(rows, 4, indexRange(6), *four);
}

// The held rows from most to least recent; the sample rows are distinct, so a row's values name it.
std::vector<RowValues> recencyOrder(KernelCache& cache) {
    std::vector<RowValues> order;
    forEachRow(cache.cache, [&](KernelRow& row) { order.push_back(row.data); });
    return order;
}

// Fetching two rows at once is the same as fetching them one after the
// other: same rows, same counts, same recency, same evictions.
TEST(KernelCache, PairFetchEqualsTwoFetches) {
    const Rows rows = sampleRows();
    // The fixed seed repeats the same sequence from run to run. With six indices, about one pair
    // in six asks for the same row twice.
    std::mt19937_64 engine(61);
    std::uniform_int_distribution<std::int64_t> index(0, 5);
    // Capacities 0 and 1 cannot retain both rows of a pair, 2 just can, and 4 still has to evict
    // among six rows.
    for (std::int64_t capacity : {0, 1, 2, 4}) {
        auto paired = cacheOver(rows, capacity, indexRange(6));
        auto single = cacheOver(rows, capacity, indexRange(6));
        for (int fetch = 0; fetch < 300; ++fetch) {
            const std::int64_t i = index(engine);
            const std::int64_t j = index(engine);
            const RowPair pair = getRowPair(*paired, i, j);
            const SharedRow first = getRow(*single, i);
            const SharedRow second = getRow(*single, j);
            ASSERT_EQ(pair.first->data, first->data) << capacity << " " << fetch;
            ASSERT_EQ(pair.second->data, second->data) << capacity << " " << fetch;
            ASSERT_EQ(paired->accesses, single->accesses);
            ASSERT_EQ(paired->misses, single->misses) << capacity << " " << fetch;
            // Comparing the order after each step shows a divergence where it arises, not only
            // later when it turns into a different miss count.
            ASSERT_EQ(recencyOrder(*paired), recencyOrder(*single)) << capacity << " " << fetch;
        }
        // With equal indices the second member must still be a full row, also at capacity 0, where
        // the cache retains nothing to share.
        expectRowOver(rows, 1, indexRange(6), *getRowPair(*paired, 1, 1).second);
    }
}

TEST(KernelCache, NegativeCapacityBuildsNothing) {
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(sampleRows(), kGamma));
    try {
        newKernelCache(kernel, -1);
        FAIL() << "no failure";
    } catch (const RangeDefect& failure) {
        EXPECT_STREQ(failure.what(), "value out of range: -1 notin 0 .. 9223372036854775807");
    }
    // The largest 64-bit value lies inside the range named in the message above, so it passes that
    // check and fails as an overflow instead.
    EXPECT_THROW(newKernelCache(kernel, std::numeric_limits<std::int64_t>::max()), OverflowDefect);
}

// With six rows, 6 is the first index past the end. The failed fetch still counts as one access
// and one miss, so the counters move before the kernel rejects the index.
TEST(KernelCache, BadRowIndexIsCountedThenFails) {
    auto cache = cacheOver(sampleRows(), 4, indexRange(6));
    try {
        getRow(*cache, 6);
        FAIL() << "no failure";
    } catch (const IndexDefect& failure) {
        EXPECT_STREQ(failure.what(), "index 6 not in 0 .. 5");
    }
    EXPECT_EQ(cache->accesses, 1);
    EXPECT_EQ(cache->misses, 1);
}

struct ShrinkCase {
    const char* name;
    std::vector<std::int64_t> before;
    std::vector<std::int64_t> after;
    // Entry k of `after` is the entry of `before` at keptPositions[k], so `after` is a subsequence
    // of `before`.
    std::vector<std::size_t> keptPositions;  // positions of `before` whose values survive
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShrinkCase.
void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class KernelCacheShrink : public ::testing::TestWithParam<ShrinkCase> {};

// Cached rows are cut to the kept positions and stay cached; rows computed
// afterwards cover only the new set.
TEST_P(KernelCacheShrink, CutsCachedRows) {
    const ShrinkCase& c = GetParam();
    const Rows rows = sampleRows();
    auto cache = cacheOver(rows, 10, c.before);
    // Copies the values, since the shrink cuts the cached row and the full ones are needed for
    // comparison afterwards.
    const RowValues full = getRow(*cache, 2)->data;
    shrinkActiveSet(*cache, c.after);
    EXPECT_EQ(cache->kernel->activeSet, c.after);
    const SharedRow cut = getRow(*cache, 2);
    EXPECT_EQ(cache->misses, 1) << "the cut row is still cached";
    ASSERT_EQ(cut->data.size(), c.keptPositions.size());
    for (std::size_t k = 0; k < c.keptPositions.size(); ++k) {
        EXPECT_EQ(bitsOf(cut->data[k]), bitsOf(full[c.keptPositions[k]])) << k;
    }
    // Row 5 was not fetched before, so this is the second miss and is computed over the shrunk set
    // alone.
    expectRowOver(rows, 5, c.after, *getRow(*cache, 5));
    EXPECT_EQ(cache->misses, 2);
}

// In the regression case each row is listed twice, so an index alone does not tell which position
// is kept. Matching {1, 0, 2} from left to right against {0, 1, 2, 0, 1, 2} takes positions 1, 3
// and 5. The names become test name suffixes, which must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelCacheShrink,
    ::testing::Values(ShrinkCase{"Classification", {0, 1, 2, 3}, {1, 3}, {1, 3}},
                      ShrinkCase{"Regression", {0, 1, 2, 0, 1, 2}, {1, 0, 2}, {1, 3, 5}},
                      ShrinkCase{"ToEmpty", {0, 1, 2, 3}, {}, {}}),
    [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

// Capacity 10 rules out evictions. Before the reset, rows 0 and 1 miss once each, then 0 hits, and
// 1 hits again after the shrink; after the reset both miss: four misses in six accesses.
TEST(KernelCache, ResetAfterShrinkDropsEveryRowAndKeepsCounting) {
    const Rows rows = sampleRows();
    auto cache = cacheOver(rows, 10, indexRange(6));
    getRow(*cache, 0);
    getRow(*cache, 1);
    getRow(*cache, 0);
    shrinkActiveSet(*cache, {0, 4});
    getRow(*cache, 1);
    resetActiveSet(*cache, indexRange(6));
    expectRowOver(rows, 1, indexRange(6), *getRow(*cache, 1));
    expectRowOver(rows, 0, indexRange(6), *getRow(*cache, 0));
    EXPECT_EQ(cache->misses, 4);
    EXPECT_EQ(cache->accesses, 6);
}

// 0 / 0 is the C library's NaN text; its sign is whatever this machine's division gives.
TEST(KernelCache, StatisticsWithoutFetches) {
    auto cache = cacheOver(sampleRows(), 10, indexRange(6));
    // Volatile keeps the compiler from folding the division, so the sign of the NaN comes from the
    // machine at run time.
    volatile double zero = 0.0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1f", zero / zero * 100.0);
    EXPECT_EQ(cacheStatistics(*cache), std::string("Cache misses: 0 of 0 = ") + expected + "%");
}

// A miss after a reset may rebuild its row from the row the reset dropped:
// the row must be what a fresh computation gives, on both layouts, for rows
// that were cached and for rows that were not, and the counts stay those of
// plain misses.
struct RebuildCase {
    const char* name;
    std::vector<std::int64_t> full;
    std::vector<std::int64_t> shrunk;
};

class KernelCacheRebuild : public testing::TestWithParam<RebuildCase> {};

// Capacity 1000 exceeds the 300 rows, so only the reset drops anything. Afterwards 7 and 4 were
// cached in full and then cut, 9 was computed over the shrunk set only, and 100 was not fetched
// before. Accesses are 3 + 1 + 4 = 8.
TEST_P(KernelCacheRebuild, RowsAfterResetEqualFreshRows) {
    const Rows rows = testing_support::randomRows(11, 300, 5);
    const RebuildCase& param = GetParam();
    auto cache = cacheOver(rows, 1000, param.full);
    for (std::int64_t i : {4, 7, 250}) getRow(*cache, i);
    shrinkActiveSet(*cache, param.shrunk);
    getRow(*cache, 9);  // computed over the shrunk set
    resetActiveSet(*cache, param.full);
    for (std::int64_t i : {7, 9, 4, 100}) {
        const std::int64_t missesBefore = cache->misses;
        expectRowOver(rows, i, param.full, *getRow(*cache, i));
        EXPECT_EQ(cache->misses, missesBefore + 1) << "row " << i;
    }
    EXPECT_EQ(cache->accesses, 8);
}

// Each copy starts one index later: for n = 300 the first gives 0, 3, ..., 297 and the second 1,
// 4, ..., 298. Each run ascends, so two copies form a subsequence of the indices listed twice.
std::vector<std::int64_t> everyThird(std::int64_t n, int copies) {
    std::vector<std::int64_t> kept;
    for (int copy = 0; copy < copies; ++copy) {
        for (std::int64_t k = copy; k < n; k += 3) kept.push_back(k);
    }
    return kept;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KernelCacheRebuild,
    testing::Values(RebuildCase{"classification", indexRange(300), everyThird(300, 1)},
                    RebuildCase{"regression", [] {
                                    std::vector<std::int64_t> twice = indexRange(300);
                                    const std::vector<std::int64_t> again = indexRange(300);
                                    twice.insert(twice.end(), again.begin(), again.end());
                                    return twice;
                                }(),
                                everyThird(300, 2)}),
    [](const testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandil
