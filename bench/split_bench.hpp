// Where splitting a kernel row pays: a row's time on one thread against two or more, by the row's work.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {
namespace bench {

struct SplitTiming {
    std::int64_t features = 0;
    std::int64_t active = 0;
    std::vector<double> rowMicroseconds;  // one per thread count, the first for one thread
};

// Times computeRow over `active` samples of `features` features on a pool
// of each thread count, every row split as far as the threads go.
SplitTiming timeRowSplits(std::int64_t features, std::int64_t active, const std::vector<int>& threadCounts,
                          double minSeconds);

}  // namespace bench
}  // namespace tandil
