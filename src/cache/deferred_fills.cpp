// Deferred row fills: rows computed by the pass that reads them, chunk by chunk.
#include "cache/deferred_fills.hpp"

#include "cache/kernel_cache.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "parallel/parallel_loop.hpp"

namespace tandil {

// Queues missed rows with their gathered features, so that the next pass can compute their values
// range by range, and closes the queue once every slot is written. Waiting needs an open scope,
// several threads, finite data and one slot per active position, so that a range of positions is
// the same range of slots. The order is deferRows, then fillWaitingRange over all slots, then
// endWaiting; fillWaitingRows does the last two itself.
bool fillsWait(const KernelCache& cache) {
    const GaussianKernel& kernel = *cache.kernel;
    return cache.deferred.open && threadCount(kernel.pool) > 1 && kernel.allFinite &&
           kernel.active.distinctIndex.size() == kernel.active.slotOf.size();
}

void deferRows(KernelCache& cache, int count, const std::int64_t* index, const SharedRow* rows) {
    GaussianKernel& kernel = *cache.kernel;
    // Runs before the queue is touched, so a defect raised here leaves the waiting fills as they
    // were.
    checkRowsComputable(kernel, count, index);
    DeferredFills& deferred = cache.deferred;
    if (deferred.count == kMaxRowFills) fillWaitingRows(cache);
    RowFill& fill = deferred.fills[deferred.count++];
    fill.rows = count;
    const std::size_t slots = kernel.active.distinctIndex.size();
    gatherRowFeatures(kernel, count, index, fill.features, fill.xi);
    for (int r = 0; r < count; ++r) {
        fill.index[r] = index[r];
        fill.row[r] = rows[r];
        // Sized now, on one thread, so that the threads filling ranges write into storage that no
        // longer moves.
        rows[r]->data.resize(slots);
        rows[r]->filled = false;
    }
}

// Writes values only and leaves the filled flags alone, since other ranges of the same rows may
// still be pending.
void fillWaitingRange(const KernelCache& cache, std::int64_t begin, std::int64_t end) {
    const DeferredFills& deferred = cache.deferred;
    for (int f = 0; f < deferred.count; ++f) {
        const RowFill& fill = deferred.fills[f];
        double* out[kMaxRowsPerPass] = {};
        for (int r = 0; r < fill.rows; ++r) out[r] = fill.row[r]->data.data();
        slotRangeValues(*cache.kernel, cache.kernel->active, fill.rows, fill.index, fill.xi, out, begin, end);
    }
}

void endWaiting(KernelCache& cache) {
    DeferredFills& deferred = cache.deferred;
    for (int f = 0; f < deferred.count; ++f) {
        RowFill& fill = deferred.fills[f];
        for (int r = 0; r < fill.rows; ++r) {
            // Flagged as filled before the queue lets go of its reference to the row.
            fill.row[r]->filled = true;
            fill.row[r].reset();
        }
        fill.rows = 0;
    }
    deferred.count = 0;
}

void fillWaitingRows(KernelCache& cache) {
    if (!rowsWait(cache.deferred)) return;
    const GaussianKernel& kernel = *cache.kernel;
    const auto slots = static_cast<std::int64_t>(kernel.active.distinctIndex.size());
    // The work counts the rows of all fills together: two fills of two rows are split as four
    // rows.
    parallelFor(kernel.pool, rowWork(kernel, slots, waitingRows(cache.deferred)),
                [&](std::int64_t begin, std::int64_t end) { fillWaitingRange(cache, begin, end); });
    endWaiting(cache);
}

DeferredRowFills::DeferredRowFills(KernelCache& cache) : cache_(cache) { cache_.deferred.open = true; }

DeferredRowFills::~DeferredRowFills() {
    // Closed first, so that a row missing from now on is no longer deferred, then whatever still
    // waits is computed.
    cache_.deferred.open = false;
    fillWaitingRows(cache_);
}

}  // namespace tandil
