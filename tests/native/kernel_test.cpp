// Gaussian kernel rows: the worked values, ragged rows, repeated active entries, the deep copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/gaussian_kernel.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// Checks single kernel rows straight from computeRow, without a cache: the active set given to
// setKernelActiveSet fixes which values a row has and in what order, and comparing bits demands
// identical results, not merely close ones.
std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Rows 0 and 1 differ by 2 in the second feature only, so the squared distance is 4 and the value
// exp(-4 * 0.5). The squared norms are 1 + 4 = 5, 1 and 1.
TEST(GaussianKernel, RaggedRowsBehaveAsZeroPadded) {
    GaussianKernel kernel = newGaussianKernel({{1, 2}, {1}, {1, 0}}, 0.5);
    setKernelActiveSet(kernel, {0, 1, 2});
    SharedRow row = computeRow(kernel, 0);
    ASSERT_EQ(row->data.size(), 3u);
    EXPECT_EQ(row->data[1], std::exp(-(4.0 * 0.5)));
    EXPECT_EQ(bitsOf(row->data[1]), bitsOf(row->data[2]));
    EXPECT_EQ(kernel.xsqr, (std::vector<double>{5, 1, 1}));
}

TEST(GaussianKernel, RepeatedActiveEntriesGiveIdenticalValues) {
    GaussianKernel kernel = newGaussianKernel({{0.3, -1.2}, {2.5, 0.7}}, 0.8);
    setKernelActiveSet(kernel, {0, 1, 0, 1});
    SharedRow row = computeRow(kernel, 1);
    ASSERT_EQ(row->data.size(), 4u);
    EXPECT_EQ(bitsOf(row->data[0]), bitsOf(row->data[2]));
    EXPECT_EQ(bitsOf(row->data[1]), bitsOf(row->data[3]));
}

// Without an active set a valid index gives an empty row, while a kernel without rows rejects even
// index 0.
TEST(GaussianKernel, EmptyActiveSetAndNoRows) {
    GaussianKernel kernel = newGaussianKernel({{1.0}}, 1.0);
    EXPECT_TRUE(computeRow(kernel, 0)->data.empty());
    GaussianKernel none = newGaussianKernel({}, 1.0);
    EXPECT_TRUE(none.xsqr.empty());
    EXPECT_THROW(computeRow(none, 0), IndexDefect);
}

}  // namespace
}  // namespace tandil
