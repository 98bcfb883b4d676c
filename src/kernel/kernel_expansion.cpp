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

bool rowScalesExactly(const double* row, std::int64_t width) {
    for (std::int64_t t = 0; t < width; ++t) {
        if (!scalesExactly(row[t])) return false;
    }
    return true;
}

// Rows of a tile: one pass's rows over a block of support vectors, whose
// sums for kDistanceBlock slots each stay in L1 until they go through exp.
constexpr int kTileRows = 8;

// A chunk's tiles pass over each block of support vectors in turn while it
// stays in the core's cache, so that the support vectors stream from memory
// once per chunk rather than once per tile.
constexpr int kTilesPerChunk = 8;
constexpr std::int64_t kChunkRows = kTilesPerChunk * kTileRows;

// A block's support vectors fill at most half of the project's machines'
// 512 KiB of L2 per core, beside the chunk's rows and sums.
constexpr std::int64_t kSupportBlockBytes = 256 * 1024;

// Slots of a block: whole groups, at most a pass's kDistanceBlock.
std::int64_t supportBlockSlots(std::int64_t width) {
    const std::int64_t bytesPerSlot = static_cast<std::int64_t>(sizeof(double)) * std::max<std::int64_t>(width, 1);
    const std::int64_t groups = std::max<std::int64_t>(kSupportBlockBytes / bytesPerSlot / kGroupSize, 1);
    return std::min(groups * kGroupSize, kDistanceBlock);
}

// What one range of chunks works in.
struct ChunkScratch {
    std::vector<double> features;        // the chunk's rows times kCrossTermFactor, where they scale exactly
    std::vector<double> sums;            // a pass's distances, [row of the tile][slot of the block]
    std::vector<double> values;          // their kernel values
    std::vector<double> accumulated;     // [column][row of the chunk]
    std::vector<std::int64_t> blockTerm;  // per column: its first term in the block
    std::vector<std::int64_t> nextTerm;   // per column: its first term past the block
};

ChunkScratch chunkScratch(const GaussianKernel& supportVectors, const ExpansionTerms& terms) {
    ChunkScratch scratch;
    scratch.features.resize(static_cast<std::size_t>(kChunkRows * supportVectors.width));
    scratch.sums.resize(static_cast<std::size_t>(kTileRows * kDistanceBlock));
    scratch.values.resize(scratch.sums.size());
    scratch.accumulated.resize(static_cast<std::size_t>(terms.columns * kChunkRows));
    scratch.blockTerm.resize(static_cast<std::size_t>(terms.columns));
    scratch.nextTerm.resize(static_cast<std::size_t>(terms.columns));
    return scratch;
}

// The terms of each column whose support vectors lie before `end`, from
// where the last block's ended.
void takeBlockTerms(const ExpansionTerms& terms, std::int64_t end, ChunkScratch& scratch) {
    for (std::int64_t c = 0; c < terms.columns; ++c) {
        std::int64_t k = scratch.nextTerm[c];
        scratch.blockTerm[c] = k;
        while (k < terms.columnStart[c + 1] && terms.supportVector[k] < end) ++k;
        scratch.nextTerm[c] = k;
    }
}

// Adds each column's terms of the block to the sums of the tile's rows,
// whose kernel values over the block (from slot `start` on) are in values.
void addBlockTerms(const ExpansionTerms& terms, int rows, std::int64_t tileRow, std::int64_t start,
                   ChunkScratch& scratch) {
    for (std::int64_t c = 0; c < terms.columns; ++c) {
        double* sum = scratch.accumulated.data() + c * kChunkRows + tileRow;
        for (std::int64_t k = scratch.blockTerm[c]; k < scratch.nextTerm[c]; ++k) {
            const double coefficient = terms.coefficient[k];
            const double* value = scratch.values.data() + (terms.supportVector[k] - start);
            for (int r = 0; r < rows; ++r) sum[r] = sum[r] + coefficient * value[r * kDistanceBlock];
        }
    }
}

// Rows first .. first+count-1 (at most kChunkRows) into out.
void expandChunk(const GaussianKernel& supportVectors, const ExpansionTerms& terms, const double* intercepts,
                 const DenseRows& rows, std::int64_t first, std::int64_t count, double* out, ChunkScratch& scratch) {
    const std::int64_t width = supportVectors.width;
    const double* xi[kChunkRows];
    double xsqrI[kChunkRows];
    bool scaled = supportVectors.scalesExactly;
    for (std::int64_t r = 0; r < count; ++r) {
        xi[r] = denseRow(rows, first + r);
        xsqrI[r] = squaredNorm(xi[r], width);
        scaled = scaled && rowScalesExactly(xi[r], width);
    }
    for (std::int64_t r = 0; scaled && r < count; ++r) {
        double* features = scratch.features.data() + r * width;
        for (std::int64_t t = 0; t < width; ++t) features[t] = kCrossTermFactor * xi[r][t];
        xi[r] = features;
    }
    std::fill(scratch.accumulated.begin(), scratch.accumulated.end(), 0.0);
    std::copy(terms.columnStart.begin(), terms.columnStart.end() - 1, scratch.nextTerm.begin());
    const auto pass = scaled ? distancePassOfScaledRows : distancePass;
    const double* columns = supportVectors.samples.columns.data();
    const double* xsqrJ = supportVectors.samples.xsqr.data();
    const std::int64_t block = supportBlockSlots(width);
    for (std::int64_t start = 0; start < supportVectors.rowCount; start += block) {
        const std::int64_t slots = std::min(block, supportVectors.rowCount - start);
        takeBlockTerms(terms, start + slots, scratch);
        for (std::int64_t tileRow = 0; tileRow < count; tileRow += kTileRows) {
            const int tile = static_cast<int>(std::min<std::int64_t>(kTileRows, count - tileRow));
            pass(tile, xi + tileRow, xsqrI + tileRow, xsqrJ + start, groupColumns(columns, width, start), width,
                 groupCount(slots), scratch.sums.data(), kDistanceBlock);
            for (int r = 0; r < tile; ++r) {
                expOfNegatedProducts(scratch.sums.data() + r * kDistanceBlock, supportVectors.gamma,
                                     scratch.values.data() + r * kDistanceBlock, slots);
            }
            addBlockTerms(terms, tile, tileRow, start, scratch);
        }
    }
    for (std::int64_t r = 0; r < count; ++r) {
        double* target = out + (first + r) * terms.columns;
        for (std::int64_t c = 0; c < terms.columns; ++c) {
            target[c] = scratch.accumulated[c * kChunkRows + r] + intercepts[c];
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
    const double chunkCost = static_cast<double>(kChunkRows) * static_cast<double>(supportVectors.rowCount) *
                             (static_cast<double>(supportVectors.width) + kExpCostInProducts);
    const Work work{rows.rowCount, kChunkRows, chunkCost};
    std::vector<ChunkScratch> scratch(static_cast<std::size_t>(rangeCount(pool, work)));
    parallelForClaimed(pool, work, [&](std::int64_t range, std::int64_t first, std::int64_t end) {
        ChunkScratch& own = scratch[static_cast<std::size_t>(range)];
        if (own.sums.empty()) own = chunkScratch(supportVectors, terms);
        expandChunk(supportVectors, terms, intercepts, rows, first, end - first, out, own);
    });
}

}  // namespace tandil
