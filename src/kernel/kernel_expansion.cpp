// expandKernel: the row pass against the support vectors, tile by tile, then each column's terms in order.
#include "kernel/kernel_expansion.hpp"

#include <algorithm>

#include "kernel/distance_pass.hpp"
#include "kernel/exact_exp.hpp"
#include "parallel/parallel_loop.hpp"

namespace tandil {
namespace {

// In the split rule's measure, one exp of the four-lane replica costs about
// as much as this many feature products of a pass of several rows.
constexpr double kExpCostInProducts = 16.0;

double squaredNorm(const double* row, std::int64_t width) {
    double s = 0.0;
    for (std::int64_t t = 0; t < width; ++t) s = s + row[t] * row[t];
    return s;
}

bool rowScalesExactly(const double* row, std::int64_t width) {
    for (std::int64_t t = 0; t < width; ++t) {
        if (!scalesExactly(row[t])) return false;
    }
    return true;
}

// What one range of tiles works in.
struct TileScratch {
    std::vector<double> features;     // the tile's rows times kCrossTermFactor, where they scale exactly
    std::vector<double> sums;         // a pass's distances, [row][slot of the block]
    std::vector<double> values;       // their kernel values
    std::vector<double> accumulated;  // [column][row of the tile]
    std::vector<std::int64_t> nextTerm;  // per column
};

TileScratch tileScratch(const GaussianKernel& supportVectors, const ExpansionTerms& terms) {
    TileScratch scratch;
    scratch.features.resize(static_cast<std::size_t>(kMaxRowsPerPass * supportVectors.width));
    scratch.sums.resize(static_cast<std::size_t>(kMaxRowsPerPass * kDistanceBlock));
    scratch.values.resize(scratch.sums.size());
    scratch.accumulated.resize(static_cast<std::size_t>(terms.columns * kMaxRowsPerPass));
    scratch.nextTerm.resize(static_cast<std::size_t>(terms.columns));
    return scratch;
}

// Adds the terms of every column whose support vectors lie in the block
// [start, end) of kernel values, row by row of the tile.
void addBlockTerms(const ExpansionTerms& terms, int rows, std::int64_t start, std::int64_t end,
                   TileScratch& scratch) {
    for (std::int64_t c = 0; c < terms.columns; ++c) {
        double* sum = scratch.accumulated.data() + c * kMaxRowsPerPass;
        std::int64_t k = scratch.nextTerm[c];
        for (; k < terms.columnStart[c + 1] && terms.supportVector[k] < end; ++k) {
            const double coefficient = terms.coefficient[k];
            const double* value = scratch.values.data() + (terms.supportVector[k] - start);
            for (int r = 0; r < rows; ++r) sum[r] = sum[r] + coefficient * value[r * kDistanceBlock];
        }
        scratch.nextTerm[c] = k;
    }
}

// Rows first .. first+rows-1 (at most kMaxRowsPerPass) into out.
void expandTile(const GaussianKernel& supportVectors, const ExpansionTerms& terms, const double* intercepts,
                const DenseRows& rows, std::int64_t first, int count, double* out, TileScratch& scratch) {
    const std::int64_t width = supportVectors.width;
    const double* row[kMaxRowsPerPass];
    double xsqrI[kMaxRowsPerPass];
    bool scaled = supportVectors.scalesExactly;
    for (int r = 0; r < count; ++r) {
        row[r] = denseRow(rows, first + r);
        xsqrI[r] = squaredNorm(row[r], width);
        scaled = scaled && rowScalesExactly(row[r], width);
    }
    const double* xi[kMaxRowsPerPass];
    for (int r = 0; r < count; ++r) {
        xi[r] = row[r];
        if (!scaled) continue;
        double* features = scratch.features.data() + r * width;
        for (std::int64_t t = 0; t < width; ++t) features[t] = kCrossTermFactor * row[r][t];
        xi[r] = features;
    }
    std::fill(scratch.accumulated.begin(), scratch.accumulated.end(), 0.0);
    std::copy(terms.columnStart.begin(), terms.columnStart.end() - 1, scratch.nextTerm.begin());
    const auto pass = scaled ? distancePassOfScaledRows : distancePass;
    const double* columns = supportVectors.samples.columns.data();
    const double* xsqrJ = supportVectors.samples.xsqr.data();
    for (std::int64_t start = 0; start < supportVectors.rowCount; start += kDistanceBlock) {
        const std::int64_t slots = std::min(kDistanceBlock, supportVectors.rowCount - start);
        pass(count, xi, xsqrI, xsqrJ + start, groupColumns(columns, width, start), width, groupCount(slots),
             scratch.sums.data());
        for (int r = 0; r < count; ++r) {
            expOfNegatedProducts(scratch.sums.data() + r * kDistanceBlock, supportVectors.gamma,
                                 scratch.values.data() + r * kDistanceBlock, slots);
        }
        addBlockTerms(terms, count, start, start + slots, scratch);
    }
    for (int r = 0; r < count; ++r) {
        double* target = out + (first + r) * terms.columns;
        for (std::int64_t c = 0; c < terms.columns; ++c) {
            target[c] = scratch.accumulated[c * kMaxRowsPerPass + r] + intercepts[c];
        }
    }
}

}  // namespace

ExpansionTerms expansionTerms(const double* coefficients, std::int64_t columns, std::int64_t supportVectors) {
    ExpansionTerms terms;
    terms.columns = columns;
    terms.columnStart.reserve(static_cast<std::size_t>(columns + 1));
    terms.columnStart.push_back(0);
    for (std::int64_t c = 0; c < columns; ++c) {
        const double* column = coefficients + c * supportVectors;
        for (std::int64_t k = 0; k < supportVectors; ++k) {
            if (column[k] == 0.0) continue;
            terms.supportVector.push_back(k);
            terms.coefficient.push_back(column[k]);
        }
        terms.columnStart.push_back(static_cast<std::int64_t>(terms.supportVector.size()));
    }
    return terms;
}

void expandKernel(const GaussianKernel& supportVectors, const ExpansionTerms& terms, const double* intercepts,
                  const DenseRows& rows, double* out, WorkerPool* pool) {
    const double tileCost = static_cast<double>(kMaxRowsPerPass) * static_cast<double>(supportVectors.rowCount) *
                            (static_cast<double>(supportVectors.width) + kExpCostInProducts);
    parallelFor(pool, Work{rows.rowCount, kMaxRowsPerPass, tileCost}, [&](std::int64_t begin, std::int64_t end) {
        TileScratch scratch = tileScratch(supportVectors, terms);
        for (std::int64_t first = begin; first < end; first += kMaxRowsPerPass) {
            const int count = static_cast<int>(std::min<std::int64_t>(kMaxRowsPerPass, end - first));
            expandTile(supportVectors, terms, intercepts, rows, first, count, out, scratch);
        }
    });
}

}  // namespace tandil
