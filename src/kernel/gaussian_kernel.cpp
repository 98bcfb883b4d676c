// Gaussian kernel rows: squared norms once, then one distance pass and one exp per value.
#include "kernel/gaussian_kernel.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/distance_pass.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

double squaredNorm(const std::vector<double>& row) {
    double s = 0.0;
    for (double v : row) s = s + v * v;
    return s;
}

// K(i, j) exactly as defined, over the common prefix of the two rows; used
// when the data holds a non-finite value, where zero padding would change it.
double unpaddedValue(const GaussianKernel& kernel, std::int64_t i, std::int64_t j) {
    const std::int64_t m = std::min(kernel.rowLength[i], kernel.rowLength[j]);
    const double* xi = &kernel.rows[i * kernel.width];
    const double* xj = &kernel.rows[j * kernel.width];
    double s = kernel.xsqr[i] + kernel.xsqr[j];
    for (std::int64_t t = 0; t < m; ++t) {
        const double p = xi[t] * xj[t];
        s = s - 2.0 * p;
    }
    return std::exp(-(s * kernel.gamma));
}

// Rebuilds the distinct-sample view and the feature-major copy of the active
// rows; reuses the existing buffers, which only grow on a reset.
void rebuildActiveView(GaussianKernel& kernel) {
    const std::int64_t positions = static_cast<std::int64_t>(kernel.activeSet.size());
    kernel.distinctIndex.clear();
    kernel.slotOf.resize(positions);
    kernel.hasRepeats = false;
    std::vector<std::int64_t>& firstSlot = kernel.firstSlotScratch;
    firstSlot.assign(kernel.rowCount, -1);
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t j = kernel.activeSet[pos];
        if (j < 0 || j >= kernel.rowCount) {
            kernel.invalidActiveEntry = pos;
            return;
        }
        if (firstSlot[j] < 0) {
            firstSlot[j] = static_cast<std::int64_t>(kernel.distinctIndex.size());
            kernel.distinctIndex.push_back(j);
        } else {
            kernel.hasRepeats = true;
        }
        kernel.slotOf[pos] = firstSlot[j];
    }
    kernel.invalidActiveEntry = -1;
    const std::int64_t slots = static_cast<std::int64_t>(kernel.distinctIndex.size());
    kernel.activeXsqr.resize(slots);
    kernel.activeColumns.resize(slots * kernel.width);
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        const std::int64_t j = kernel.distinctIndex[slot];
        kernel.activeXsqr[slot] = kernel.xsqr[j];
        const double* xj = &kernel.rows[j * kernel.width];
        const std::int64_t stride = columnTile(kernel, slot).stride;
        double* tile = &kernel.activeColumns[slot / kDistanceBlock * kDistanceBlock * kernel.width];
        for (std::int64_t t = 0; t < kernel.width; ++t) tile[t * stride + slot % kDistanceBlock] = xj[t];
    }
    kernel.slotValues.resize(kernel.hasRepeats ? 2 * slots : 0);
}

// Values of `rows` rows (1 or 2) against every distinct active sample,
// written to out[r][slot].
void computeSlotValues(const GaussianKernel& kernel, int rows, const std::int64_t* index, double* const* out) {
    const std::int64_t slots = static_cast<std::int64_t>(kernel.distinctIndex.size());
    const double* xi[2];
    double xsqrI[2];
    for (int r = 0; r < rows; ++r) {
        xi[r] = &kernel.rows[index[r] * kernel.width];
        xsqrI[r] = kernel.xsqr[index[r]];
    }
    const double gamma = kernel.gamma;
    double s[2 * kDistanceBlock];
    for (std::int64_t start = 0; start < slots; start += kDistanceBlock) {
        const std::int64_t count = std::min(kDistanceBlock, slots - start);
        const ColumnTile tile = columnTile(kernel, start);
        distancePass(rows, xi, xsqrI, &kernel.activeXsqr[start], tile.columns, tile.stride, kernel.width, count, s);
        for (int r = 0; r < rows; ++r) {
            const double* partial = s + r * kDistanceBlock;
            for (std::int64_t b = 0; b < count; ++b) out[r][start + b] = std::exp(-(partial[b] * gamma));
        }
    }
}

