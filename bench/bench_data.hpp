// Deterministic training data for the native benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {
namespace bench {

struct LabelledRows {
    std::vector<std::vector<double>> x;
    std::vector<double> y;  // +1 or -1
};

// n rows of d standard normal features.
std::vector<std::vector<double>> normalRows(std::int64_t n, std::int64_t d, std::uint64_t seed);

// Two overlapping Gaussian blobs of unit variance, classes alternating,
// their means a fixed distance apart along the diagonal.
LabelledRows twoBlobs(std::int64_t n, std::int64_t d, std::uint64_t seed);

}  // namespace bench
}  // namespace tandil
