// AheadRows: rows computed in a miss's pass before anyone asked for them, kept beside the cache until fetched.
#pragma once

#include <cstdint>

#include "kernel/gaussian_kernel.hpp"
#include "rows/kernel_row.hpp"
#include "rows/row_store.hpp"

namespace tandil {

// Where a pass streams a share of the columns larger than a core's own
// cache, one more row in that pass costs a fraction of a pass of its own.
// The solver names the rows it expects to want soon (the runner-up
// candidates of its last scan); a miss that would compute a single row
// computes the first of them that is neither cached nor kept here in the
// same pass, and a later miss on it takes it from here. Nothing the cache
// does changes: a row taken from here still counts as a miss and enters the
// cache as a computed row would, and it holds the same values.

// Rows kept here at most, oldest out first.
constexpr int kAheadRows = 8;

// At least this many features per sample: below, exp takes a larger part
// of a value's cost and a second row in a pass costs too much of a pass of
// its own.
constexpr std::int64_t kMinAheadWidth = 256;

// At least this many values (slots x width) per thread's share of a pass:
// twice the values of a core's 1 MB cache, the point above which a share
// is streamed from the shared cache or memory.
constexpr std::int64_t kMinAheadShareValues = std::int64_t{1} << 18;

// The number of rows expected soon that a hint holds.
constexpr int kMaxRowHints = 2;

// bySize: where aheadPays' size rule says so; always and never force it
// either way, so that a solve can be compared with and without.
enum class AheadMode { bySize, always, never };

struct KernelCache;

// Where hints come from: fill(context, cache) calls hintNextRows. Asked only
// when a miss's pass has room for a row computed ahead, at most once per
// offer, so that the solver spends nothing on hints no pass reads.
struct RowHintSource {
    void (*fill)(const void* context, KernelCache& cache) = nullptr;
    const void* context = nullptr;
};

struct AheadRows {
    std::int64_t key[kAheadRows] = {};
    SharedRow row[kAheadRows];
    int count = 0;  // rows kept, oldest first
    std::int64_t hint[kMaxRowHints] = {};
    int hintCount = 0;
    RowHintSource source;  // asked for the hint while `asked` is false
    bool asked = false;
    AheadMode mode = AheadMode::bySize;
    std::int64_t computed = 0;  // rows computed ahead so far
    std::int64_t taken = 0;     // of those, rows a fetch took from here
};

// Whether rows pay to be computed ahead for the kernel's current active set.
bool aheadPays(const AheadRows& ahead, const GaussianKernel& kernel);

// Whether the row of `key` is kept here.
bool holdsAhead(const AheadRows& ahead, std::int64_t key);

// Moves the kept row of `key` out (null when none is kept).
SharedRow takeAhead(AheadRows& ahead, std::int64_t key);

// Keeps a row computed ahead; the oldest kept row goes back to the store
// when all places are taken.
void keepAhead(AheadRows& ahead, std::int64_t key, SharedRow row, RowStore& store);

// Drops every kept row and the hint.
void dropAhead(AheadRows& ahead, RowStore& store);

template <typename Visit>
void forEachAheadRow(AheadRows& ahead, const Visit& visit) {
    for (int r = 0; r < ahead.count; ++r) visit(*ahead.row[r]);
}

}  // namespace tandil
