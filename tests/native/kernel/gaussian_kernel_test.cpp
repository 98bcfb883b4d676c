// Gaussian kernel rows: the worked values, ragged rows, repeated active entries, the deep copy, bad indices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "kernel/gaussian_kernel.hpp"
#include "parallel/worker_pool.hpp"
#include "shared/failures.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::distinctCount;
using testing_support::valueAt;
using testing_support::indexRange;
using testing_support::Rows;
using testing_support::scalarKernel;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(GaussianKernel, RaggedRowsBehaveAsZeroPadded) {
    GaussianKernel kernel = newGaussianKernel({{1, 2}, {1}, {1, 0}}, 0.5);
    setKernelActiveSet(kernel, {0, 1, 2});
    SharedRow row = computeRow(kernel, 0);
    ASSERT_EQ(row->data.size(), 3u);
    // s = 5 + 1 - 2 * 1 = 4
    EXPECT_EQ(row->data[1], std::exp(-(4.0 * 0.5)));
    EXPECT_EQ(bitsOf(row->data[1]), bitsOf(row->data[2]));
    EXPECT_EQ(kernel.xsqr, (std::vector<double>{5, 1, 1}));
}

TEST(GaussianKernel, RepeatedActiveEntriesGiveIdenticalValues) {
    GaussianKernel kernel = newGaussianKernel({{0.3, -1.2}, {2.5, 0.7}}, 0.8);
    setKernelActiveSet(kernel, {0, 1, 0, 1});
    SharedRow row = computeRow(kernel, 1);
    // One value per distinct sample, which both of its positions read.
    ASSERT_EQ(row->data.size(), 2u);
    EXPECT_EQ(kernel.active.slotOf, (std::vector<std::int64_t>{0, 1, 0, 1}));
    EXPECT_EQ(bitsOf(valueAt(kernel, *row, 0)), bitsOf(scalarKernel({{0.3, -1.2}, {2.5, 0.7}}, 0.8, 1, 0)));
    EXPECT_EQ(bitsOf(valueAt(kernel, *row, 3)), bitsOf(scalarKernel({{0.3, -1.2}, {2.5, 0.7}}, 0.8, 1, 1)));
}

TEST(GaussianKernel, EmptyActiveSetAndNoRows) {
    GaussianKernel kernel = newGaussianKernel({{1.0}}, 1.0);
    EXPECT_TRUE(computeRow(kernel, 0)->data.empty());
    GaussianKernel none = newGaussianKernel({}, 1.0);
    EXPECT_TRUE(none.xsqr.empty());
    EXPECT_TRUE(none.active.slotOf.empty());
}

TEST(GaussianKernel, OwnsADeepCopyOfTheRows) {
    Rows rows = {{0.5, -1.0}, {2.0, 0.25, 3.0}};
    GaussianKernel kernel = newGaussianKernel(rows, 0.7);
    setKernelActiveSet(kernel, {0, 1});
    const RowValues before = computeRow(kernel, 0)->data;
    const Rows original = rows;
    rows[0][0] = 100.0;
    rows[1].push_back(-7.0);
    rows.clear();
    const RowValues after = computeRow(kernel, 0)->data;
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t k = 0; k < after.size(); ++k) {
        EXPECT_EQ(bitsOf(after[k]), bitsOf(before[k]));
        EXPECT_EQ(bitsOf(after[k]), bitsOf(scalarKernel(original, 0.7, 0, k)));
    }
}

// With a non-finite value, padding a shorter row with zeros would bring
// inf * 0 = NaN into the cross term; the formula only covers the common prefix.
TEST(GaussianKernel, NonFiniteDataFollowsTheUnpaddedFormula) {
    const std::vector<Rows> cases = {
        {{1.0, kInf}, {1.0}, {2.0, 1.0}},
        {{kNan}, {1.0, 2.0}, {0.5}},
        {{-kInf, 0.0}, {2.0}, {0.0, 0.0, 1.0}},
    };
    for (const Rows& rows : cases) {
        GaussianKernel kernel = newGaussianKernel(rows, 0.3);
        setKernelActiveSet(kernel, indexRange(static_cast<std::int64_t>(rows.size())));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SharedRow row = computeRow(kernel, static_cast<std::int64_t>(i));
            for (std::size_t j = 0; j < rows.size(); ++j) {
                const double expected = scalarKernel(rows, 0.3, i, j);
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(row->data[j])) << i << "," << j;
                } else {
                    EXPECT_EQ(row->data[j], expected) << i << "," << j;
                }
            }
        }
    }
    // [1, inf] against [1]: s = inf + 1 - 2 = inf, so the value is exactly 0.
    GaussianKernel kernel = newGaussianKernel(cases[0], 0.3);
    setKernelActiveSet(kernel, {1});
    EXPECT_EQ(computeRow(kernel, 0)->data[0], 0.0);
}

