// KernelCache: fetch counting, eviction seen by holders, shrink and reset of cached rows, the statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <list>
#include <random>
#include <ostream>

#include "cache/kernel_cache.hpp"
#include "shared/failures.hpp"
#include "support/cache_model.hpp"
#include "support/test_support.hpp"
#include "support/threaded_rows.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::keysByRecency;
using testing_support::SequentialCacheModel;
using testing_support::Rows;
using testing_support::scalarKernel;

constexpr double kGamma = 0.45;

Rows sampleRows() { return {{0.1, 0.9}, {-1.2, 0.4}, {2.0, -0.3}, {0.7}, {1.5, 1.5, -0.5}, {-0.8, 0.0}}; }

std::shared_ptr<KernelCache> cacheOver(const Rows& rows, std::int64_t capacity,
                                       const std::vector<std::int64_t>& activeSet) {
    auto cache = newKernelCache(std::make_shared<GaussianKernel>(newGaussianKernel(rows, kGamma)), capacity);
    resetActiveSet(*cache, activeSet);
    return cache;
}

void expectRowOver(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& positions,
                   const KernelRow& row) {
    testing_support::expectKernelRow(rows, kGamma, i, positions, row);
}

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

TEST(KernelCache, CapacityZeroRetainsNothing) {
    auto cache = cacheOver(sampleRows(), 0, indexRange(6));
    for (std::int64_t i : {3, 3, 1, 3}) expectRowOver(sampleRows(), i, indexRange(6), *getRow(*cache, i));
    EXPECT_EQ(cache->misses, 4);
    EXPECT_EQ(cache->accesses, 4);
    EXPECT_EQ(cacheStatistics(*cache), "Cache misses: 4 of 4 = 100.0%");
}

TEST(KernelCache, HitReturnsTheCachedObject) {
    auto cache = cacheOver(sampleRows(), 3, indexRange(6));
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
    std::mt19937_64 engine(61);
    std::uniform_int_distribution<std::int64_t> index(0, 5);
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
            ASSERT_EQ(recencyOrder(*paired), recencyOrder(*single)) << capacity << " " << fetch;
        }
        expectRowOver(rows, 1, indexRange(6), *getRowPair(*paired, 1, 1).second);
    }
}

