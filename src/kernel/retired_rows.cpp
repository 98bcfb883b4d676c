// Rebuilding rows after a reset from the values the dropped rows already held.
#include "kernel/retired_rows.hpp"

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
    for (std::size_t slot = 0; slot < samples.size(); ++slot) {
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

void reviveRows(RetiredRows& retired, GaussianKernel& kernel, int rows, const std::int64_t* keys,
                KernelRow* const* into, RowPool& pool) {
    const std::size_t missingSlots = retired.missing.distinctIndex.size();
    double* missingOut[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) missingOut[r] = retired.missingValues.data() + r * missingSlots;
    computeViewValues(kernel, retired.missing, rows, keys, missingOut);
    const std::size_t slots = retired.sourceOf.size();
    const std::int64_t* sourceOf = retired.sourceOf.data();
    for (int r = 0; r < rows; ++r) {
        SharedRow old = std::move(retired.rowOf[keys[r]]);
        const double* kept = old->data.data();
        const double* computed = missingOut[r];
        into[r]->data.resize(slots);
        double* values = into[r]->data.data();
        std::size_t missingSlot = 0;  // the missing samples are distinct and in slot order
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const std::int64_t source = sourceOf[slot];
            values[slot] = source >= 0 ? kept[source] : computed[missingSlot++];
        }
        giveBack(pool, std::move(old));
    }
}

}  // namespace tandil