struct BadIndexCase {
    std::size_t rowCount;
    std::vector<std::int64_t> activeSet;
    std::int64_t row;
    const char* message;
};

void PrintTo(const BadIndexCase& c, std::ostream* os) { *os << c.message; }

class GaussianKernelBadIndex : public ::testing::TestWithParam<BadIndexCase> {};

TEST_P(GaussianKernelBadIndex, FailsWithIndexDefect) {
    const BadIndexCase& c = GetParam();
    GaussianKernel kernel = newGaussianKernel(Rows(c.rowCount, std::vector<double>{1.0}), 1.0);
    setKernelActiveSet(kernel, c.activeSet);
    try {
        computeRow(kernel, c.row);
        FAIL() << "no failure";
    } catch (const IndexDefect& failure) {
        EXPECT_STREQ(failure.what(), c.message);
        EXPECT_EQ(failure.kind(), "IndexDefect");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianKernelBadIndex,
    ::testing::Values(BadIndexCase{4, {0, 1, 2, 3}, 5, "index 5 not in 0 .. 3"},
                      BadIndexCase{4, {0, 1}, -1, "index -1 not in 0 .. 3"},
                      BadIndexCase{4, {0, 5, 1}, 2, "index 5 not in 0 .. 3"},
                      BadIndexCase{0, {}, 0, "index out of bounds, the container is empty"}));

struct ScalarCase {
    std::size_t n;
    std::size_t width;
    bool ragged;
    double gamma;
    double scale = 1.0;  // of every feature: tiny or huge features leave the products' normal range
};

void PrintTo(const ScalarCase& c, std::ostream* os) {
    *os << "n " << c.n << " width " << c.width << (c.ragged ? " ragged" : "") << " gamma " << c.gamma << " scale "
        << c.scale;
}

// Equal rows value for value, NaN included.
template <typename Got, typename Want>
bool sameBits(const Got& got, const Want& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (bitsOf(got[k]) != bitsOf(want[k])) return false;
    }
    return true;
}

Rows scaledRows(Rows rows, double scale) {
    for (auto& row : rows) {
        for (double& v : row) v = v * scale;
    }
    return rows;
}

class GaussianKernelScalar : public ::testing::TestWithParam<ScalarCase> {};

