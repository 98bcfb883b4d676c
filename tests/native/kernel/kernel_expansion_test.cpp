// Decision values: the plain sum of the plain kernel formula, bit for bit, whatever the split, and the solver's own kernel values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/gaussian_kernel.hpp"
#include "kernel/kernel_expansion.hpp"
#include "parallel/worker_pool.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::Rows;
using testing_support::scalarKernel;

std::vector<double> flattened(const Rows& rows) {
    std::vector<double> array;
    for (const auto& row : rows) array.insert(array.end(), row.begin(), row.end());
    return array;
}

DenseRows denseOf(const std::vector<double>& array, std::size_t rows, std::size_t width) {
    return DenseRows{array.data(), static_cast<std::int64_t>(rows), static_cast<std::int64_t>(width), nullptr};
}

struct ExpansionCase {
    std::size_t supportVectors;
    std::size_t rows;
    std::size_t width;
    std::size_t columns;
    double scale;  // of every feature: 1e-160 leaves the pass over pre-scaled rows
    int threads;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) {
    *os << c.supportVectors << " support vectors, " << c.rows << " rows of " << c.width << ", " << c.columns
        << " columns, scale " << c.scale << ", " << c.threads << " threads";
}

class KernelExpansion : public ::testing::TestWithParam<ExpansionCase> {};

// Each column holds zeros, which are left out of its sum, and every value is
// intercept + the sum in support-vector order of coefficient * the plain
// formula: across the pass's blocks, the groups' padding and a last tile of
// fewer rows, on one thread or split.
TEST_P(KernelExpansion, ValuesAreThePlainSumOfThePlainFormula) {
    const ExpansionCase& c = GetParam();
    const double gamma = 0.7 / (c.scale * c.scale * static_cast<double>(c.width));
    Rows vectors = testing_support::randomRows(11, c.supportVectors, c.width);
    Rows rows = testing_support::randomRows(12, c.rows, c.width);
    for (Rows* set : {&vectors, &rows}) {
        for (auto& row : *set) {
            for (double& v : row) v = v * c.scale;
        }
    }
    Rows together = vectors;
    together.insert(together.end(), rows.begin(), rows.end());
    std::vector<double> coefficients(c.columns * c.supportVectors);
    std::vector<double> intercepts(c.columns);
    for (std::size_t column = 0; column < c.columns; ++column) {
        intercepts[column] = 0.25 * static_cast<double>(column) - 0.5;
        for (std::size_t k = 0; k < c.supportVectors; ++k) {
            const bool zero = (k + column) % 3 == 0;
            coefficients[column * c.supportVectors + k] = zero ? 0.0 : std::sin(1.0 + static_cast<double>(k * 7 + column));
        }
    }
    const std::vector<double> vectorArray = flattened(vectors);
    const std::vector<double> rowArray = flattened(rows);
    WorkerPool pool(c.threads);
    pool.leastShareCost = 0.0;
    const GaussianKernel layout = newGaussianKernel(denseOf(vectorArray, c.supportVectors, c.width), gamma, &pool);
    const ExpansionTerms terms =
        expansionTerms(coefficients.data(), static_cast<std::int64_t>(c.columns), static_cast<std::int64_t>(c.supportVectors));
    std::vector<double> out(c.rows * c.columns);
    expandKernel(layout, terms, intercepts.data(), denseOf(rowArray, c.rows, c.width), out.data(), &pool);
    for (std::size_t r = 0; r < c.rows; ++r) {
        for (std::size_t column = 0; column < c.columns; ++column) {
            double sum = 0.0;
            for (std::size_t k = 0; k < c.supportVectors; ++k) {
                const double coefficient = coefficients[column * c.supportVectors + k];
                if (coefficient == 0.0) continue;
                sum = sum + coefficient * scalarKernel(together, gamma, c.supportVectors + r, k);
            }
            ASSERT_EQ(bitsOf(out[r * c.columns + column]), bitsOf(sum + intercepts[column]))
                << "row " << r << " column " << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelExpansion,
                         ::testing::Values(ExpansionCase{300, 21, 20, 1, 1.0, 1}, ExpansionCase{530, 67, 7, 3, 1.0, 4},
                                           ExpansionCase{17, 9, 33, 10, 1.0, 3}, ExpansionCase{1, 1, 2, 1, 1.0, 1},
                                           ExpansionCase{257, 40, 5, 2, 1e-160, 8},
                                           ExpansionCase{40, 16, 0, 2, 1.0, 2}, ExpansionCase{0, 5, 3, 2, 1.0, 1}));

// A support vector's kernel value against a training row, taken through an
// expansion with the one coefficient 1 and no intercept, has the bits of the
// solver's row for that training row: also where the features sit far from
// the origin and the squared norms cancel almost all of each other.
TEST(KernelExpansion, TrainingRowsGetTheSolversKernelValues) {
    for (double offset : {0.0, 1e7}) {
        Rows training = testing_support::randomRows(5, 120, 6);
        for (auto& row : training) {
            for (double& v : row) v = v + offset;
        }
        const double gamma = 0.2;
        GaussianKernel solverKernel = newGaussianKernel(training, gamma);
        setKernelActiveSet(solverKernel, indexRange(120));
        const std::vector<std::int64_t> support = {3, 64, 119, 0};
        Rows vectors;
        for (std::int64_t k : support) vectors.push_back(training[k]);
        const std::vector<double> vectorArray = flattened(vectors);
        const std::vector<double> trainingArray = flattened(training);
        const GaussianKernel layout = newGaussianKernel(denseOf(vectorArray, support.size(), 6), gamma, nullptr);
        for (std::size_t k = 0; k < support.size(); ++k) {
            std::vector<double> coefficients(support.size(), 0.0);
            coefficients[k] = 1.0;
            const double intercept = 0.0;
            const ExpansionTerms terms = expansionTerms(coefficients.data(), 1, static_cast<std::int64_t>(support.size()));
            std::vector<double> out(120);
            expandKernel(layout, terms, &intercept, denseOf(trainingArray, 120, 6), out.data(), nullptr);
            const SharedRow row = computeRow(solverKernel, support[k]);
            for (std::size_t i = 0; i < 120; ++i) {
                ASSERT_EQ(bitsOf(out[i]), bitsOf(row->data[i])) << "offset " << offset << " row " << i;
            }
            EXPECT_EQ(bitsOf(out[support[k]]), bitsOf(solverKernel.diagonal[support[k]])) << offset;
        }
    }
}

// Terms: only the nonzero coefficients, column by column, in order.
TEST(KernelExpansion, TermsKeepTheNonzeroCoefficientsInOrder) {
    const double coefficients[] = {0.0, 2.0, -0.0, 3.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 5.0, -1.0};
    const ExpansionTerms terms = expansionTerms(coefficients, 3, 4);
    EXPECT_EQ(terms.columnStart, (std::vector<std::int64_t>{0, 2, 3, 5}));
    EXPECT_EQ(terms.supportVector, (std::vector<std::int64_t>{1, 3, 0, 2, 3}));
    EXPECT_EQ(terms.coefficient, (std::vector<double>{2.0, 3.0, 1.0, 5.0, -1.0}));
}

}  // namespace
}  // namespace tandil
