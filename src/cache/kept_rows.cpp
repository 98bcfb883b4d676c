// Rebuilding rows after a reset from the values the dropped rows already held.
#include "cache/kept_rows.hpp"

#include <cstdint>
#include <utility>

#include "parallel/parallel_loop.hpp"

namespace tandil {

void dropKeptRows(KeptRows& kept) {
    for (std::int64_t key : kept.held) kept.rowOf[key].reset();
    kept.held.clear();
    // Without kept rows the missing samples' copy is only memory.
    releaseViewSamples(kept.missing);
}

void keepRows(KeptRows& kept, GaussianKernel& kernel, const SampleView& old, std::vector<SharedRow> rows,
              const std::vector<std::int64_t>& keys) {
    dropKeptRows(kept);
    if (rows.empty() || kernel.active.invalidEntry >= 0 || old.invalidEntry >= 0) return;
    // A kept row holds one value per distinct sample of the old layout.
    std::vector<std::int64_t>& oldSlot = kept.oldSlot;
    oldSlot.assign(kernel.rowCount, -1);
    for (std::size_t slot = 0; slot < old.distinctIndex.size(); ++slot) {
        oldSlot[old.distinctIndex[slot]] = static_cast<std::int64_t>(slot);
    }
    const std::vector<std::int64_t>& samples = kernel.active.distinctIndex;
    kept.sourceOf.resize(samples.size());
    kept.missingSamples.clear();
    kept.missingBefore.clear();
    for (std::size_t slot = 0; slot < samples.size(); ++slot) {
        if (slot % kGroupSize == 0) kept.missingBefore.push_back(static_cast<std::int64_t>(kept.missingSamples.size()));
        kept.sourceOf[slot] = oldSlot[samples[slot]];
        if (kept.sourceOf[slot] < 0) kept.missingSamples.push_back(samples[slot]);
    }
    buildSampleView(kernel, kept.missingSamples, kept.missing);
    kept.missingValues.resize(kMaxRowsPerPass * kept.missing.distinctIndex.size());
    kept.rowOf.resize(kernel.rowCount);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        kept.rowOf[keys[r]] = std::move(rows[r]);
        kept.held.push_back(keys[r]);
    }
}

bool isKept(const KeptRows& kept, std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(kept.rowOf.size()) && kept.rowOf[i] != nullptr;
}

namespace {

// A copied value costs sixteen feature products in the split rule's
// measure: its gather is one scattered read per value, and a revival of
// one or two rows is then worth splitting.
constexpr double kCopiedValueCost = 16.0;

// Slots begin .. end-1 of the revived rows: a kept value where the old
// layout had the sample, the next computed one where it lacked it. Kept
// and missing samples alternate at random after a shrink, and a branch on
// the source would be mispredicted about every other slot; so both
// addresses are formed and one is picked by a mask (a select the compiler
// turned back into a branch).
void gatherRevived(const KeptRows& kept, int rows, const double* const* old, const double* const* computed,
                   double* const* values, std::int64_t begin, std::int64_t end) {
    const std::int64_t* sourceOf = kept.sourceOf.data();
    for (int r = 0; r < rows; ++r) {
        const auto oldBase = reinterpret_cast<std::uintptr_t>(old[r]);
        const auto computedBase = reinterpret_cast<std::uintptr_t>(computed[r]);
        std::int64_t missingSlot = kept.missingBefore[begin / kGroupSize];
        for (std::int64_t slot = begin; slot < end; ++slot) {
            const std::int64_t source = sourceOf[slot];
            const std::uintptr_t missing = std::uintptr_t{0} - static_cast<std::uintptr_t>(source < 0);  // all ones
            const std::uintptr_t oldAt = oldBase + static_cast<std::uintptr_t>(source) * sizeof(double);
            const std::uintptr_t computedAt = computedBase + static_cast<std::uintptr_t>(missingSlot) * sizeof(double);
            values[r][slot] = *reinterpret_cast<const double*>((oldAt & ~missing) | (computedAt & missing));
            missingSlot += static_cast<std::int64_t>(missing & 1);
        }
    }
}

}  // namespace

void reviveRows(KeptRows& kept, GaussianKernel& kernel, int rows, const std::int64_t* keys, double* const* out,
                RowStore& store) {
    const std::size_t missingSlots = kept.missing.distinctIndex.size();
    double* missingOut[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) missingOut[r] = kept.missingValues.data() + r * missingSlots;
    computeViewValues(kernel, kept.missing, rows, keys, missingOut);
    const auto slots = static_cast<std::int64_t>(kept.sourceOf.size());
    SharedRow old[kMaxRowsPerPass];
    const double* oldValues[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) {
        old[r] = std::move(kept.rowOf[keys[r]]);
        oldValues[r] = old[r]->data.data();
    }
    const Work gather{slots, kGroupSize, static_cast<double>(kGroupSize * rows) * kCopiedValueCost};
    parallelFor(kernel.pool, gather, [&](std::int64_t begin, std::int64_t end) {
        gatherRevived(kept, rows, oldValues, missingOut, out, begin, end);
    });
    for (int r = 0; r < rows; ++r) giveBackRow(store, std::move(old[r]));
}

}  // namespace tandil