// Every value is the plain one-at-a-time evaluation, bit for bit, whichever
// vector width computed it, across block boundaries and repeated entries,
// alone or in a pass that computes two rows.
TEST_P(GaussianKernelScalar, RowsEqualThePlainFormulaBitForBit) {
    const ScalarCase& c = GetParam();
    const Rows rows = scaledRows(testing_support::randomRows(c.n, c.n, c.width, c.ragged), c.scale);
    GaussianKernel kernel = newGaussianKernel(rows, c.gamma);
    const std::int64_t n = static_cast<std::int64_t>(c.n);
    std::vector<std::int64_t> doubled = indexRange(n);
    doubled.insert(doubled.end(), doubled.begin(), doubled.end());
    std::vector<std::int64_t> sparse;
    for (std::int64_t k = n - 1; k >= 0; k -= 3) sparse.push_back(k);
    for (const auto& activeSet : {indexRange(n), doubled, sparse}) {
        setKernelActiveSet(kernel, activeSet);
        for (std::int64_t i = 0; i < n; i += 7) {
            const SharedRow row = computeRow(kernel, i);
            ASSERT_EQ(row->data.size(), distinctCount(activeSet));
            for (std::size_t pos = 0; pos < activeSet.size(); ++pos) {
                ASSERT_EQ(bitsOf(valueAt(kernel, *row, pos)), bitsOf(scalarKernel(rows, c.gamma, i, activeSet[pos])))
                    << "row " << i << " position " << pos;
            }
        }
        // Every number of rows per pass, the odd one out included, gives each row's own bits.
        for (int rowsPerPass = 1; rowsPerPass <= kMaxRowsPerPass; ++rowsPerPass) {
            std::int64_t index[kMaxRowsPerPass];
            std::vector<double> batch[kMaxRowsPerPass];
            double* out[kMaxRowsPerPass];
            for (int r = 0; r < rowsPerPass; ++r) {
                index[r] = (r * 11 + rowsPerPass) % n;
                batch[r].resize(kernel.active.distinctIndex.size());
                out[r] = batch[r].data();
            }
            computeActiveValues(kernel, rowsPerPass, index, out);
            for (int r = 0; r < rowsPerPass; ++r) {
                ASSERT_TRUE(sameBits(batch[r], computeRow(kernel, index[r])->data)) << rowsPerPass << " rows, row " << r;
            }
        }
    }
    // Each row's own diagonal value, kept apart, has the bits its row holds.
    setKernelActiveSet(kernel, indexRange(n));
    for (std::int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(bitsOf(kernel.diagonal[i]), bitsOf(computeRow(kernel, i)->data[i])) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianKernelScalar,
                         ::testing::Values(ScalarCase{600, 9, true, 0.37}, ScalarCase{300, 1, false, 2.0},
                                           ScalarCase{70, 33, false, 0.01}, ScalarCase{40, 4, true, -0.5},
                                           ScalarCase{20, 3, false, 0.0}, ScalarCase{16, 5, false, 0.3},
                                           ScalarCase{17, 300, true, 0.002}, ScalarCase{3, 2, false, 1.0},
                                           // Subnormal products, which a huge gamma makes count.
                                           ScalarCase{40, 6, false, 1e308, 1e-155},
                                           // Products that overflow, and features right at the edge.
                                           ScalarCase{20, 3, false, 1e-300, 1e155},
                                           ScalarCase{20, 3, false, 1e-300, 0x1p511}));

// A slot range is computed alone, as a worker would: its values are those of
// the whole view and nothing outside it is written.
TEST(GaussianKernel, SlotRangeWritesOnlyItsSlots) {
    const Rows rows = testing_support::randomRows(5, 700, 6, true);
    GaussianKernel kernel = newGaussianKernel(rows, 0.21);
    setKernelActiveSet(kernel, indexRange(700));
    const std::int64_t index[] = {3, 650, 41};
    std::vector<double> whole(3 * 700);
    double* wholeOut[] = {&whole[0], &whole[700], &whole[1400]};
    computeViewValues(kernel, kernel.active, 3, index, wholeOut);
    const double untouched = -7.0;
    std::vector<double> features;
    const double* xi[3] = {};
    gatherRowFeatures(kernel, 3, index, features, xi);
    for (const auto& range : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 16}, {16, 272}, {256, 700}, {688, 700}}) {
        std::vector<double> part(3 * 700, untouched);
        double* partOut[] = {&part[0], &part[700], &part[1400]};
        slotRangeValues(kernel, kernel.active, 3, index, xi, partOut, range.first, range.second);
        for (std::size_t k = 0; k < part.size(); ++k) {
            const std::int64_t slot = static_cast<std::int64_t>(k % 700);
            const bool inside = slot >= range.first && slot < range.second;
            ASSERT_EQ(bitsOf(part[k]), bitsOf(inside ? whole[k] : untouched)) << range.first << " " << k;
        }
    }
}

// The groups are rebuilt in place when the active set changes: a shorter set
// after a longer one, a reset back, the regression layout, must all give the
// plain values.
TEST(GaussianKernel, LayoutFollowsEveryActiveSetChange) {
    const Rows rows = testing_support::randomRows(9, 90, 13, true);
    GaussianKernel kernel = newGaussianKernel(rows, 0.6);
    std::vector<std::int64_t> doubled = indexRange(90);
    doubled.insert(doubled.end(), doubled.begin(), doubled.end());
    std::vector<std::int64_t> shrunk;
    for (std::int64_t k = 0; k < 90; ++k) {
        if (k % 4 != 1) shrunk.push_back(k);
    }
    const std::vector<std::int64_t> tail = {89, 88, 0};
    // Every sample, but out of order: it cannot use the kernel's own layout.
    std::vector<std::int64_t> reversed(doubled.rbegin(), doubled.rbegin() + 90);
    for (const auto& activeSet :
         {indexRange(90), shrunk, tail, indexRange(90), doubled, reversed, shrunk, indexRange(0), indexRange(90)}) {
        setKernelActiveSet(kernel, activeSet);
        for (std::int64_t i : {0, 17, 89}) {
            const SharedRow row = computeRow(kernel, i);
            ASSERT_EQ(row->data.size(), distinctCount(activeSet));
            for (std::size_t pos = 0; pos < activeSet.size(); ++pos) {
                ASSERT_EQ(bitsOf(valueAt(kernel, *row, pos)), bitsOf(scalarKernel(rows, 0.6, i, activeSet[pos])))
                    << activeSet.size() << " active, row " << i << " position " << pos;
            }
        }
    }
}