struct BatchCase {
    const char* name;
    std::int64_t capacity;
    bool regressionLayout;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class KernelCacheBatch : public testing::TestWithParam<BatchCase> {};

// Batches of random keys (repeats, a bad key now and then) between random
// shrinks and resets: each batch must leave the counts and the recency of
// the fetches one by one, fail where they fail, and hand out exact rows.
// Rows the test still holds from earlier batches must keep their values
// while later misses reuse evicted buffers.
TEST_P(KernelCacheBatch, EqualsSequentialFetches) {
    const BatchCase& c = GetParam();
    constexpr std::int64_t kSamples = 40;  // two and a half groups
    constexpr int kOperations = 400;
    const Rows rows = testing_support::randomRows(17, kSamples, 6, true);
    const std::vector<std::int64_t> full = testing_support::fullLayout(kSamples, c.regressionLayout);
    auto cache = cacheOver(rows, c.capacity, full);
    SequentialCacheModel model{c.capacity, kSamples, {}};
    std::vector<std::int64_t> layout = full;
    std::mt19937_64 engine(c.capacity * 2 + c.regressionLayout);
    std::uniform_int_distribution<int> operation(0, 9);
    std::uniform_int_distribution<std::int64_t> batchSize(1, 20);
    std::uniform_int_distribution<std::int64_t> key(0, kSamples - 1);
    std::bernoulli_distribution badKey(0.02);
    std::vector<std::pair<SharedRow, RowValues>> held;  // rows kept from earlier batches, with their values
    for (int op = 0; op < kOperations; ++op) {
        const int kind = operation(engine);
        if (kind == 0) {
            layout = testing_support::randomSubsequence(engine, layout, 0.8);
            shrinkActiveSet(*cache, layout);
            held.clear();  // a shrink cuts held rows that are still cached
            continue;
        }
        if (kind == 1) {
            resetActiveSet(*cache, full);
            layout = full;
            model.recency.clear();
            continue;
        }
        std::vector<std::int64_t> keys(static_cast<std::size_t>(batchSize(engine)));
        // Few distinct keys, so that batches repeat keys and hit rows they put themselves.
        for (std::int64_t& k : keys) k = badKey(engine) ? kSamples : key(engine) % (c.capacity + 3);
        std::vector<SharedRow> out;
        std::size_t reached = 0;
        ASSERT_NO_FATAL_FAILURE(testing_support::expectBatchLikeModel(*cache, model, keys, out, reached))
            << "operation " << op;
        for (std::size_t k = 0; k < reached; ++k) {
            ASSERT_NO_FATAL_FAILURE(expectRowOver(rows, keys[k], layout, *out[k])) << "operation " << op;
        }
        for (const auto& row : held) ASSERT_EQ(row.first->data, row.second) << "operation " << op;
        if (reached > 0) held.emplace_back(out[0], out[0]->data);
        if (held.size() > 4) held.erase(held.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, KernelCacheBatch,
    testing::Values(BatchCase{"capacity0", 0, false}, BatchCase{"capacity1", 1, false},
                    BatchCase{"capacity2", 2, false}, BatchCase{"capacity3regression", 3, true},
                    BatchCase{"capacity7", 7, false}, BatchCase{"capacity7regression", 7, true},
                    BatchCase{"capacity64", 64, false}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(KernelCache, NegativeCapacityBuildsNothing) {
    auto kernel = std::make_shared<GaussianKernel>(newGaussianKernel(sampleRows(), kGamma));
    try {
        newKernelCache(kernel, -1);
        FAIL() << "no failure";
    } catch (const RangeDefect& failure) {
        EXPECT_STREQ(failure.what(), "value out of range: -1 notin 0 .. 9223372036854775807");
    }
    EXPECT_THROW(newKernelCache(kernel, std::numeric_limits<std::int64_t>::max()), OverflowDefect);
}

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
    std::vector<std::size_t> keptPositions;  // positions of `before` whose values survive
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class KernelCacheShrink : public ::testing::TestWithParam<ShrinkCase> {};

// Cached rows are cut to the kept positions and stay cached; rows computed
// afterwards cover only the new set.
TEST_P(KernelCacheShrink, CutsCachedRows) {
    const ShrinkCase& c = GetParam();
    const Rows rows = sampleRows();
    auto cache = cacheOver(rows, 10, c.before);
    const RowValues full = getRow(*cache, 2)->data;
    shrinkActiveSet(*cache, c.after);
    EXPECT_EQ(testing_support::layoutSamples(cache->kernel->active), c.after);
    const SharedRow cut = getRow(*cache, 2);
    EXPECT_EQ(cache->misses, 1) << "the cut row is still cached";
    // Rows hold one value per distinct sample; each kept position reads
    // the value its position read before.
    const std::vector<std::size_t> slotBefore = testing_support::slotNumbers(c.before);
    const std::vector<std::size_t> slotAfter = testing_support::slotNumbers(c.after);
    ASSERT_EQ(cut->data.size(), testing_support::distinctCount(c.after));
    ASSERT_EQ(c.after.size(), c.keptPositions.size());
    for (std::size_t k = 0; k < c.keptPositions.size(); ++k) {
        EXPECT_EQ(bitsOf(cut->data[slotAfter[k]]), bitsOf(full[slotBefore[c.keptPositions[k]]])) << k;
    }
    expectRowOver(rows, 5, c.after, *getRow(*cache, 5));
    EXPECT_EQ(cache->misses, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelCacheShrink,
    ::testing::Values(ShrinkCase{"Classification", {0, 1, 2, 3}, {1, 3}, {1, 3}},
                      ShrinkCase{"Regression", {0, 1, 2, 0, 1, 2}, {1, 0, 2}, {1, 3, 5}},
                      // Samples kept on the second side only move ahead of
                      // those kept on the first: the slot order changes.
                      ShrinkCase{"RegressionReordered", {0, 1, 2, 3, 0, 1, 2, 3}, {1, 3, 0, 2}, {1, 3, 4, 6}},
                      ShrinkCase{"RegressionBothSides", {0, 1, 2, 3, 0, 1, 2, 3}, {0, 2, 0, 1, 2}, {0, 2, 4, 5, 6}},
                      ShrinkCase{"RegressionSecondSideOnly", {0, 1, 2, 0, 1, 2}, {2, 0}, {5, 3}},
                      ShrinkCase{"ToEmpty", {0, 1, 2, 3}, {}, {}}),
    [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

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
                                everyThird(300, 2)},
                    // Some samples kept on both sides, others on the second
                    // only: the kept rows' slots are not in sample order.
                    RebuildCase{"regressionBothSides", [] {
                                    std::vector<std::int64_t> twice = indexRange(300);
                                    const std::vector<std::int64_t> again = indexRange(300);
                                    twice.insert(twice.end(), again.begin(), again.end());
                                    return twice;
                                }(),
                                [] {
                                    std::vector<std::int64_t> kept = everyThird(300, 1);
                                    for (std::int64_t k = 0; k < 300; ++k) {
                                        if (k % 3 != 2) kept.push_back(k);
                                    }
                                    return kept;
                                }()}),
    [](const testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

// The restore's pattern after a reset: every row missing, some kept from
// before the reset and some not, fetched eight at a time with one pass per
// batch; the rows must be those of single fetches over the full set.
TEST(KernelCache, BatchAfterResetEqualsFreshRows) {
    const Rows rows = testing_support::randomRows(23, 300, 7);
    auto cache = cacheOver(rows, 1000, indexRange(300));
    for (std::int64_t i = 0; i < 300; i += 3) getRow(*cache, i);
    shrinkActiveSet(*cache, everyThird(300, 1));
    for (std::int64_t i = 1; i < 300; i += 9) getRow(*cache, i);
    resetActiveSet(*cache, indexRange(300));
    const std::int64_t missesBefore = cache->misses;
    std::vector<std::int64_t> keys;
    for (std::int64_t i = 0; i < 300; i += 2) keys.push_back(i);
    for (std::size_t first = 0; first < keys.size(); first += kMaxRowsPerPass) {
        const std::int64_t count = std::min<std::int64_t>(kMaxRowsPerPass, keys.size() - first);
        SharedRow out[kMaxRowsPerPass];
        getRowBatch(*cache, keys.data() + first, count, out);
        for (std::int64_t k = 0; k < count; ++k) expectRowOver(rows, keys[first + k], indexRange(300), *out[k]);
    }
    EXPECT_EQ(cache->misses, missesBefore + static_cast<std::int64_t>(keys.size()));
}

// The rows are held once while every sample is active (the start, after a
// reset), in either layout; a shrunk set adds a copy of its own samples
// only, and the samples a reset kept aside for rebuilding rows are freed at
// the next shrink.
TEST(KernelCache, CopiesOnlyTheSamplesOfAShrunkSet) {
    const Rows rows = testing_support::randomRows(31, 100, 6);
    std::vector<std::int64_t> twice = indexRange(100);
    twice.insert(twice.end(), twice.begin(), twice.end());
    for (const auto& full : {indexRange(100), twice}) {
        auto cache = cacheOver(rows, 1000, full);
        const GaussianKernel& kernel = *cache->kernel;
        EXPECT_EQ(kernel.active.columns.capacity(), 0u);
        getRow(*cache, 5);
        const std::vector<std::int64_t> shrunk = everyThird(100, 1);
        shrinkActiveSet(*cache, shrunk);
        EXPECT_EQ(kernel.active.columns.size(), static_cast<std::size_t>(groupCount(34) * kGroupSize * 6));
        resetActiveSet(*cache, full);
        EXPECT_EQ(kernel.active.columns.capacity(), 0u);
        EXPECT_GT(cache->kept.missing.columns.size(), 0u);
        expectRowOver(rows, 5, full, *getRow(*cache, 5));
        shrinkActiveSet(*cache, shrunk);
        EXPECT_EQ(cache->kept.missing.columns.capacity(), 0u);
        expectRowOver(rows, 5, shrunk, *getRow(*cache, 5));
    }
}

class ThreadedRows : public ::testing::TestWithParam<testing_support::RowCase> {};

// Single rows, pairs, rows after a shrink and rows revived after a reset,
// split over a pool, hold the defining formula's bits.
TEST_P(ThreadedRows, EqualThePlainFormula) {
    const testing_support::RowCase& c = GetParam();
    const Rows rows = testing_support::rowsFor(c.data);
    auto cache = newKernelCache(testing_support::threadedKernel(rows, testing_support::kThreadedGamma, c.threads), 1000);
    const std::vector<std::int64_t> layout = testing_support::layoutFor(c);
    resetActiveSet(*cache, layout);
    testing_support::expectRowsAgree(rows, 5, layout, *getRow(*cache, 5));
    const RowPair pair = getRowPair(*cache, 40, 299);
    testing_support::expectRowsAgree(rows, 40, layout, *pair.first);
    testing_support::expectRowsAgree(rows, 299, layout, *pair.second);

    std::vector<std::int64_t> shrunk;
    for (std::size_t pos = 0; pos < layout.size(); pos += 3) shrunk.push_back(layout[pos]);
    shrinkActiveSet(*cache, shrunk);
    testing_support::expectRowsAgree(rows, 7, shrunk, *getRow(*cache, 7));
    resetActiveSet(*cache, layout);
    for (std::int64_t i : {5, 7, 250}) testing_support::expectRowsAgree(rows, i, layout, *getRow(*cache, i));
}

// Rows cached before a shrink are cut over the pool, in place where the
// kept slots keep their order, gathered where they do not (every seventh
// position of the doubled layout: the second side keeps samples the first
// dropped), and are then the rows of the kept layout.
TEST_P(ThreadedRows, CutRowsEqualThePlainFormula) {
    const testing_support::RowCase& c = GetParam();
    const Rows rows = testing_support::rowsFor(c.data);
    constexpr std::int64_t kCachedRows = 24;
    for (const std::size_t step : {3, 7}) {
        auto cache = newKernelCache(testing_support::threadedKernel(rows, testing_support::kThreadedGamma, c.threads), 1000);
        const std::vector<std::int64_t> layout = testing_support::layoutFor(c);
        resetActiveSet(*cache, layout);
        for (std::int64_t i = 0; i < kCachedRows; ++i) getRow(*cache, i);
        std::vector<std::int64_t> shrunk;
        for (std::size_t pos = 0; pos < layout.size(); pos += step) shrunk.push_back(layout[pos]);
        shrinkActiveSet(*cache, shrunk);
        const std::int64_t misses = cache->misses;
        for (std::int64_t i = 0; i < kCachedRows; ++i) testing_support::expectRowsAgree(rows, i, shrunk, *getRow(*cache, i));
        EXPECT_EQ(cache->misses, misses) << "every cut row is still cached, step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadedRows, ::testing::ValuesIn(testing_support::threadedRowCases()));

}  // namespace
}  // namespace tandil
