// Decision values of new rows: ns per kernel value of the expansion over support vectors, by threads.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {
namespace bench {

struct ExpansionTiming {
    std::int64_t supportVectors = 0;
    std::int64_t features = 0;
    std::int64_t rows = 0;
    std::vector<double> nsPerValue;  // one per thread count
};

// Times expandKernel of `rows` normal rows over `supportVectors` normal
// support vectors (one output column) on a pool of each thread count, the
// best of several runs of at least minSeconds in all.
ExpansionTiming timeExpansion(std::int64_t supportVectors, std::int64_t features, std::int64_t rows,
                              const std::vector<int>& threadCounts, double minSeconds);

}  // namespace bench
}  // namespace tandil