// Rows for `rows` indices (1 or 2), each over every active position.
void computeRowValues(GaussianKernel& kernel, int rows, const std::int64_t* index, SharedRow* result) {
    for (int r = 0; r < rows; ++r) checkIndex(index[r], kernel.rowCount);
    if (kernel.invalidActiveEntry >= 0) checkIndex(kernel.activeSet[kernel.invalidActiveEntry], kernel.rowCount);
    const std::int64_t positions = static_cast<std::int64_t>(kernel.activeSet.size());
    double* out[2];
    for (int r = 0; r < rows; ++r) {
        result[r] = std::make_shared<KernelRow>();
        result[r]->data.resize(positions);
        out[r] = result[r]->data.data();
    }
    if (!kernel.allFinite) {
        for (int r = 0; r < rows; ++r) {
            for (std::int64_t pos = 0; pos < positions; ++pos) {
                out[r][pos] = unpaddedValue(kernel, index[r], kernel.activeSet[pos]);
            }
        }
        return;
    }
    if (!kernel.hasRepeats) {
        computeSlotValues(kernel, rows, index, out);
        return;
    }
    // Repeated samples: compute each distinct value once, then copy by position.
    const std::int64_t slots = static_cast<std::int64_t>(kernel.distinctIndex.size());
    double* slotOut[2] = {kernel.slotValues.data(), kernel.slotValues.data() + slots};
    computeSlotValues(kernel, rows, index, slotOut);
    for (int r = 0; r < rows; ++r) {
        for (std::int64_t pos = 0; pos < positions; ++pos) out[r][pos] = slotOut[r][kernel.slotOf[pos]];
    }
}

}  // namespace

ColumnTile columnTile(const GaussianKernel& kernel, std::int64_t slot) {
    const std::int64_t slots = static_cast<std::int64_t>(kernel.distinctIndex.size());
    const std::int64_t first = slot / kDistanceBlock * kDistanceBlock;
    return ColumnTile{kernel.activeColumns.data() + first * kernel.width, std::min(kDistanceBlock, slots - first)};
}

GaussianKernel newGaussianKernel(const std::vector<std::vector<double>>& data, double gamma) {
    GaussianKernel kernel;
    kernel.rowCount = static_cast<std::int64_t>(data.size());
    for (const auto& row : data) kernel.width = std::max(kernel.width, static_cast<std::int64_t>(row.size()));
    kernel.rows.assign(checkedMultiply(kernel.rowCount, kernel.width), 0.0);
    kernel.rowLength.reserve(data.size());
    kernel.xsqr.reserve(data.size());
    for (std::int64_t i = 0; i < kernel.rowCount; ++i) {
        const auto& row = data[i];
        std::copy(row.begin(), row.end(), kernel.rows.begin() + i * kernel.width);
        kernel.rowLength.push_back(static_cast<std::int64_t>(row.size()));
        kernel.xsqr.push_back(squaredNorm(row));
        for (double v : row) kernel.allFinite = kernel.allFinite && std::isfinite(v);
    }
    kernel.gamma = gamma;
    return kernel;
}

SharedRow computeRow(GaussianKernel& kernel, std::int64_t i) {
    SharedRow row;
    computeRowValues(kernel, 1, &i, &row);
    return row;
}

RowPair computeRowPair(GaussianKernel& kernel, std::int64_t i, std::int64_t j) {
    const std::int64_t index[2] = {i, j};
    SharedRow rows[2];
    computeRowValues(kernel, 2, index, rows);
    return RowPair{std::move(rows[0]), std::move(rows[1])};
}

void setKernelActiveSet(GaussianKernel& kernel, std::vector<std::int64_t> activeSet) {
    kernel.activeSet = std::move(activeSet);
    rebuildActiveView(kernel);
}

void narrowKernelActiveSet(GaussianKernel& kernel, const std::vector<std::int64_t>& activeSet) {
    kernel.activeSet.assign(activeSet.begin(), activeSet.end());
    rebuildActiveView(kernel);
}

}  // namespace tandil
