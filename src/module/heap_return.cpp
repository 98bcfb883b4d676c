// HeapReturn: the freed heap of a large solve goes back to the system at the end of the call.
#include <malloc.h>

#include <algorithm>

#include "module/solver_call.hpp"

namespace tandil {
namespace {

// Below this a solve's memory is not worth a walk over the heap.
constexpr double kTrimThresholdBytes = 64.0 * 1024.0 * 1024.0;
constexpr double kMaxVariablesPerSample = 2.0;
constexpr int kKeepNoPadding = 0;

}  // namespace

HeapReturn::~HeapReturn() {
    if (bytesHeldAtMost > kTrimThresholdBytes) malloc_trim(kKeepNoPadding);
}

double solveFootprintBound(const TrainingData& data, std::int64_t cacheSize) {
    double values = 0.0;
    for (const std::vector<double>& row : data.x) values += static_cast<double>(row.size());
    const double variables = kMaxVariablesPerSample * static_cast<double>(std::max(data.x.size(), data.y.size()));
    const double cachedRows = std::min(static_cast<double>(std::max<std::int64_t>(cacheSize, 0)), variables);
    values += cachedRows * variables;
    return values * sizeof(double);
}

}  // namespace tandil
