// AheadRows: rows computed in a miss's pass before anyone asked for them, kept beside the cache until fetched.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "rows/kernel_row.hpp"
#include "rows/row_store.hpp"

namespace tandil {

// Where a pass streams a share of the columns larger than a core's own
// cache, more rows in that pass cost a fraction of a pass each: the
// samples are read from memory once and from the core's cache for every
// row after the first. The solver names the rows it expects to want soon,
// most likely first (the candidates of its last scan on each side, by their
// gradients); a miss's pass computes as many of them as it has room for
// that are neither cached nor kept here, and a later miss on one takes it
// from here. Nothing the cache does changes: a row taken from here still
// counts as a miss and enters the cache as a computed row would, and it
// holds the same values.

// At least this many features per sample: below, exp takes so large a part
// of a value's cost that a row computed ahead costs nearly a row computed
// alone, and the rows named are fetched too rarely to pay for it.
constexpr std::int64_t kMinAheadWidth = 64;

// A pass with rows computed ahead holds a row for every this many features
// (at least two, at most kMaxRowsPerPass): the wider the rows, the more of
// a row's cost is the reading of the samples that the pass's rows share.
constexpr std::int64_t kFeaturesPerAheadRow = 16;

// At least this many values (slots x width) per thread's share of a pass:
// twice the values of a core's 1 MB cache, the point above which a share
// is streamed from the shared cache or memory.
constexpr std::int64_t kMinAheadShareValues = std::int64_t{1} << 18;

// The rows a hint names at most: as many candidates on each side of the
// scan as a pass has rows.
constexpr int kMaxRowHints = 2 * kMaxRowsPerPass;

// Rows kept here never take more than the room the cache has left under
// its capacity, or a quarter of the capacity, or two passes' worth,
// whichever is most: where the rows do not fit, a row computed ahead is
// often fetched only some passes later, and a smaller store lets many of
// them go first.
constexpr std::int64_t kAheadRowsBeyondRoom = 2 * kMaxRowsPerPass;
constexpr std::int64_t kAheadShareOfCapacity = 4;

// bySize: where aheadPays' size rule says so; always and never force it
// either way, so that a solve can be compared with and without (always
// with passes as full as they go).
enum class AheadMode { bySize, always, never };

struct KernelCache;

// Where hints come from: fill(context, cache) calls hintNextRows, and may
// use the context's own scratch to rank them. Asked only when a miss's pass
// has room for a row computed ahead, at most once per offer, so that the
// solver spends nothing on hints no pass reads.
struct RowHintSource {
    void (*fill)(void* context, KernelCache& cache) = nullptr;
    void* context = nullptr;
};

// The kept rows by data row, linked from the oldest to the newest.
struct AheadRows {
    std::vector<SharedRow> rowOf;      // by data row; sized at the first row kept
    std::vector<std::int64_t> newer;   // by data row: the next newer kept row, or -1
    std::vector<std::int64_t> older;   // by data row: the next older kept row, or -1
    std::int64_t oldest = -1;
    std::int64_t newest = -1;
    std::int64_t count = 0;
    std::vector<std::int64_t> hint;    // data rows expected soon, most likely first
    RowHintSource source;              // asked for the hint while `asked` is false
    bool asked = false;
    AheadMode mode = AheadMode::bySize;
    std::int64_t computed = 0;  // rows computed ahead so far
    std::int64_t taken = 0;     // of those, rows a fetch took from here
};

// Whether rows pay to be computed ahead for the kernel's current active set.
bool aheadPays(const AheadRows& ahead, const GaussianKernel& kernel);

// The rows of a pass that computes rows ahead, those it must compute
// included; forced, as many as a pass holds.
int aheadPassRows(const AheadRows& ahead, const GaussianKernel& kernel);

// Whether the row of `key` is kept here.
bool holdsAhead(const AheadRows& ahead, std::int64_t key);

// Moves the kept row of `key` out (null when none is kept).
SharedRow takeAhead(AheadRows& ahead, std::int64_t key);

// Keeps a row computed ahead for data row `key` (one of `rowCount`); the
// oldest kept rows go back to the store while more than `limit` are kept.
void keepAhead(AheadRows& ahead, std::int64_t key, SharedRow row, std::int64_t rowCount, std::int64_t limit,
               RowStore& store);

// Makes the kept row of `key` the newest, as a row named again by a hint
// is likelier to be fetched than those computed since.
void renewAhead(AheadRows& ahead, std::int64_t key);

// Drops every kept row and the hint.
void dropAhead(AheadRows& ahead, RowStore& store);

template <typename Visit>
void forEachAheadRow(AheadRows& ahead, const Visit& visit) {
    for (std::int64_t key = ahead.oldest; key >= 0; key = ahead.newer[key]) visit(*ahead.rowOf[key]);
}

}  // namespace tandil
