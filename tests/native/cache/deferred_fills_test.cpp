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
#include "support/threaded_rows.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::randomRows;
using testing_support::Rows;
using testing_support::scalarKernel;

using testing_support::Data;
using testing_support::expectRowsAgree;
using testing_support::kThreadedGamma;
using testing_support::layoutFor;
using testing_support::RowCase;
using testing_support::rowsFor;

class DeferredFills : public ::testing::TestWithParam<RowCase> {};

// Inside a deferral scope a layout without repeats leaves the rows that
// miss unfilled, and says so on each row; the next pass fills the rows
// chunk by chunk, and what no pass filled is filled when the scope ends. A
// doubled layout and non-finite data compute their rows at once.
TEST_P(DeferredFills, RowsAreFilledBeforeTheyAreRead) {
    const RowCase& c = GetParam();
    const Rows rows = rowsFor(c.data);
    auto cache = newKernelCache(testing_support::threadedKernel(rows, kThreadedGamma, c.threads), 1000);
    const std::vector<std::int64_t> layout = layoutFor(c);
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

INSTANTIATE_TEST_SUITE_P(Cases, DeferredFills, ::testing::ValuesIn(testing_support::threadedRowCases()));

}  // namespace
}  // namespace tandil
