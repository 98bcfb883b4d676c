// Gaussian kernel over the training rows, laid out for the distance pass and computed a row at a time over the active samples.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/dense_rows.hpp"
#include "kernel/sample_view.hpp"
#include "parallel/worker_pool.hpp"
#include "rows/kernel_row.hpp"

namespace tandil {

// K(i, j) = exp(-(gamma * (|x_i|^2 + |x_j|^2 - 2 <x_i, x_j>))).
//
// The rows are held once, padded with zeros to the longest row, as a
// SampleView of every sample in order. The active set is a layout of its
// own, `active`: position pos of the active set is sample
// active.distinctIndex[active.slotOf[pos]]. It shares the kernel's layout
// while it lists every sample (the start, and after a reset); a shrunk set
// gets a compact copy of its own samples (and after a reset the kept rows'
// missing samples have one until the next shrink, KeptRows), so the feature
// values are held once plus those of a part of the samples. A row's own
// features are gathered from the groups into a small scratch before its
// pass. Padding is exact for finite data (the cross term of a zero is a
// zero); data with a non-finite value takes the unpadded path. Where every
// value allows it, the gathered features are -2 times the row's and the
// pass saves a multiply per feature (distancePassOfScaledRows).
struct GaussianKernel {
    std::int64_t rowCount = 0;
    std::int64_t width = 0;                // length of the longest row
    SampleView samples;                    // every row, in order, zero-padded to the width
    std::vector<std::int64_t> rowLength;   // each row's own length
    std::vector<double> xsqr;              // squared norm of each row over its own length
    // K(i, i) of each row, computed as the row's own entry is (the same
    // bits), so that no step waits for a row to read its diagonal.
    std::vector<double> diagonal;
    double gamma = 0.0;
    bool allFinite = true;
    bool scalesExactly = true;             // every value suits the pass over pre-scaled rows

    SampleView active;                     // the active set, laid out for the distance pass
    std::vector<std::int64_t> firstSlotScratch;  // per sample: its slot while a view is built
    std::vector<double> rowFeatures;       // the features of the rows of one pass, gathered

    WorkerPool* pool = nullptr;            // rows and layouts split over it; null: the calling thread
};

GaussianKernel newGaussianKernel(const std::vector<std::vector<double>>& data, double gamma);

// Values of released rows between two calls of a giveBack hook.
constexpr std::int64_t kReleasedValuesPerGiveBack = std::int64_t{1} << 20;

// The same kernel, releasing each of the caller's rows once it is laid out
// and calling giveBack (when set) after every kReleasedValuesPerGiveBack
// released values, so that a caller whose allocator keeps freed memory can
// hand it back while the layout grows: the rows are never held twice. The
// layout, and every row later, is split over the pool, which must outlive
// the kernel's use.
GaussianKernel newGaussianKernel(std::vector<std::vector<double>>&& data, double gamma, void (*giveBack)(),
                                 WorkerPool* pool);

// A row's squared norm as the layout sums it, feature by feature: every
// kernel value of the row starts from it.
double squaredNorm(const double* row, std::int64_t length);

// The same kernel laid out straight from an array's rows, with the bits the
// same values give as rows; split over the pool as above.
GaussianKernel newGaussianKernel(const DenseRows& rows, double gamma, WorkerPool* pool);

// The work of `rows` rows over `slots` distinct samples: a feature product
// per row, feature and sample, in units of whole groups, since a group's
// samples are read together for all the rows.
inline Work rowWork(const GaussianKernel& kernel, std::int64_t slots, int rows = 1) {
    return Work{slots, kGroupSize, static_cast<double>(rows * kGroupSize * kernel.width)};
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
// outside the rows or an active set naming one.
SharedRow computeRow(GaussianKernel& kernel, std::int64_t i);

// IndexDefect for an index outside the rows or an active set naming one.
void checkRowsComputable(const GaussianKernel& kernel, int rows, const std::int64_t* index);

// The rows of index[0 .. rows-1] (at most kMaxRowsPerPass, computed in one
// pass) against every distinct active sample, into out[r][slot]; each is
// exactly what computeRow gives. IndexDefect as checkRowsComputable, before
// anything is written.
void computeActiveValues(GaussianKernel& kernel, int rows, const std::int64_t* index, double* const* out);

// The same against every sample of any view, split over the pool when the
// rows are large enough. Indices must be valid, and so must the view's
// samples.
void computeViewValues(GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                       double* const* out);

// The padded features of rows index[0 .. rows-1], as the pass over slots
// reads them, into `scratch`, row r's from xi[r] on.
void gatherRowFeatures(const GaussianKernel& kernel, int rows, const std::int64_t* index, std::vector<double>& scratch,
                       const double** xi);

// K(index[r], s) for `rows` rows (at most kMaxRowsPerPass), their features
// already gathered into xi[r], and the distinct samples in slots
// [begin, end) of a view, written to out[r][slot] and nowhere else, so
// disjoint ranges may be computed on different threads. begin is a multiple
// of kGroupSize, end one too or the view's slot count.
void slotRangeValues(const GaussianKernel& kernel, const SampleView& view, int rows, const std::int64_t* index,
                     const double* const* xi, double* const* out, std::int64_t begin, std::int64_t end);

// Lays out any list of samples for the distance pass, from the kernel's
// layout: a list of every sample in order shares it and frees the view's own.
void buildSampleView(GaussianKernel& kernel, const std::vector<std::int64_t>& samples, SampleView& view);

// The active set becomes this list of samples (invalid ones fail when a
// row is computed): the one place its layout is derived.
void setKernelActiveSet(GaussianKernel& kernel, const std::vector<std::int64_t>& activeSet);

}  // namespace tandil
