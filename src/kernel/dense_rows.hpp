// DenseRows: samples read in place from a row-major array of float64 values, all of it or a selection of its rows.
#pragma once

#include <cstdint>

namespace tandil {

// Sample k is the array's row rowIndex[k] (row k when there is no
// selection), `width` values from values + row * width. The array and the
// selection belong to the caller and must outlive every read.
struct DenseRows {
    const double* values = nullptr;
    std::int64_t rowCount = 0;  // samples
    std::int64_t width = 0;     // values per row
    const std::int64_t* rowIndex = nullptr;
};

inline const double* denseRow(const DenseRows& rows, std::int64_t k) {
    const std::int64_t row = rows.rowIndex == nullptr ? k : rows.rowIndex[k];
    return rows.values + row * rows.width;
}

}  // namespace tandil
