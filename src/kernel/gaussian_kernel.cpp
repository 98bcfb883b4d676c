// Gaussian kernel rows: squared norms once, then one distance pass and one exp per value.
#include "kernel/gaussian_kernel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "kernel/distance_pass.hpp"
#include "kernel/exact_exp.hpp"
#include "parallel/parallel_loop.hpp"
#include "rows/page_presence.hpp"
#include "shared/failures.hpp"

namespace tandil {

double squaredNorm(const double* row, std::int64_t length) {
    double s = 0.0;
    for (std::int64_t t = 0; t < length; ++t) s = s + row[t] * row[t];
    return s;
}

namespace {

// K(i, j) exactly as defined, over the common prefix of the two rows; used
// when the data holds a non-finite value, where zero padding would change it.
double unpaddedValue(const GaussianKernel& kernel, std::int64_t i, std::int64_t j) {
    const std::int64_t m = std::min(kernel.rowLength[i], kernel.rowLength[j]);
    double s = kernel.xsqr[i] + kernel.xsqr[j];
    for (std::int64_t t = 0; t < m; ++t) {
        const double p = featureOf(kernel, i, t) * featureOf(kernel, j, t);
        s = s - 2.0 * p;
    }
    return std::exp(-(s * kernel.gamma));
}

// The factor of a row's gathered features: -2 for the pass over pre-scaled
// rows where the data allows it; 1 leaves every finite value as it is, and
// other data never reads them.
double featureFactor(const GaussianKernel& kernel) { return kernel.scalesExactly ? kCrossTermFactor : 1.0; }

// Row i's padded features, out of its group into `into`, as the pass reads them.
void gatherFeatures(const GaussianKernel& kernel, std::int64_t i, double* into) {
    const double* source = kernel.samples.columns.data() + laneOffset(kernel.width, i);
    const double factor = featureFactor(kernel);
    for (std::int64_t t = 0; t < kernel.width; ++t) into[t] = factor * source[t * kGroupSize];
}

// K(i, i) with the operations of the pass for the slot of sample i: its
// gathered features times its own, summed in feature order onto the two
// squared norms, then the same exp; the unpadded formula for data with a
// non-finite value, as its rows take.
double diagonalValue(const GaussianKernel& kernel, std::int64_t i) {
    if (!kernel.allFinite) return unpaddedValue(kernel, i, i);
    const double factor = featureFactor(kernel);
    double s = kernel.xsqr[i] + kernel.xsqr[i];
    for (std::int64_t t = 0; t < kernel.width; ++t) {
        const double x = featureOf(kernel, i, t);
        const double product = (factor * x) * x;
        s = kernel.scalesExactly ? s + product : s - 2.0 * product;
    }
    double value = 0.0;
    expOfNegatedProducts(&s, kernel.gamma, &value, 1);
    return value;
}

}  // namespace

// The distance pass and exp over slots [begin, end), the rows' features
// already gathered.
void slotRangeValues(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                     const double* const* xi, double* const* out, std::int64_t begin, std::int64_t end) {
    if (!kernel.allFinite) {
        for (int r = 0; r < rows; ++r) {
            for (std::int64_t slot = begin; slot < end; ++slot) {
                out[r][slot] = unpaddedValue(kernel, index[r], view.distinctIndex[slot]);
            }
        }
        return;
    }
    double xsqrI[kMaxRowsPerPass];
    for (int r = 0; r < rows; ++r) xsqrI[r] = kernel.xsqr[index[r]];
    const double gamma = kernel.gamma;
    const double* columns = viewColumns(kernel, view);
    const double* xsqrJ = viewXsqr(kernel, view);
    double s[kBlockSums];
    const std::int64_t block = blockSlots(rows);
    for (std::int64_t start = begin; start < end; start += block) {
        const std::int64_t count = std::min(block, end - start);
        const auto pass = kernel.scalesExactly ? distancePassOfScaledRows : distancePass;
        pass(rows, xi, xsqrI, xsqrJ + start, groupColumns(columns, kernel.width, start), kernel.width,
             groupCount(count), s, block);
        for (int r = 0; r < rows; ++r) {
            const double* partial = s + r * block;
            expOfNegatedProducts(partial, gamma, out[r] + start, count);
        }
    }
}

// Pointers to the gathered features of each row, in `scratch`.
void gatherRowFeatures(const GaussianKernel& kernel, int rows, const std::int64_t* index, std::vector<double>& scratch,
                       const double** xi) {
    scratch.resize(static_cast<std::size_t>(rows * kernel.width));
    for (int r = 0; r < rows; ++r) {
        xi[r] = scratch.data() + r * kernel.width;
        gatherFeatures(kernel, index[r], scratch.data() + r * kernel.width);
    }
}

namespace {

// Sample j's padded features, from the kernel's layout into slot `slot`
// of a view's columns.
void copySample(const GaussianKernel& kernel, std::int64_t j, double* columns, std::int64_t slot) {
    const double* source = kernel.samples.columns.data() + laneOffset(kernel.width, j);
    double* target = columns + laneOffset(kernel.width, slot);
    for (std::int64_t t = 0; t < kernel.width; ++t) target[t * kGroupSize] = source[t * kGroupSize];
}

bool listsEverySample(const GaussianKernel& kernel, const std::vector<std::int64_t>& distinct) {
    if (static_cast<std::int64_t>(distinct.size()) != kernel.rowCount) return false;
    for (std::int64_t slot = 0; slot < kernel.rowCount; ++slot) {
        if (distinct[slot] != slot) return false;
    }
    return true;
}

}  // namespace

void checkRowsComputable(const GaussianKernel& kernel, int rows, const std::int64_t* index) {
    for (int r = 0; r < rows; ++r) checkIndex(index[r], kernel.rowCount);
    if (kernel.active.invalidEntry >= 0) checkIndex(kernel.active.invalidSample, kernel.rowCount);
}

void computeViewValues(GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                       double* const* out) {
    const double* xi[kMaxRowsPerPass] = {};
    gatherRowFeatures(kernel, rows, index, kernel.rowFeatures, xi);
    const std::int64_t slots = static_cast<std::int64_t>(view.distinctIndex.size());
    parallelFor(kernel.pool, rowWork(kernel, slots, rows), [&](std::int64_t begin, std::int64_t end) {
        slotRangeValues(kernel, view, rows, index, xi, out, begin, end);
    });
}

void computeActiveValues(GaussianKernel& kernel, int rows, const std::int64_t* index, double* const* out) {
    checkRowsComputable(kernel, rows, index);
    computeViewValues(kernel, kernel.active, rows, index, out);
}

namespace {

// The longest row's length.
std::int64_t widthOf(const std::vector<std::vector<double>>& data) {
    std::int64_t width = 0;
    for (const auto& row : data) width = std::max(width, static_cast<std::int64_t>(row.size()));
    return width;
}

// The layout of every sample sized for the rows; only the padding samples
// of the last group are written here.
GaussianKernel emptyKernelFor(std::int64_t rowCount, std::int64_t width, double gamma) {
    GaussianKernel kernel;
    kernel.rowCount = rowCount;
    kernel.width = width;
    const std::int64_t paddedSlots = groupCount(kernel.rowCount) * kGroupSize;
    kernel.samples.columns.resize(checkedMultiply(paddedSlots, kernel.width));
    kernel.samples.xsqr.assign(paddedSlots, 0.0);
    for (std::int64_t slot = kernel.rowCount; slot < paddedSlots; ++slot) {
        double* padding = kernel.samples.columns.data() + laneOffset(kernel.width, slot);
        for (std::int64_t t = 0; t < kernel.width; ++t) padding[t * kGroupSize] = 0.0;
    }
    kernel.samples.distinctIndex.resize(rowCount);
    std::iota(kernel.samples.distinctIndex.begin(), kernel.samples.distinctIndex.end(), std::int64_t{0});
    kernel.samples.slotOf = kernel.samples.distinctIndex;
    kernel.rowLength.resize(rowCount);
    kernel.xsqr.resize(rowCount);
    kernel.gamma = gamma;
    return kernel;
}

// What the layout learns of the data: whether every value is finite, and
// whether every value scales exactly.
struct DataFlags {
    bool allFinite = true;
    bool scalesExactly = true;
};

// Row i into its lane, zero-padded to the width; its values' flags.
DataFlags addRow(GaussianKernel& kernel, std::int64_t i, const double* row, std::int64_t length) {
    double* target = kernel.samples.columns.data() + laneOffset(kernel.width, i);
    for (std::int64_t t = 0; t < length; ++t) target[t * kGroupSize] = row[t];
    for (std::int64_t t = length; t < kernel.width; ++t) target[t * kGroupSize] = 0.0;
    kernel.rowLength[i] = length;
    kernel.xsqr[i] = squaredNorm(row, length);
    kernel.samples.xsqr[i] = kernel.xsqr[i];
    DataFlags flags;
    for (std::int64_t t = 0; t < length; ++t) {
        flags.allFinite = flags.allFinite && std::isfinite(row[t]);
        flags.scalesExactly = flags.scalesExactly && tandil::scalesExactly(row[t]);
    }
    return flags;
}

// A row of the caller's: its values and their count.
struct CallerRow {
    const double* values;
    std::int64_t length;
};

void addFlags(GaussianKernel& kernel, DataFlags flags) {
    kernel.allFinite = kernel.allFinite && flags.allFinite;
    kernel.scalesExactly = kernel.scalesExactly && flags.scalesExactly;
}

// Laying out a value costs a quarter of a feature product in the split
// rule's measure, so that a share of the layout holds at least 2^16 values.
constexpr double kLayoutCostPerValue = 0.25;

// Rows first .. last-1 (rowAt(i) gives row i's CallerRow), of `values`
// values, laid out, split over the kernel's pool in whole groups where the
// values are worth it: a group's rows share cache lines, so a split cuts
// between groups.
template <typename RowAt>
void addRows(GaussianKernel& kernel, const RowAt& rowAt, std::int64_t first, std::int64_t last,
             std::int64_t values) {
    const std::int64_t firstGroup = first / kGroupSize;
    const std::int64_t groups = groupCount(last) - firstGroup;
    const double groupCost = static_cast<double>(values) / static_cast<double>(groups) * kLayoutCostPerValue;
    std::atomic<bool> allFinite{true};
    std::atomic<bool> scalesExactly{true};
    parallelFor(kernel.pool, Work{groups, 1, groupCost}, [&](std::int64_t begin, std::int64_t end) {
        DataFlags flags;
        const std::int64_t from = std::max(first, (firstGroup + begin) * kGroupSize);
        const std::int64_t to = std::min(last, (firstGroup + end) * kGroupSize);
        for (std::int64_t i = from; i < to; ++i) {
            const CallerRow row = rowAt(i);
            const DataFlags rowFlags = addRow(kernel, i, row.values, row.length);
            flags.allFinite = flags.allFinite && rowFlags.allFinite;
            flags.scalesExactly = flags.scalesExactly && rowFlags.scalesExactly;
        }
        if (!flags.allFinite) allFinite.store(false, std::memory_order_relaxed);
        if (!flags.scalesExactly) scalesExactly.store(false, std::memory_order_relaxed);
    });
    addFlags(kernel, DataFlags{allFinite.load(), scalesExactly.load()});
}

// Every row's K(i, i), once the data's flags are known, which choose the
// pass the rows take.
void computeDiagonal(GaussianKernel& kernel) {
    kernel.diagonal.resize(static_cast<std::size_t>(kernel.rowCount));
    parallelFor(kernel.pool, rowWork(kernel, kernel.rowCount), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) kernel.diagonal[i] = diagonalValue(kernel, i);
    });
}

}  // namespace

