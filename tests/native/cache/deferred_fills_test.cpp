// Deferred fills: rows that miss inside a deferral scope wait, say so, and are filled by the next pass or when the scope ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "cache/deferred_fills.hpp"
#include "cache/kernel_cache.hpp"
#include "smo/active_passes.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::randomRows;
using testing_support::Rows;
using testing_support::scalarKernel;

enum class Data { Plain, Ragged, NonFinite };

struct RowCase {
    Data data;
    bool regressionLayout;  // every sample listed twice
    int threads;
};

std::ostream& operator<<(std::ostream& out, const RowCase& c) {
    const char* names[] = {"plain", "ragged", "non-finite"};
    return out << names[static_cast<int>(c.data)] << (c.regressionLayout ? ", doubled" : "") << ", " << c.threads
               << " threads";
}

constexpr std::size_t kSamples = 300;
constexpr double kGamma = 0.3;

Rows rowsFor(Data data) {
    Rows rows = randomRows(17, kSamples, 5, data == Data::Ragged);
    if (data == Data::NonFinite) {
        rows[40][1] = std::numeric_limits<double>::infinity();
        rows[250][0] = std::numeric_limits<double>::quiet_NaN();
    }
    return rows;
}

void expectRowsAgree(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& layout, const KernelRow& row) {
    const std::vector<std::size_t> slot = testing_support::slotNumbers(layout);
    ASSERT_EQ(row.data.size(), testing_support::distinctCount(layout));
    for (std::size_t pos = 0; pos < layout.size(); ++pos) {
        ASSERT_EQ(bitsOf(row.data[slot[pos]]), bitsOf(scalarKernel(rows, kGamma, i, layout[pos]))) << "row " << i << " pos " << pos;
    }
}

class DeferredFills : public ::testing::TestWithParam<RowCase> {};

// Inside a deferral scope a layout without repeats leaves the rows that
// miss unfilled, and says so on each row; the next pass fills the rows
// chunk by chunk, and what no pass filled is filled when the scope ends. A
// doubled layout and non-finite data compute their rows at once.
TEST_P(DeferredFills, RowsAreFilledBeforeTheyAreRead) {
    const RowCase& c = GetParam();
    const Rows rows = rowsFor(c.data);
    auto cache = newKernelCache(testing_support::threadedKernel(rows, kGamma, c.threads), 1000);
    std::vector<std::int64_t> layout = indexRange(kSamples);
    if (c.regressionLayout) layout.insert(layout.end(), layout.begin(), layout.end());
    resetActiveSet(*cache, layout);
    const auto positions = static_cast<std::int64_t>(layout.size());
    SharedRow leftQueued;
    {
        DeferredRowFills deferred(*cache);
        const RowPair pair = getRowPair(*cache, 40, 299);
        const SharedRow single = getRow(*cache, 5);
        const bool waits = !c.regressionLayout && c.data != Data::NonFinite;
        EXPECT_EQ(rowsWait(cache->deferred), waits) << "rows of finite data wait where positions are slots";
        for (const SharedRow& row : {pair.first, pair.second, single}) EXPECT_EQ(row->filled, !waits);
        smo::forEachChunk(cache->kernel->pool, *cache, positions, [](std::int64_t, std::int64_t) {});
        EXPECT_FALSE(rowsWait(cache->deferred)) << "the pass fills every waiting row";
        for (const auto& [i, row] : {std::make_pair(40, pair.first), std::make_pair(299, pair.second),
                                     std::make_pair(5, single)}) {
            expectRowsAgree(rows, i, layout, *row);
        }
        leftQueued = getRow(*cache, 250);
    }
    EXPECT_FALSE(rowsWait(cache->deferred));
    EXPECT_TRUE(leftQueued->filled);
    expectRowsAgree(rows, 250, layout, *leftQueued);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeferredFills,
                         ::testing::Values(RowCase{Data::Plain, false, 2}, RowCase{Data::Plain, true, 3},
                                           RowCase{Data::Ragged, false, 7}, RowCase{Data::Ragged, true, 2},
                                           RowCase{Data::NonFinite, false, 3}, RowCase{Data::NonFinite, true, 7},
                                           RowCase{Data::Plain, false, 40}));

}  // namespace
}  // namespace tandil
