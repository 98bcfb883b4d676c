// Rebuilding rows after a reset from the values the dropped rows already held.
#include "kernel/retired_rows.hpp"

namespace tandil {

void dropRetiredRows(RetiredRows& retired) {
    for (std::int64_t key : retired.held) retired.rowOf[key].reset();
    retired.held.clear();
}

void retireRows(RetiredRows& retired, GaussianKernel& kernel, const std::vector<std::int64_t>& oldLayout,
                std::vector<SharedRow> rows, const std::vector<std::int64_t>& keys) {
    dropRetiredRows(retired);
    if (rows.empty() || kernel.active.invalidEntry >= 0) return;
    std::vector<std::int64_t>& oldPosition = retired.oldPosition;
    oldPosition.assign(kernel.rowCount, -1);
    for (std::size_t p = 0; p < oldLayout.size(); ++p) {
        const std::int64_t j = oldLayout[p];
        if (j < 0 || j >= kernel.rowCount) return;
        if (oldPosition[j] < 0) oldPosition[j] = static_cast<std::int64_t>(p);
    }
    const std::vector<std::int64_t>& layout = kernel.activeSet;
    retired.sourceOf.resize(layout.size());
    retired.missingSamples.clear();
    for (std::size_t pos = 0; pos < layout.size(); ++pos) {
        retired.sourceOf[pos] = oldPosition[layout[pos]];
        if (retired.sourceOf[pos] < 0) retired.missingSamples.push_back(layout[pos]);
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

void reviveRows(RetiredRows& retired, const GaussianKernel& kernel, int rows, const std::int64_t* keys,
                KernelRow* const* into, RowPool& pool) {
    const std::size_t slots = retired.missing.distinctIndex.size();
    double* missingOut[kMaxRowsPerPass] = {};
    for (int r = 0; r < rows; ++r) missingOut[r] = retired.missingValues.data() + r * slots;
    computeViewValues(kernel, retired.missing, rows, keys, missingOut);
    const std::size_t positions = retired.sourceOf.size();
    const std::int64_t* sourceOf = retired.sourceOf.data();
    const std::int64_t* missingSlotOf = retired.missing.slotOf.data();
    for (int r = 0; r < rows; ++r) {
        SharedRow old = std::move(retired.rowOf[keys[r]]);
        const double* kept = old->data.data();
        const double* computed = missingOut[r];
        into[r]->data.resize(positions);
        double* values = into[r]->data.data();
        std::size_t missingPos = 0;
        for (std::size_t pos = 0; pos < positions; ++pos) {
            const std::int64_t source = sourceOf[pos];
            values[pos] = source >= 0 ? kept[source] : computed[missingSlotOf[missingPos++]];
        }
        giveBack(pool, std::move(old));
    }
}

}  // namespace tandil
