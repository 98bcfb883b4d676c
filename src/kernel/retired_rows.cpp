// Rebuilding rows after a reset from the values the dropped rows already held.
#include "kernel/retired_rows.hpp"

#include <cstdint>
#include <utility>

namespace tandil {

void dropRetiredRows(RetiredRows& retired) {
    for (std::int64_t key : retired.held) retired.rowOf[key].reset();
    retired.held.clear();
    // Without kept rows the missing samples' copy is only memory.
    releaseViewSamples(retired.missing);
}

void retireRows(RetiredRows& retired, GaussianKernel& kernel, const std::vector<std::int64_t>& oldLayout,
                std::vector<SharedRow> rows, const std::vector<std::int64_t>& keys) {
    dropRetiredRows(retired);
    if (rows.empty() || kernel.active.invalidEntry >= 0) return;
    // A kept row holds one value per distinct sample of the old layout, in
    // order of first appearance.
    std::vector<std::int64_t>& oldSlot = retired.oldSlot;
    oldSlot.assign(kernel.rowCount, -1);
    std::int64_t slots = 0;
    for (std::int64_t j : oldLayout) {
        if (j < 0 || j >= kernel.rowCount) return;
        if (oldSlot[j] < 0) oldSlot[j] = slots++;
    }
    const std::vector<std::int64_t>& samples = kernel.active.distinctIndex;
    retired.sourceOf.resize(samples.size());
    retired.missingSamples.clear();
    retired.missingBefore.clear();
    for (std::size_t slot = 0; slot < samples.size(); ++slot) {
        if (slot % kSplitSlots == 0) retired.missingBefore.push_back(static_cast<std::int64_t>(retired.missingSamples.size()));
        retired.sourceOf[slot] = oldSlot[samples[slot]];
        if (retired.sourceOf[slot] < 0) retired.missingSamples.push_back(samples[slot]);
    }
    buildSampleView(kernel, retired.missingSamples, retired.missing);
    retired.missingValues.resize(kMaxRowsPerPass * retired.missing.distinctIndex.size());
    retired.rowOf.resize(kernel.rowCount);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        retired.rowOf[keys[r]] = std::move(rows[r]);
        retired.held.push_back(keys[r]);
    }
}

bool isRetired(const RetiredRows& retired, std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(retired.rowOf.size()) && retired.rowOf[i] != nullptr;
}

namespace {

// The work of a copied value, in features of a computed one, for the split
// of a revival. Counted as one feature, a revival of one or two rows of
// 10000 slots stayed on the calling thread; at 16 every revival of a
// 10000 x 100 solve's final restore on 15 threads was split, and all 731
// took 11 ms, against 14 to 18 ms for the 385 that were split before
// (besides the others' time on the calling thread alone).
constexpr std::int64_t kFeaturesPerCopiedValue = 16;

// Slots begin .. end-1 of the revived rows: a kept value where the old
// layout had the sample, the next computed one where it lacked it. Kept
// and missing samples alternate at random after a shrink, and a branch on
// the source, mispredicted about every other slot, made a 10000-slot row
// take tens of microseconds; so both addresses are formed and one is
// picked by a mask (a select the compiler turned back into a branch).
void gatherRevived(const RetiredRows& retired, int rows, const double* const* kept, const double* const* computed,
                   double* const* values, std::int64_t begin, std::int64_t end) {
    const std::int64_t* sourceOf = retired.sourceOf.data();
    for (int r = 0; r < rows; ++r) {
        const auto keptBase = reinterpret_cast<std::uintptr_t>(kept[r]);
        const auto computedBase = reinterpret_cast<std::uintptr_t>(computed[r]);
        std::int64_t missingSlot = retired.missingBefore[begin / kSplitSlots];
        for (std::int64_t slot = begin; slot < end; ++slot) {
            const std::int64_t source = sourceOf[slot];
            const std::uintptr_t missing = std::uintptr_t{0} - static_cast<std::uintptr_t>(source < 0);  // all ones
            const std::uintptr_t keptAt = keptBase + static_cast<std::uintptr_t>(source) * sizeof(double);
            const std::uintptr_t computedAt = computedBase + static_cast<std::uintptr_t>(missingSlot) * sizeof(double);
            values[r][slot] = *reinterpret_cast<const double*>((keptAt & ~missing) | (computedAt & missing));
            missingSlot += static_cast<std::int64_t>(missing & 1);
        }
    }
}

}  // namespace

void reviveRows(RetiredRows& retired, GaussianKernel& kernel, int rows, const std::int64_t* keys,
                KernelRow* const* into, RowPool& pool) {
    const std::size_t missingSlots = retired.missing.distinctIndex.size();
    double* missingOut[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) missingOut[r] = retired.missingValues.data() + r * missingSlots;
    computeViewValues(kernel, retired.missing, rows, keys, missingOut);
    const auto slots = static_cast<std::int64_t>(retired.sourceOf.size());
    SharedRow old[kMaxRowsPerPass];
    const double* kept[kMaxRowsPerPass] = {};
    double* values[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) {
        old[r] = std::move(retired.rowOf[keys[r]]);
        kept[r] = old[r]->data.data();
        into[r]->data.resize(static_cast<std::size_t>(slots));
        values[r] = into[r]->data.data();
    }
    splitRowWork(kernel, slots, kSplitSlots, slots * rows * kFeaturesPerCopiedValue,
                 [&](std::int64_t begin, std::int64_t end) {
        gatherRevived(retired, rows, kept, missingOut, values, begin, end);
    });
    for (int r = 0; r < rows; ++r) giveBack(pool, std::move(old[r]));
}

}  // namespace tandil
