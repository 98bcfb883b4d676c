// Gaussian kernel rows: squared norms once, then one distance pass and one exp per value.
#include "kernel/gaussian_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/distance_pass.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

constexpr int kMaxRowsPerPass = 2;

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

}  // namespace

// Values of `rows` rows (1 or 2) against the distinct samples in slots
// [begin, end) of a view, written to out[r][slot] and nowhere else, so
// disjoint ranges can be computed at the same time. A range may start and
// end inside a tile: a lane follows one sample whatever its neighbours are.
void computeSlotRange(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                      double* const* out, std::int64_t begin, std::int64_t end) {
    if (!kernel.allFinite) {
        for (int r = 0; r < rows; ++r) {
            for (std::int64_t slot = begin; slot < end; ++slot) {
                out[r][slot] = unpaddedValue(kernel, index[r], view.distinctIndex[slot]);
            }
        }
        return;
    }
    const double* xi[kMaxRowsPerPass];
    double xsqrI[kMaxRowsPerPass];
    for (int r = 0; r < rows; ++r) {
        xi[r] = &kernel.rows[index[r] * kernel.width];
        xsqrI[r] = kernel.xsqr[index[r]];
    }
    const double gamma = kernel.gamma;
    double s[kMaxRowsPerPass * kDistanceBlock];
    for (std::int64_t start = begin; start < end;) {
        const ColumnTile tile = columnTile(view, kernel.width, start);
        const std::int64_t offset = start % kDistanceBlock;
        const std::int64_t count = std::min(tile.stride - offset, end - start);
        distancePass(rows, xi, xsqrI, &view.xsqr[start], tile.columns + offset, tile.stride, kernel.width, count, s);
        for (int r = 0; r < rows; ++r) {
            const double* partial = s + r * kDistanceBlock;
            for (std::int64_t b = 0; b < count; ++b) out[r][start + b] = std::exp(-(partial[b] * gamma));
        }
        start += count;
    }
}

namespace {

// Values of `rows` rows (1 or 2) against every distinct sample of a view,
// written to out[r][slot]; split over the row workers when it pays.
void computeSlotValues(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                       double* const* out) {
    const std::int64_t slots = static_cast<std::int64_t>(view.distinctIndex.size());
    const std::int64_t work = slots * kernel.width;
    const std::int64_t maxShares =
        kernel.minShareWork > 0 ? work / kernel.minShareWork : std::numeric_limits<std::int64_t>::max();
    if (kernel.workers == nullptr || maxShares < 2) {
        computeSlotRange(kernel, view, rows, index, out, 0, slots);
        return;
    }
    runSplit(*kernel.workers, slots, kSplitSlots, maxShares, [&](std::int64_t begin, std::int64_t end) {
        computeSlotRange(kernel, view, rows, index, out, begin, end);
    });
}

// Rows for `rows` indices (1 or 2), each over every active position.
void computeRowValues(GaussianKernel& kernel, int rows, const std::int64_t* index, SharedRow* result) {
    for (int r = 0; r < rows; ++r) checkIndex(index[r], kernel.rowCount);
    if (kernel.active.invalidEntry >= 0) checkIndex(kernel.activeSet[kernel.active.invalidEntry], kernel.rowCount);
    const std::int64_t positions = static_cast<std::int64_t>(kernel.activeSet.size());
    double* out[kMaxRowsPerPass];
    for (int r = 0; r < rows; ++r) {
        result[r] = std::make_shared<KernelRow>();
        result[r]->data.resize(positions);
        out[r] = result[r]->data.data();
    }
    if (!kernel.active.hasRepeats) {
        computeSlotValues(kernel, kernel.active, rows, index, out);
        return;
    }
    // Repeated samples: each distinct value once, then copied by position.
    const std::int64_t slots = static_cast<std::int64_t>(kernel.active.distinctIndex.size());
    double* slotOut[kMaxRowsPerPass] = {kernel.slotValues.data(), kernel.slotValues.data() + slots};
    computeSlotValues(kernel, kernel.active, rows, index, slotOut);
    for (int r = 0; r < rows; ++r) {
        for (std::int64_t pos = 0; pos < positions; ++pos) out[r][pos] = slotOut[r][kernel.active.slotOf[pos]];
    }
}

}  // namespace

ColumnTile columnTile(const SampleView& view, std::int64_t width, std::int64_t slot) {
    const std::int64_t slots = static_cast<std::int64_t>(view.distinctIndex.size());
    const std::int64_t first = slot / kDistanceBlock * kDistanceBlock;
    return ColumnTile{view.columns.data() + first * width, std::min(kDistanceBlock, slots - first)};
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

// Rebuilds the view in place; its buffers only grow when the list does.
void buildSampleView(GaussianKernel& kernel, const std::vector<std::int64_t>& samples, SampleView& view) {
    const std::int64_t positions = static_cast<std::int64_t>(samples.size());
    view.distinctIndex.clear();
    view.slotOf.resize(positions);
    view.hasRepeats = false;
    view.invalidEntry = -1;
    std::vector<std::int64_t>& firstSlot = kernel.firstSlotScratch;
    firstSlot.assign(kernel.rowCount, -1);
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t j = samples[pos];
        if (j < 0 || j >= kernel.rowCount) {
            view.invalidEntry = pos;
            return;
        }
        if (firstSlot[j] < 0) {
            firstSlot[j] = static_cast<std::int64_t>(view.distinctIndex.size());
            view.distinctIndex.push_back(j);
        } else {
            view.hasRepeats = true;
        }
        view.slotOf[pos] = firstSlot[j];
    }
    const std::int64_t slots = static_cast<std::int64_t>(view.distinctIndex.size());
    view.xsqr.resize(slots);
    view.columns.resize(slots * kernel.width);
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        const std::int64_t j = view.distinctIndex[slot];
        view.xsqr[slot] = kernel.xsqr[j];
        const double* xj = &kernel.rows[j * kernel.width];
        const std::int64_t stride = columnTile(view, kernel.width, slot).stride;
        double* tile = &view.columns[slot / kDistanceBlock * kDistanceBlock * kernel.width];
        for (std::int64_t t = 0; t < kernel.width; ++t) tile[t * stride + slot % kDistanceBlock] = xj[t];
    }
}

void computeViewValues(const GaussianKernel& kernel, const SampleView& view, std::int64_t i, double* out) {
    computeSlotValues(kernel, view, 1, &i, &out);
}

SharedRow computeRow(GaussianKernel& kernel, std::int64_t i) {
    SharedRow row;
    computeRowValues(kernel, 1, &i, &row);
    return row;
}

RowPair computeRowPair(GaussianKernel& kernel, std::int64_t i, std::int64_t j) {
    const std::int64_t index[kMaxRowsPerPass] = {i, j};
    SharedRow rows[kMaxRowsPerPass];
    computeRowValues(kernel, kMaxRowsPerPass, index, rows);
    return RowPair{std::move(rows[0]), std::move(rows[1])};
}

void setRowThreads(GaussianKernel& kernel, int threads) {
    kernel.workers.reset();
    if (threads > 1) kernel.workers = startRowWorkers(threads);
}

void setKernelActiveSet(GaussianKernel& kernel, std::vector<std::int64_t> activeSet) {
    kernel.activeSet = std::move(activeSet);
    buildSampleView(kernel, kernel.activeSet, kernel.active);
    kernel.slotValues.resize(kernel.active.hasRepeats ? kMaxRowsPerPass * kernel.active.distinctIndex.size() : 0);
}

}  // namespace tandil
