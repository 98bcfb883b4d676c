// Gaussian kernel over the training rows, computed one row at a time over the active set.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "kernel/kernel_row.hpp"

namespace tandil {

// Only carries the active set; there is no other kind of kernel behaviour.
struct Kernel {
    std::vector<std::int64_t> activeSet;  // row indices in the order a computed row lists them
};

// K(i, j) = exp(-(gamma * (|x_i|^2 + |x_j|^2 - 2 <x_i, x_j>))).
//
// The rows are held padded with zeros to the longest row, once row-major and
// once in tiles over the distinct indices of the active set: a tile holds
// kDistanceBlock samples feature by feature, so that a row computation
// streams through contiguous memory and one SIMD lane follows one active
// sample. Padding is exact for finite data (the cross term of a
// zero is a zero); data with a non-finite value takes the unpadded path.
struct GaussianKernel : Kernel {
    std::int64_t rowCount = 0;
    std::int64_t width = 0;                // length of the longest row
    std::vector<double> rows;              // rowCount x width, row-major, zero-padded
    std::vector<std::int64_t> rowLength;   // each row's own length
    std::vector<double> xsqr;              // squared norm of each row over its own length
    double gamma = 0.0;
    bool allFinite = true;

    // Active set seen as distinct samples: activeSet[pos] is sample
    // distinctIndex[slotOf[pos]]. The regression layout lists every sample
    // twice; its values are computed once and copied.
    std::vector<std::int64_t> distinctIndex;
    std::vector<std::int64_t> slotOf;
    bool hasRepeats = false;
    std::vector<double> activeColumns;     // tiles of distinct active samples, feature-major inside a tile
    std::vector<double> activeXsqr;        // xsqr of each distinct active sample
    std::vector<double> slotValues;        // scratch for rows with repeats, room for two rows
    std::vector<std::int64_t> firstSlotScratch;  // per sample: its slot while the view is rebuilt
    std::int64_t invalidActiveEntry = -1;  // first position naming no row, or -1
};

// Feature t of the sample in slot s of a tile sits at columns[t * stride + s].
struct ColumnTile {
    const double* columns;
    std::int64_t stride;  // samples in the tile: kDistanceBlock, fewer in the last
};

// The tile holding a slot; tiles start at multiples of kDistanceBlock.
ColumnTile columnTile(const GaussianKernel& kernel, std::int64_t slot);

GaussianKernel newGaussianKernel(const std::vector<std::vector<double>>& data, double gamma);

// Kernel values of row i against every active position; IndexDefect for an
// index outside the rows.
SharedRow computeRow(GaussianKernel& kernel, std::int64_t i);

struct RowPair {
    SharedRow first;
    SharedRow second;
};

// The rows of i and of j, computed in one pass over the active samples;
// each is exactly what computeRow gives.
RowPair computeRowPair(GaussianKernel& kernel, std::int64_t i, std::int64_t j);

// Replace the active set (any list of valid indices).
void setKernelActiveSet(GaussianKernel& kernel, std::vector<std::int64_t> activeSet);

// Narrow the active set to a subsequence of the current one.
void narrowKernelActiveSet(GaussianKernel& kernel, const std::vector<std::int64_t>& activeSet);

}  // namespace tandil