// Built from rows it may take, the kernel releases each and keeps the same
// values; a non-finite value past the first group is read back from its
// own lane, over the kernel's layout and over a copied one.
TEST(GaussianKernel, TakingTheRowsGivesTheSameValues) {
    Rows rows = testing_support::randomRows(4, 40, 9, true);
    rows[33].back() = kInf;
    rows[21][0] = kNan;
    Rows taken = rows;
    GaussianKernel copied = newGaussianKernel(rows, 0.4);
    GaussianKernel kernel = newGaussianKernel(std::move(taken), 0.4, nullptr, nullptr);
    for (const auto& row : taken) EXPECT_TRUE(row.empty());
    const std::vector<std::int64_t> scattered = {39, 33, 2, 21, 17, 16, 30};
    for (const auto& activeSet : {indexRange(40), scattered}) {
        setKernelActiveSet(copied, activeSet);
        setKernelActiveSet(kernel, activeSet);
        for (std::int64_t i : {33, 21, 5, 38}) {
            const SharedRow row = computeRow(kernel, i);
            const SharedRow same = computeRow(copied, i);
            for (std::size_t pos = 0; pos < activeSet.size(); ++pos) {
                const double expected = scalarKernel(rows, 0.4, i, activeSet[pos]);
                const double value = valueAt(kernel, *row, pos);
                EXPECT_EQ(bitsOf(value), bitsOf(valueAt(copied, *same, pos)));
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(value)) << i << "," << activeSet[pos];
                } else {
                    EXPECT_EQ(bitsOf(value), bitsOf(expected)) << i << "," << activeSet[pos];
                }
            }
        }
    }
}

// Laid out on workers, the kernel holds what the one-thread layout holds,
// bit for bit, and learns the same of its data: across blocks between two
// give-backs (the second starting inside a group), for ragged rows, and
// with a value that is not finite or does not scale exactly in one row.
TEST(GaussianKernel, LayoutOnWorkersEqualsTheOneThreadLayout) {
    struct Case {
        std::size_t n;
        std::size_t width;
        bool ragged;
        std::size_t oddRow;  // its last value: NaN, 1e-200 or none
        double oddValue;
        int threads;
    };
    const Case cases[] = {{2100, 600, false, 2050, kNan, 3},  {2100, 600, false, 1900, 1e-200, 7},
                          {1500, 100, true, 0, 0.5, 4},       {3000, 90, false, 2999, kInf, 15},
                          {40, 9, false, 3, 1e-200, 3}};
    for (const Case& c : cases) {
        Rows rows = testing_support::randomRows(c.n, c.n, c.width, c.ragged);
        rows[c.oddRow].back() = c.oddValue;
        Rows taken = rows;
        const GaussianKernel plain = newGaussianKernel(rows, 0.4);
        int giveBacks = 0;
        static int* counter = nullptr;
        counter = &giveBacks;
        WorkerPool pool(c.threads);
        const GaussianKernel kernel = newGaussianKernel(std::move(taken), 0.4, [] { ++*counter; }, &pool);
        EXPECT_EQ(giveBacks, static_cast<int>(c.n * c.width / kReleasedValuesPerGiveBack)) << c.n;
        for (const auto& row : taken) EXPECT_TRUE(row.empty());
        ASSERT_EQ(kernel.samples.columns.size(), plain.samples.columns.size());
        for (std::size_t v = 0; v < plain.samples.columns.size(); ++v) {
            ASSERT_EQ(bitsOf(kernel.samples.columns[v]), bitsOf(plain.samples.columns[v])) << c.n << " value " << v;
        }
        EXPECT_EQ(kernel.rowLength, plain.rowLength) << c.n;
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(bitsOf(kernel.xsqr[i]), bitsOf(plain.xsqr[i])) << i;
        EXPECT_EQ(kernel.allFinite, plain.allFinite) << c.n;
        EXPECT_EQ(kernel.scalesExactly, plain.scalesExactly) << c.n;
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(bitsOf(kernel.diagonal[i]), bitsOf(plain.diagonal[i])) << i;
        EXPECT_EQ(plain.allFinite, std::isfinite(c.oddValue)) << c.n;
    }
}

