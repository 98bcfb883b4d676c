// LruCache against a plain list model, its failure messages and the size of its index.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <list>
#include <ostream>
#include <random>
#include <utility>

#include "cache/lru_cache.hpp"
#include "shared/failures.hpp"

// An index sized for a huge capacity must fail as OutOfMemDefect; under
// AddressSanitizer an allocation that large would otherwise abort the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace tandil {
namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Most recent first.
using Model = std::list<std::pair<std::int64_t, SharedRow>>;

// Linear scan over the list; returns the end iterator for an absent key, which the callers use as
// their test for a miss.
Model::iterator find(Model& model, std::int64_t key) {
    for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->first == key) return it;
    }
    return model.end();
}

// Compares row addresses, not contents, so a swapped, missing or surplus row shows up. Keys are
// not compared here, and the match relies on forEachRow visiting rows from most to least recent,
// as the model stores them.
void expectSameOrder(LruCache& cache, const Model& model) {
    std::vector<const KernelRow*> held;
    forEachRow(cache, [&](KernelRow& row) { held.push_back(&row); });
    std::vector<const KernelRow*> expected;
    for (const auto& entry : model) expected.push_back(entry.second.get());
    EXPECT_EQ(held, expected);
}

struct RandomCase {
    std::int64_t capacity;
    std::int64_t keySpread;  // keys are drawn from [-keySpread / 4, keySpread)
    std::uint64_t seed;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << "capacity " << c.capacity << " keys " << c.keySpread; }

class LruCacheRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(LruCacheRandom, BehavesLikeTheListModel) {
    const RandomCase& c = GetParam();
    LruCache cache = newLruCache(c.capacity);
    Model model;
    std::mt19937_64 engine(c.seed);
    // Division truncates towards zero, so a spread of 10 gives keys -2 to 9. Negative keys are
    // ordinary keys to the cache.
    std::uniform_int_distribution<std::int64_t> keyOf(-c.keySpread / 4, c.keySpread - 1);
    std::uniform_int_distribution<int> operation(0, 2);
    constexpr int kOperations = 4000;
    for (int step = 0; step < kOperations; ++step) {
        const std::int64_t key = keyOf(engine);
        // Looked up before the operation, so it describes the state that the cache's answer must
        // reflect.
        auto it = find(model, key);
        switch (operation(engine)) {
            case 0:
                ASSERT_EQ(contains(cache, key), it != model.end()) << "step " << step;
                break;
            case 1:
                if (it == model.end()) {
                    ASSERT_THROW(get(cache, key), KeyError) << "step " << step;
                } else {
                    ASSERT_EQ(get(cache, key).get(), it->second.get()) << "step " << step;
                    // A hit makes the key the most recent. Splicing relinks the node without
                    // copying the row.
                    model.splice(model.begin(), model, it);
                }
                break;
            default: {
                // A new row for each put lets its address tell it apart from the others held.
                auto row = std::make_shared<KernelRow>();
                const SharedRow released = put(cache, key, row);
                SharedRow expected;  // the replaced row, or the evicted one
                if (it != model.end()) {
                    expected = it->second;
                    model.erase(it);
                }
                model.emplace_front(key, row);
                // After a replacement the size has not grown, so the replaced row stays the
                // expected one. At capacity 0 the row just added is popped at once, so put must
                // hand back the very row it was given.
                while (static_cast<std::int64_t>(model.size()) > c.capacity) {
                    expected = model.back().second;
                    model.pop_back();
                }
                // Both pointers are null when the put displaced nothing.
                ASSERT_EQ(released.get(), expected.get()) << "step " << step;
            }
        }
        if (step % 97 == 0) expectSameOrder(cache, model);
    }
    expectSameOrder(cache, model);
    // Covers the whole key range, since the order check would not notice a row filed under the
    // wrong key.
    for (std::int64_t key = -c.keySpread / 4; key < c.keySpread; ++key) {
        EXPECT_EQ(contains(cache, key), find(model, key) != model.end()) << "key " << key;
    }
    clear(cache);
    model.clear();
    expectSameOrder(cache, model);
    EXPECT_FALSE(contains(cache, 0));
}

// Capacity 0 stores nothing; 8 with 1250 possible keys mostly misses and evicts, while 16 with 30
// keys mixes in many hits and replacements.
INSTANTIATE_TEST_SUITE_P(Cases, LruCacheRandom,
                         ::testing::Values(RandomCase{0, 8, 1}, RandomCase{1, 6, 2}, RandomCase{3, 10, 3},
                                           RandomCase{5, 40, 4}, RandomCase{8, 1000, 5}, RandomCase{16, 24, 6}));

