// SampleView: a list of samples laid out for the distance pass, distinct samples in groups of features.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"
#include "shared/uninitialized_allocator.hpp"

namespace tandil {

// A list of sample indices seen as distinct samples: entry pos is sample
// distinctIndex[slotOf[pos]]. The regression layout lists every sample
// twice; its rows hold one value per distinct sample. Slots are numbered in
// order of first appearance. The
// distinct samples sit in groups of kGroupSize slots, each group holding
// all its features, feature by feature ([group][feature][slot in group]),
// so a pass streams through contiguous memory and one SIMD lane follows one
// sample. The last group is padded with zero samples, whose values nobody
// reads.
// Sizing a layout leaves its values unwritten, so its pages are first
// touched as the samples are copied in.
using ColumnValues = std::vector<double, UninitializedAllocator<double>>;

struct SampleView {
    std::vector<std::int64_t> distinctIndex;
    std::vector<std::int64_t> slotOf;
    ColumnValues columns;         // the groups' features
    std::vector<double> xsqr;     // squared norm of each distinct sample, padded like the groups
    std::int64_t invalidEntry = -1;  // first position naming no row, or -1
    std::int64_t invalidSample = 0;  // the index it names
    bool sharesAllSamples = false;   // lists every sample in order: columns and xsqr are the kernel's
};

// Frees the view's own copy of its samples.
inline void releaseViewSamples(SampleView& view) {
    ColumnValues().swap(view.columns);
    std::vector<double>().swap(view.xsqr);
}

inline std::int64_t groupCount(std::int64_t slots) { return (slots + kGroupSize - 1) / kGroupSize; }

// Offset of feature 0 of the sample in `slot` in grouped columns of this
// width; its feature t sits t * kGroupSize further on.
inline std::int64_t laneOffset(std::int64_t width, std::int64_t slot) {
    const std::int64_t lane = slot % kGroupSize;
    return (slot - lane) * width + lane;
}

// Features of the group holding `slot` (a multiple of kGroupSize) in a
// view's columns: feature t of the sample in slot + b sits at
// [t * kGroupSize + b].
inline const double* groupColumns(const double* columns, std::int64_t width, std::int64_t slot) {
    return columns + slot * width;
}

}  // namespace tandil
