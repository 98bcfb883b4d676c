// Row fills: rows that miss left for the next pass over the active set to fill, chunk by chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "kernel/kernel_row.hpp"

namespace tandil {

struct GaussianKernel;

// Rows of one pass waiting to be filled: their indices, the rows
// themselves (held until filled), their gathered features (row r's from
// xi[r] on) and each row's value at its own sample, which a step reads
// before the pass.
struct RowFill {
    int rows = 0;
    std::int64_t index[kMaxRowsPerPass] = {};
    SharedRow row[kMaxRowsPerPass];
    double diagonal[kMaxRowsPerPass] = {};
    std::vector<double> features;
    const double* xi[kMaxRowsPerPass] = {};
};

// Fills queued at most: queueing one more fills the queue first.
constexpr int kMaxRowFills = 4;

// The queue of a kernel: the first `count` fills wait.
struct RowFillQueue {
    bool open = false;  // inside a DeferredRowFills scope
    RowFill fills[kMaxRowFills];
    int count = 0;
};

// Whether rows computed on a miss now wait for the next pass: inside a
// DeferredRowFills scope, with row workers, while every active position is
// its own slot (a layout without repeats, as classification's always is),
// and for finite data.
bool fillsWait(const GaussianKernel& kernel);

// Sizes rows[r] to the active set's slots and queues the row of index[r]
// (r < count <= kMaxRowsPerPass) for the next pass; IndexDefect as
// computeRowsInto. Only where fillsWait.
void queueRows(GaussianKernel& kernel, int count, const std::int64_t* index, const SharedRow* rows);

// The queued rows' values over slots [begin, end), begin a multiple of
// kGroupSize, end one too or the slot count; disjoint ranges may be filled
// on different threads. The same bits as computeRow gives.
void fillQueuedRange(const GaussianKernel& kernel, std::int64_t begin, std::int64_t end);

// K(i, i) of a queued row of sample i, computed as its pass will compute
// it; null for a row that is not queued.
const double* queuedDiagonal(const GaussianKernel& kernel, const KernelRow& row);

// Every queued row filled, on the workers where it pays, and the queue emptied.
void fillQueuedRows(GaussianKernel& kernel);

// The queue emptied after a pass has filled every slot of its rows.
void dropFilledQueue(GaussianKernel& kernel);

// For its lifetime rows that the cache computes on a miss wait for the
// next pass over the active set, which fills each chunk of them right
// before it reads it, on the thread that reads it: a row split and its
// hand-over fewer per miss, and the values read from the core's own
// cache. What is still queued when the scope ends is filled then.
class DeferredRowFills {
public:
    explicit DeferredRowFills(GaussianKernel& kernel);
    ~DeferredRowFills();
    DeferredRowFills(const DeferredRowFills&) = delete;
    DeferredRowFills& operator=(const DeferredRowFills&) = delete;

private:
    GaussianKernel& kernel_;
};

}  // namespace tandil
