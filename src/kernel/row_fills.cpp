// Queued row fills: rows computed by the pass that reads them, chunk by chunk.
#include "kernel/row_fills.hpp"

#include <algorithm>

#include "kernel/exact_exp.hpp"
#include "kernel/gaussian_kernel.hpp"

namespace tandil {

bool fillsWait(const GaussianKernel& kernel) {
    return kernel.queue.open && kernel.workers != nullptr && kernel.allFinite &&
           kernel.active.distinctIndex.size() == kernel.active.slotOf.size();
}

namespace {

// K(i, i) with the operations of the distance pass and exp for the slot
// of sample i (features the pass's own, gathered into xi): a step reads it
// before the pass, and at 2 us a group computed around it on the calling
// thread cost more than the row's hand-over saved.
double diagonalValue(const GaussianKernel& kernel, std::int64_t i, const double* xi) {
    double s = kernel.xsqr[i] + kernel.xsqr[i];
    for (std::int64_t t = 0; t < kernel.width; ++t) {
        const double product = xi[t] * featureOf(kernel, i, t);
        s = kernel.scalesExactly ? s + product : s - 2.0 * product;
    }
    double value = 0.0;
    expOfNegatedProducts(&s, kernel.gamma, &value, 1);
    return value;
}

}  // namespace

void queueRows(GaussianKernel& kernel, int count, const std::int64_t* index, const SharedRow* rows) {
    checkRowsComputable(kernel, count, index);
    if (kernel.queue.count == kMaxRowFills) fillQueuedRows(kernel);
    RowFill& fill = kernel.queue.fills[kernel.queue.count++];
    fill.rows = count;
    const std::size_t slots = kernel.active.distinctIndex.size();
    gatherRowFeatures(kernel, count, index, fill.features, fill.xi);
    for (int r = 0; r < count; ++r) {
        fill.index[r] = index[r];
        fill.row[r] = rows[r];
        rows[r]->data.resize(slots);
        fill.diagonal[r] = diagonalValue(kernel, index[r], fill.xi[r]);
    }
}

void fillQueuedRange(const GaussianKernel& kernel, std::int64_t begin, std::int64_t end) {
    for (int f = 0; f < kernel.queue.count; ++f) {
        const RowFill& fill = kernel.queue.fills[f];
        double* out[kMaxRowsPerPass] = {};
        for (int r = 0; r < fill.rows; ++r) out[r] = fill.row[r]->data.data();
        slotRangeValues(kernel, kernel.active, fill.rows, fill.index, fill.xi, out, begin, end);
    }
}

const double* queuedDiagonal(const GaussianKernel& kernel, const KernelRow& row) {
    for (int f = 0; f < kernel.queue.count; ++f) {
        const RowFill& fill = kernel.queue.fills[f];
        for (int r = 0; r < fill.rows; ++r) {
            if (fill.row[r].get() == &row) return &fill.diagonal[r];
        }
    }
    return nullptr;
}

void fillQueuedRows(GaussianKernel& kernel) {
    if (kernel.queue.count == 0) return;
    const std::int64_t slots = static_cast<std::int64_t>(kernel.active.distinctIndex.size());
    splitRowWork(kernel, slots, kSplitSlots, slots * kernel.width,
                 [&](std::int64_t begin, std::int64_t end) { fillQueuedRange(kernel, begin, end); });
    dropFilledQueue(kernel);
}

void dropFilledQueue(GaussianKernel& kernel) {
    for (int f = 0; f < kernel.queue.count; ++f) {
        for (int r = 0; r < kernel.queue.fills[f].rows; ++r) kernel.queue.fills[f].row[r].reset();
        kernel.queue.fills[f].rows = 0;
    }
    kernel.queue.count = 0;
}

DeferredRowFills::DeferredRowFills(GaussianKernel& kernel) : kernel_(kernel) { kernel_.queue.open = true; }

DeferredRowFills::~DeferredRowFills() {
    kernel_.queue.open = false;
    fillQueuedRows(kernel_);
}

}  // namespace tandil