// An array's rows, all of them or a selection that repeats and reorders
// them, lay the kernel out as the same values given as rows do: the same
// columns, norms, diagonal and flags, on one thread and on workers, with a
// value that is not finite or does not scale exactly.
TEST(GaussianKernel, ArrayRowsLayOutAsTheSameRowsDo) {
    struct Case {
        std::size_t n;
        std::size_t width;
        double oddValue;
        int threads;
    };
    const Case cases[] = {{700, 30, 0.5, 1}, {2100, 64, 1e-200, 4}, {300, 7, kNan, 3}, {33, 1, kInf, 1}};
    for (const Case& c : cases) {
        Rows rows = testing_support::randomRows(c.n + 3, c.n, c.width);
        rows[c.n / 2].back() = c.oddValue;
        std::vector<double> array;
        for (const auto& row : rows) array.insert(array.end(), row.begin(), row.end());
        std::vector<std::int64_t> selection;
        for (std::size_t k = 0; k < c.n; k += 2) selection.push_back(static_cast<std::int64_t>(c.n - 1 - k));
        selection.push_back(selection.front());
        Rows selected;
        for (std::int64_t row : selection) selected.push_back(rows[row]);
        const std::int64_t n = static_cast<std::int64_t>(c.n);
        const std::int64_t width = static_cast<std::int64_t>(c.width);
        const std::int64_t chosen = static_cast<std::int64_t>(selection.size());
        WorkerPool pool(c.threads);
        const std::pair<Rows, DenseRows> layouts[] = {
            {rows, DenseRows{array.data(), n, width, nullptr}},
            {selected, DenseRows{array.data(), chosen, width, selection.data()}}};
        for (const auto& [given, dense] : layouts) {
            const GaussianKernel plain = newGaussianKernel(given, 0.3);
            const GaussianKernel kernel = newGaussianKernel(dense, 0.3, &pool);
            ASSERT_EQ(kernel.samples.columns.size(), plain.samples.columns.size());
            for (std::size_t v = 0; v < plain.samples.columns.size(); ++v) {
                ASSERT_EQ(bitsOf(kernel.samples.columns[v]), bitsOf(plain.samples.columns[v])) << c.n << " value " << v;
            }
            ASSERT_TRUE(sameBits(kernel.xsqr, plain.xsqr)) << c.n;
            ASSERT_TRUE(sameBits(kernel.diagonal, plain.diagonal)) << c.n;
            EXPECT_EQ(kernel.rowLength, plain.rowLength) << c.n;
            EXPECT_EQ(kernel.allFinite, plain.allFinite) << c.n;
            EXPECT_EQ(kernel.scalesExactly, plain.scalesExactly) << c.n;
        }
    }
    GaussianKernel none = newGaussianKernel(DenseRows{nullptr, 0, 5, nullptr}, 1.0, nullptr);
    EXPECT_EQ(none.rowCount, 0);
    EXPECT_EQ(none.width, 5);
    EXPECT_TRUE(none.xsqr.empty());
}

// Rows without features: the padded layout has no columns at all, and every
// value is exp(-((xsqr_i + xsqr_j) * gamma)) of the two zero norms.
TEST(GaussianKernel, EmptyRowsGiveTheNormsOnlyValue) {
    for (double gamma : {0.5, -2.0, 0.0}) {
        const Rows rows(19, std::vector<double>{});
        GaussianKernel kernel = newGaussianKernel(rows, gamma);
        EXPECT_EQ(kernel.width, 0);
        setKernelActiveSet(kernel, indexRange(19));
        const double expected = std::exp(-((0.0 + 0.0) * gamma));
        const std::int64_t index[] = {0, 18, 5};
        std::vector<double> batch[3];
        double* out[3];
        for (int r = 0; r < 3; ++r) {
            batch[r].resize(19);
            out[r] = batch[r].data();
        }
        computeActiveValues(kernel, 3, index, out);
        for (const std::vector<double>& row : batch) {
            for (double value : row) EXPECT_EQ(bitsOf(value), bitsOf(expected)) << gamma;
        }
        EXPECT_EQ(bitsOf(computeRow(kernel, 7)->data[18]), bitsOf(expected));
    }
}

}  // namespace
}  // namespace tandil