GaussianKernel newGaussianKernel(const std::vector<std::vector<double>>& data, double gamma) {
    GaussianKernel kernel = emptyKernelFor(static_cast<std::int64_t>(data.size()), widthOf(data), gamma);
    for (std::int64_t i = 0; i < kernel.rowCount; ++i) {
        addFlags(kernel, addRow(kernel, i, data[i].data(), static_cast<std::int64_t>(data[i].size())));
    }
    computeDiagonal(kernel);
    return kernel;
}

namespace {

// The empty layout for the pool's use; with workers, its pages made present
// by all of them, each its own part.
GaussianKernel emptyPooledKernel(std::int64_t rowCount, std::int64_t width, double gamma, WorkerPool* pool) {
    GaussianKernel kernel = emptyKernelFor(rowCount, width, gamma);
    kernel.pool = pool;
    if (threadCount(pool) > 1) {
        ColumnValues& columns = kernel.samples.columns;
        makePagesPresent(pool, columns.data(), columns.size() * sizeof(double));
    }
    return kernel;
}

}  // namespace

GaussianKernel newGaussianKernel(std::vector<std::vector<double>>&& data, double gamma, void (*giveBack)(),
                                 WorkerPool* pool) {
    GaussianKernel kernel = emptyPooledKernel(static_cast<std::int64_t>(data.size()), widthOf(data), gamma, pool);
    const auto rowAt = [&](std::int64_t i) {
        return CallerRow{data[i].data(), static_cast<std::int64_t>(data[i].size())};
    };
    // In blocks of kReleasedValuesPerGiveBack values: each laid out, then
    // released, then handed back.
    for (std::int64_t first = 0; first < kernel.rowCount;) {
        std::int64_t last = first;
        std::int64_t values = 0;
        while (last < kernel.rowCount && values < kReleasedValuesPerGiveBack) {
            values += static_cast<std::int64_t>(data[last++].size());
        }
        addRows(kernel, rowAt, first, last, values);
        for (std::int64_t i = first; i < last; ++i) std::vector<double>().swap(data[i]);
        if (values >= kReleasedValuesPerGiveBack && giveBack != nullptr) giveBack();
        first = last;
    }
    computeDiagonal(kernel);
    return kernel;
}