TEST(LruCache, ReplacingAKeyEvictsNothing) {
    LruCache cache = newLruCache(2);
    auto first = std::make_shared<KernelRow>();
    auto second = std::make_shared<KernelRow>();
    auto replacement = std::make_shared<KernelRow>();
    put(cache, 1, first);
    put(cache, 2, second);
    // The cache is full here, so treating this as an insertion would push out key 2.
    put(cache, 1, replacement);
    EXPECT_TRUE(contains(cache, 2));
    EXPECT_EQ(get(cache, 1).get(), replacement.get());
    put(cache, 3, std::make_shared<KernelRow>());  // 2 is now the least recent
    EXPECT_FALSE(contains(cache, 2));
    EXPECT_TRUE(contains(cache, 1));
}

TEST(LruCache, ContainsLeavesRecencyAlone) {
    LruCache cache = newLruCache(2);
    put(cache, 1, std::make_shared<KernelRow>());
    put(cache, 2, std::make_shared<KernelRow>());
    // Key 1 is the least recent at this point. If the query refreshed it, the next put would evict
    // key 2 instead.
    EXPECT_TRUE(contains(cache, 1));
    put(cache, 3, std::make_shared<KernelRow>());
    EXPECT_FALSE(contains(cache, 1));
}

TEST(LruCache, MissingKeyMessage) {
    LruCache cache = newLruCache(3);
    put(cache, 4, std::make_shared<KernelRow>());
    try {
        get(cache, 7);
        FAIL() << "no failure";
    } catch (const KeyError& failure) {
        EXPECT_STREQ(failure.what(), "key not found: 7");
    }
}

struct SlotCase {
    std::int64_t capacity;
    std::int64_t slots;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << "capacity " << c.capacity; }

class LruIndexSize : public ::testing::TestWithParam<SlotCase> {};

// The smallest power of two not below floor(3 * capacity / 2) + 4.
TEST_P(LruIndexSize, SlotCount) { EXPECT_EQ(indexSlotCount(GetParam().capacity), GetParam().slots); }

// Capacity 3 gives 4 + 4 = 8, exactly a power of two, while 4 gives 6 + 4 = 10 and rounds up to
// 16. Likewise 8 gives 16 and 9 gives 17, hence 32.
INSTANTIATE_TEST_SUITE_P(Cases, LruIndexSize,
                         ::testing::Values(SlotCase{0, 4}, SlotCase{1, 8}, SlotCase{3, 8}, SlotCase{4, 16},
                                           SlotCase{8, 16}, SlotCase{9, 32}, SlotCase{10000, 16384},
                                           SlotCase{std::int64_t{1} << 61, std::int64_t{1} << 62}));

TEST(LruCache, NegativeCapacityIsARangeDefect) {
    try {
        newLruCache(-1);
        FAIL() << "no failure";
    } catch (const RangeDefect& failure) {
        EXPECT_STREQ(failure.what(), "value out of range: -1 notin 0 .. 9223372036854775807");
    }
}

class LruOverflow : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(LruOverflow, IsAnOverflowDefect) {
    try {
        newLruCache(GetParam());
        FAIL() << "no failure";
    } catch (const OverflowDefect& failure) {
        EXPECT_STREQ(failure.what(), "over- or underflow");
    }
}

// The middle value is the smallest capacity whose triple exceeds the 64-bit maximum, so it pins
// the edge of the overflow check.
INSTANTIATE_TEST_SUITE_P(Cases, LruOverflow, ::testing::Values(kMaxInt64, kMaxInt64 / 3 + 1, std::int64_t{1} << 62));

class LruOutOfMemory : public ::testing::TestWithParam<std::int64_t> {};

// These capacities can still be tripled within 64 bits, so the failure comes from the index
// allocation and not from the slot count arithmetic.
TEST_P(LruOutOfMemory, IsAnOutOfMemDefect) { EXPECT_THROW(newLruCache(GetParam()), OutOfMemDefect); }

// 2^51 slots of 8 bytes exceed any address space; 2^62 slots overflow the byte count itself.
INSTANTIATE_TEST_SUITE_P(Cases, LruOutOfMemory,
                         ::testing::Values(std::int64_t{1000000000000000}, std::int64_t{1} << 61));

}  // namespace
}  // namespace tandil
