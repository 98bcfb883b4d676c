// DeferredFills: rows that miss, left for the next pass over the active set to fill chunk by chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "rows/kernel_row.hpp"

namespace tandil {

struct KernelCache;

// Inside a DeferredRowFills scope, with a pool of several threads, a row
// that misses is not computed at once: it waits, unfilled, for the next
// pass over the active positions, which fills each chunk of it right before
// it reads the chunk, on the thread that reads it. That saves a split of
// the row and its hand-over per miss, and the values are read from the
// core's own cache. What is still waiting when the scope ends is filled
// then. A waiting row says so (KernelRow::filled); its own diagonal value
// is the kernel's, which needs no row.

// The rows of one pass waiting to be filled: their indices, the rows
// themselves (held until filled) and their gathered features (row r's
// from xi[r] on).
struct RowFill {
    int rows = 0;
    std::int64_t index[kMaxRowsPerPass] = {};
    SharedRow row[kMaxRowsPerPass];
    std::vector<double> features;
    const double* xi[kMaxRowsPerPass] = {};
};

// Fills that wait at most: deferring one more fills those first.
constexpr int kMaxRowFills = 4;

struct DeferredFills {
    bool open = false;  // inside a DeferredRowFills scope
    RowFill fills[kMaxRowFills];
    int count = 0;      // the first `count` fills wait
};

// Whether a row that misses now waits: inside a scope, with a pool of
// several threads, while every active position is its own slot (a layout
// without repeats, as classification's always is), and for finite data.
bool fillsWait(const KernelCache& cache);

// Leaves the rows of index[r] (r < count <= kMaxRowsPerPass), sized to the
// active slots, to the next pass; IndexDefect as computeActiveValues. Only
// where fillsWait.
void deferRows(KernelCache& cache, int count, const std::int64_t* index, const SharedRow* rows);

// Whether any row waits.
inline bool rowsWait(const DeferredFills& deferred) { return deferred.count > 0; }

// How many rows wait.
inline int waitingRows(const DeferredFills& deferred) {
    int rows = 0;
    for (int f = 0; f < deferred.count; ++f) rows += deferred.fills[f].rows;
    return rows;
}

// The waiting rows' values over slots [begin, end), begin a multiple of
// kGroupSize, end one too or the slot count; disjoint ranges may be filled
// on different threads. The same bits as computeRow gives.
void fillWaitingRange(const KernelCache& cache, std::int64_t begin, std::int64_t end);

// After a pass has filled every slot of the waiting rows: they are filled.
void endWaiting(KernelCache& cache);

// Every waiting row filled now, split over the pool where it pays.
void fillWaitingRows(KernelCache& cache);

// For its lifetime rows that miss wait for the next pass (see above).
class DeferredRowFills {
public:
    explicit DeferredRowFills(KernelCache& cache);
    ~DeferredRowFills();
    DeferredRowFills(const DeferredRowFills&) = delete;
    DeferredRowFills& operator=(const DeferredRowFills&) = delete;

private:
    KernelCache& cache_;
};

}  // namespace tandil
