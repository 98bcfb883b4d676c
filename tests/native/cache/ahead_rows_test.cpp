// Rows computed ahead of their fetch: the cache they sit beside, and whole solves, are unchanged to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "support/problem_kinds.hpp"
#include "shared/failures.hpp"
#include "support/cache_model.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::expectSameRun;
using testing_support::indexRange;
using testing_support::keysByRecency;
using testing_support::SequentialCacheModel;
using testing_support::KindTraits;
using testing_support::LoopControls;
using testing_support::Rows;

constexpr double kGamma = 0.45;

void expectRowOver(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& positions,
                   const KernelRow& row) {
    testing_support::expectKernelRow(rows, kGamma, i, positions, row);
}

struct StoreCase {
    const char* name;
    std::int64_t capacity;
    bool regressionLayout;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class AheadStore : public testing::TestWithParam<StoreCase> {};

// Random hints (cached keys, repeats and keys nobody fetches among them)
// before random batches, between random shrinks and resets: every fetch
// gives the counts and recency of plain sequential fetches and exact rows
// over the layout of its time, however many of them came from rows
// computed ahead, before a shrink cut them or a reset dropped them.
TEST_P(AheadStore, FetchesEqualPlainFetches) {
    const StoreCase& c = GetParam();
    constexpr std::int64_t kSamples = 40;
    constexpr int kOperations = 600;
    const Rows rows = testing_support::randomRows(23, kSamples, 5, true);
    const std::vector<std::int64_t> full = testing_support::fullLayout(kSamples, c.regressionLayout);
    auto cache = newKernelCache(std::make_shared<GaussianKernel>(newGaussianKernel(rows, kGamma)), c.capacity);
    cache->ahead.mode = AheadMode::always;
    resetActiveSet(*cache, full);
    SequentialCacheModel model{c.capacity, kSamples, {}};
    std::vector<std::int64_t> layout = full;
    std::mt19937_64 engine(static_cast<std::uint64_t>(c.capacity) * 3 + c.regressionLayout);
    std::uniform_int_distribution<int> operation(0, 19);
    std::uniform_int_distribution<std::int64_t> batchSize(1, 3);
    const std::int64_t keyRange = std::min<std::int64_t>(kSamples, c.capacity + 12);
    std::uniform_int_distribution<std::int64_t> key(0, keyRange - 1);
    std::uniform_int_distribution<int> hintCount(0, kMaxRowHints);
    std::bernoulli_distribution badKey(0.02);
    for (int op = 0; op < kOperations; ++op) {
        const int kind = operation(engine);
        if (kind == 0) {
            layout = testing_support::randomSubsequence(engine, layout, 0.85);
            shrinkActiveSet(*cache, layout);
            continue;
        }
        if (kind == 1) {
            resetActiveSet(*cache, full);
            layout = full;
            model.recency.clear();
            continue;
        }
        std::int64_t hints[kMaxRowHints];
        const int hinted = hintCount(engine);
        for (int h = 0; h < hinted; ++h) hints[h] = key(engine);
        hintNextRows(*cache, hints, hinted);
        std::vector<std::int64_t> keys(static_cast<std::size_t>(batchSize(engine)));
        for (std::int64_t& k : keys) k = badKey(engine) ? kSamples : key(engine);
        std::vector<SharedRow> out;
        std::size_t reached = 0;
        ASSERT_NO_FATAL_FAILURE(testing_support::expectBatchLikeModel(*cache, model, keys, out, reached))
            << "operation " << op;
        for (std::size_t k = 0; k < reached; ++k) {
            ASSERT_NO_FATAL_FAILURE(expectRowOver(rows, keys[k], layout, *out[k])) << "operation " << op;
        }
        // Within their bound: the room the cache has left, a quarter of its
        // capacity, or two passes' worth.
        ASSERT_LE(cache->ahead.count, std::max({kAheadRowsBeyondRoom, c.capacity / kAheadShareOfCapacity,
                                                c.capacity - cache->cache.count}));
        std::int64_t linked = 0;
        for (std::int64_t key = cache->ahead.oldest; key >= 0; key = cache->ahead.newer[key], ++linked) {
            ASSERT_FALSE(contains(cache->cache, key)) << "a row kept ahead is not cached too";
        }
        ASSERT_EQ(linked, cache->ahead.count);
    }
    EXPECT_GT(cache->ahead.taken, 0) << "some fetches took rows computed ahead";
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, AheadStore,
    testing::Values(StoreCase{"capacity0", 0, false}, StoreCase{"capacity1", 1, false},
                    StoreCase{"capacity3regression", 3, true}, StoreCase{"capacity7", 7, false},
                    StoreCase{"capacity64regression", 64, true}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

template <typename Kind>
class AheadSolve : public ::testing::Test {};

TYPED_TEST_SUITE(AheadSolve, testing_support::BothKinds, testing_support::KindNames);

// A solve whose cache computes rows ahead at every single miss is the solve
// without them, to the bit, and so are its cache counts: with shrinking at
// several periods, caches too small to hold the working rows, and rows split
// over three threads.
TYPED_TEST(AheadSolve, SameRunWithRowsComputedAhead) {
    using Traits = KindTraits<TypeParam>;
    for (const testing_support::LoopCase& c : Traits::loopCases()) {
        for (std::int64_t capacity : {std::int64_t{2}, std::int64_t{9}, testing_support::kLargeCache}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << "shrinkingPeriod " << c.shrinkingPeriod << ", maxAsum "
                                                  << c.maxAsum << ", cache " << capacity << ", " << threads
                                                  << " threads");
                auto input = Traits::plainLoopInput();
                input.maxAsum = c.maxAsum;
                input.cacheSize = capacity;
                input.threads = threads;
                LoopControls controls;
                controls.shrinkingPeriod = c.shrinkingPeriod;
                controls.maxSteps = Traits::kPlainLoopSteps;
                const auto plain = Traits::make(input);
                plain.k->ahead.mode = AheadMode::never;
                const SolveResult want = Traits::solve(plain, controls);
                const auto ahead = Traits::make(input);
                ahead.k->ahead.mode = AheadMode::always;
                expectSameRun(Traits::solve(ahead, controls), want);
                EXPECT_EQ(ahead.k->accesses, plain.k->accesses);
                EXPECT_EQ(ahead.k->misses, plain.k->misses);
                EXPECT_GT(ahead.k->ahead.taken, 0) << "rows computed ahead were used";
            }
        }
    }
}

}  // namespace
}  // namespace tandil
