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
    // Position in the old layout of each sample it covers.
    std::vector<std::int64_t>& oldPosition = kernel.firstSlotScratch;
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
    retired.missingValues.resize(retired.missing.distinctIndex.size());
    retired.rowOf.resize(kernel.rowCount);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        retired.rowOf[keys[r]] = std::move(rows[r]);
        retired.held.push_back(keys[r]);
    }
}

SharedRow reviveRow(RetiredRows& retired, const GaussianKernel& kernel, std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(retired.rowOf.size()) || !retired.rowOf[i]) return nullptr;
    const SharedRow old = std::move(retired.rowOf[i]);
    computeViewValues(kernel, retired.missing, i, retired.missingValues.data());
    auto row = std::make_shared<KernelRow>();
    const std::size_t positions = retired.sourceOf.size();
    row->data.resize(positions);
    std::size_t missingPos = 0;
    for (std::size_t pos = 0; pos < positions; ++pos) {
        const std::int64_t source = retired.sourceOf[pos];
        row->data[pos] = source >= 0 ? old->data[source] : retired.missingValues[retired.missing.slotOf[missingPos++]];
    }
    return row;
}

}  // namespace tandil
