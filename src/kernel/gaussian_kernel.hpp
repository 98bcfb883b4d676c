// Gaussian kernel over the training rows, computed one row at a time over the active set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/kernel_row.hpp"
#include "kernel/row_fills.hpp"
#include "kernel/row_workers.hpp"
#include "kernel/sample_view.hpp"

namespace tandil {

// Only carries the active set; there is no other kind of kernel behaviour.
struct Kernel {
    std::vector<std::int64_t> activeSet;  // row indices in the order a computed row lists them
};

// Work (distinct active samples x width) of a row per thread that computes
// it: a smaller row stays on the calling thread, a larger one is split over
// at most work / kMinShareWork threads. Handing a share over costs a few
// microseconds. Measured by timing rows of 128 to 32768 samples of 20, 100
// and 784 features with 1, 2, 4 and 8 threads: from about twice this work
// a split into two is faster, and below it the hand-over eats the gain.
constexpr std::int64_t kMinShareWork = 1 << 14;

// Active positions of a linear pass (scan, pair search, ka update) per
// thread that runs it: a smaller set stays on the calling thread. Measured
// by paired whole solves, wall time, on a 15-core machine whose workers
// watch for the next task: against 2048, a share of 512 positions made
// 15-thread solves 2 to 10% faster (regression 10000 x 20, 5000 x 20,
// 10000 x 100), 8-thread regression 8% faster, and 2 threads no slower;
// 1024 gained less. (Timing single passes on an 8-core machine had found
// 1024 barely paying for its hand-over.)
constexpr std::int64_t kMinPassPositions = 512;

// Slots per unit of a split: whole SIMD groups, and whole groups of the
// grouped sample layout.
constexpr std::int64_t kSplitSlots = kGroupSize;

// K(i, j) = exp(-(gamma * (|x_i|^2 + |x_j|^2 - 2 <x_i, x_j>))).
//
// The rows are held once, padded with zeros to the longest row, as a
// SampleView of every sample in order. The active view shares that layout
// while it lists every sample (the start, and after a reset); a shrunk
// active set gets a compact copy of its own samples (and after a reset the
// kept rows' missing samples have one until the next shrink, RetiredRows),
// so the feature values are held once plus those of a part of the samples.
// A row's own features are gathered from the groups into a small scratch
// before its pass. Padding is exact for finite data (the cross term of a
// zero is a zero); data with a non-finite value takes the unpadded path.
// Where every value allows it, the gathered features are -2 times the
// row's and the pass saves a multiply per feature (distancePassOfScaledRows).
struct GaussianKernel : Kernel {
    std::int64_t rowCount = 0;
    std::int64_t width = 0;                // length of the longest row
    SampleView samples;                    // every row, in order, zero-padded to the width
    std::vector<std::int64_t> rowLength;   // each row's own length
    std::vector<double> xsqr;              // squared norm of each row over its own length
    double gamma = 0.0;
    bool allFinite = true;
    bool scalesExactly = true;             // every value suits the pass over pre-scaled rows

    SampleView active;                     // the active set, laid out for the distance pass
    std::vector<std::int64_t> firstSlotScratch;  // per sample: its slot while a view is built
    std::vector<double> rowFeatures;       // the features of the rows of one pass, gathered

    std::shared_ptr<RowWorkers> workers;   // null: every row on the calling thread
    std::int64_t minShareWork = kMinShareWork;  // 0: split every row as far as the threads go
    std::int64_t minPassPositions = kMinPassPositions;  // 0: split every pass as far as the threads go

