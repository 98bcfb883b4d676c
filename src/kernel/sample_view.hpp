// SampleView: a list of samples laid out for the distance pass, distinct samples in column tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/distance_pass.hpp"

namespace tandil {

// A list of sample indices seen as distinct samples: entry pos is sample
// distinctIndex[slotOf[pos]]. The regression layout lists every sample
// twice; its values are computed once per distinct sample and copied. The
// distinct samples' features sit in tiles of kDistanceBlock samples, feature
// by feature inside a tile, so a pass streams through contiguous memory and
// one SIMD lane follows one sample.
struct SampleView {
    std::vector<std::int64_t> distinctIndex;
    std::vector<std::int64_t> slotOf;
    bool hasRepeats = false;
    std::vector<double> columns;  // tiles of the distinct samples' features
    std::vector<double> xsqr;     // squared norm of each distinct sample
    std::int64_t invalidEntry = -1;  // first position naming no row, or -1
};

// Feature t of the sample in slot s of a tile sits at columns[t * stride + s].
struct ColumnTile {
    const double* columns;
    std::int64_t stride;  // samples in the tile: kDistanceBlock, fewer in the last
};

// The tile holding a slot; tiles start at multiples of kDistanceBlock.
ColumnTile columnTile(const SampleView& view, std::int64_t width, std::int64_t slot);

}  // namespace tandil