GaussianKernel newGaussianKernel(const DenseRows& rows, double gamma, WorkerPool* pool) {
    GaussianKernel kernel = emptyPooledKernel(rows.rowCount, rows.width, gamma, pool);
    const auto rowAt = [&](std::int64_t i) { return CallerRow{denseRow(rows, i), rows.width}; };
    if (rows.rowCount > 0) addRows(kernel, rowAt, 0, rows.rowCount, checkedMultiply(rows.rowCount, rows.width));
    computeDiagonal(kernel);
    return kernel;
}

// Rebuilds the view in place; its buffers only grow when the list does.
void buildSampleView(GaussianKernel& kernel, const std::vector<std::int64_t>& samples, SampleView& view) {
    const std::int64_t positions = static_cast<std::int64_t>(samples.size());
    view.distinctIndex.clear();
    view.slotOf.resize(positions);
    view.invalidEntry = -1;
    view.sharesAllSamples = false;
    std::vector<std::int64_t>& firstSlot = kernel.firstSlotScratch;
    firstSlot.assign(kernel.rowCount, -1);
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t j = samples[pos];
        if (j < 0 || j >= kernel.rowCount) {
            view.invalidEntry = pos;
            view.invalidSample = j;
            return;
        }
        if (firstSlot[j] < 0) {
            firstSlot[j] = static_cast<std::int64_t>(view.distinctIndex.size());
            view.distinctIndex.push_back(j);
        }
        view.slotOf[pos] = firstSlot[j];
    }
    if (listsEverySample(kernel, view.distinctIndex)) {
        view.sharesAllSamples = true;
        releaseViewSamples(view);
        return;
    }
    const std::int64_t slots = static_cast<std::int64_t>(view.distinctIndex.size());
    const std::int64_t paddedSlots = groupCount(slots) * kGroupSize;
    const std::int64_t width = kernel.width;
    view.xsqr.resize(paddedSlots);
    view.columns.resize(paddedSlots * width);
    // The padding samples are zeros, whatever an earlier, longer list left there.
    std::fill(view.xsqr.begin() + slots, view.xsqr.end(), 0.0);
    std::fill(view.columns.begin() + slots / kGroupSize * kGroupSize * width, view.columns.end(), 0.0);
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        const std::int64_t j = view.distinctIndex[slot];
        view.xsqr[slot] = kernel.xsqr[j];
        copySample(kernel, j, view.columns.data(), slot);
    }
}

SharedRow computeRow(GaussianKernel& kernel, std::int64_t i) {
    auto row = std::make_shared<KernelRow>();
    row->data.resize(kernel.active.distinctIndex.size());
    double* out = row->data.data();
    computeActiveValues(kernel, 1, &i, &out);
    return row;
}

void setKernelActiveSet(GaussianKernel& kernel, const std::vector<std::int64_t>& activeSet) {
    buildSampleView(kernel, activeSet, kernel.active);
}

}  // namespace tandil