    RowFillQueue queue;                    // rows that wait for the next pass, see row_fills.hpp
};

GaussianKernel newGaussianKernel(const std::vector<std::vector<double>>& data, double gamma);

// Values laid out per thread's share of the layout at least; not tuned
// beyond this: a million values (10000 x 100) took 13 ms to lay out on
// the calling thread, 4 ms split over 15 threads with the pages made
// present first.
constexpr std::int64_t kLayoutValuesPerShare = std::int64_t{1} << 16;

// Values of released rows between two calls of a giveBack hook.
constexpr std::int64_t kReleasedValuesPerGiveBack = std::int64_t{1} << 20;

// The same kernel, releasing each of the caller's rows once it is laid out
// and calling giveBack (when set) after every kReleasedValuesPerGiveBack
// released values, so that a caller whose allocator keeps freed memory can
// hand it back while the layout grows: the rows are never held twice.
// With workers (the kernel's from then on) the layout is split over them.
GaussianKernel newGaussianKernel(std::vector<std::vector<double>>&& data, double gamma, void (*giveBack)(),
                                 std::shared_ptr<RowWorkers> workers = nullptr);

// The most threads' shares `work` (values, or values times features) is
// split into so that each is worth its hand-over; 1: no split.
inline std::int64_t rowWorkShares(const GaussianKernel& kernel, std::int64_t work) {
    if (kernel.workers == nullptr) return 1;
    const std::int64_t maxShares =
        kernel.minShareWork > 0 ? work / kernel.minShareWork : std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(maxShares, 1);
}

// f(begin, end) over the slots [0, slots), split over the row workers in
// whole units where rowWorkShares allows it, as one range on the calling
// thread otherwise.
template <typename Function>
void splitRowWork(const GaussianKernel& kernel, std::int64_t slots, std::int64_t unit, std::int64_t work,
                  const Function& f) {
    const std::int64_t maxShares = rowWorkShares(kernel, work);
    if (maxShares < 2) {
        f(std::int64_t{0}, slots);
        return;
    }
    runSplit(*kernel.workers, slots, unit, maxShares, f);
}

// The most calls of f that splitRowWork makes for the same arguments: one
// per piece of each share.
inline std::int64_t maxRowWorkRanges(const GaussianKernel& kernel, std::int64_t units, std::int64_t work) {
    const std::int64_t maxShares = rowWorkShares(kernel, work);
    if (maxShares < 2) return 1;
    return std::min({maxShares, units, threadCount(*kernel.workers)}) * kPiecesPerShare;
}

// Feature t (below the width) of row i, read from the grouped layout.
inline double featureOf(const GaussianKernel& kernel, std::int64_t i, std::int64_t t) {
    return kernel.samples.columns[laneOffset(kernel.width, i) + t * kGroupSize];
}

// The view's groups and padded squared norms: the kernel's own layout when
// the view lists every sample in order.
inline const double* viewColumns(const GaussianKernel& kernel, const SampleView& view) {
    return view.sharesAllSamples ? kernel.samples.columns.data() : view.columns.data();
}
inline const double* viewXsqr(const GaussianKernel& kernel, const SampleView& view) {
    return view.sharesAllSamples ? kernel.samples.xsqr.data() : view.xsqr.data();
}

// Kernel values of row i against every distinct active sample, by slot
// (active.slotOf maps a position to its slot); IndexDefect for an index
// outside the rows.
SharedRow computeRow(GaussianKernel& kernel, std::int64_t i);

struct RowPair {
    SharedRow first;
    SharedRow second;
};

// The rows of i and of j, computed in one pass over the active samples;
// each is exactly what computeRow gives.
RowPair computeRowPair(GaussianKernel& kernel, std::int64_t i, std::int64_t j);

// Sizes each into[r] to the active set's slots and fills it with the row of
// index[r] (at most kMaxRowsPerPass rows, computed in one pass); each is
// exactly what computeRow gives. IndexDefect for an index outside the rows
// or an active set naming one.
void computeRowsInto(GaussianKernel& kernel, int rows, const std::int64_t* index, KernelRow* const* into);

// Lays out any list of samples for the distance pass, from the kernel's
// layout: a list of every sample in order shares it and frees the view's own.
void buildSampleView(GaussianKernel& kernel, const std::vector<std::int64_t>& samples, SampleView& view);

// K(index[r], s) for `rows` rows (at most kMaxRowsPerPass) and the distinct
// samples in slots [begin, end) of a view, written to out[r][slot] and
// nowhere else, so disjoint ranges may be computed on different threads.
// begin is a multiple of kGroupSize, end one too or the view's slot count.
// The same bits as computeRow gives for those samples. Indices must be
// valid, and so must the view's samples.
void computeSlotRange(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                      double* const* out, std::int64_t begin, std::int64_t end);

// computeSlotRange over every slot of the view, split over the row workers
// when the row is large enough.
void computeViewValues(GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                       double* const* out);

// The padded features of rows index[0 .. rows-1], as the pass over slots
// reads them, into `scratch`, row r's from xi[r] on.
void gatherRowFeatures(const GaussianKernel& kernel, int rows, const std::int64_t* index, std::vector<double>& scratch,
                       const double** xi);

// The distance pass and exp of `rows` rows over slots [begin, end) of the
// view, their features already gathered into xi[r]: computeSlotRange
// without the gathering.
void slotRangeValues(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                     const double* const* xi, double* const* out, std::int64_t begin, std::int64_t end);

// IndexDefect for an index outside the rows or an active set naming one.
void checkRowsComputable(const GaussianKernel& kernel, int rows, const std::int64_t* index);

// Rows computed by `threads` threads from now on (1 or fewer: the calling
// thread alone, and no thread is started). The workers end with the kernel
// or with the next call, which must come from the thread that made them.
void setRowThreads(GaussianKernel& kernel, int threads);

// The workers setRowThreads starts, for a kernel yet to be made: null for
// 1 or fewer threads.
std::shared_ptr<RowWorkers> startRowThreads(int threads);

// Replace the active set (any list of indices; invalid ones fail when a row is computed).
void setKernelActiveSet(GaussianKernel& kernel, std::vector<std::int64_t> activeSet);

}  // namespace tandil
