// Running a linear pass over the active positions: split over the pool where it pays, waiting rows filled chunk by chunk first.
#pragma once

#include <cstdint>

#include "cache/kernel_cache.hpp"
#include "parallel/parallel_loop.hpp"
#include "shared/lanes.hpp"

namespace tandil {
namespace smo {

// A position of a linear pass (scan, pair search, ka update) costs 32
// feature products in the split rule's measure: a share holds at least 512
// positions.
constexpr double kPassCostPerPosition = 32.0;

// The work of a pass over `positions` active positions: whole blocks of
// lanes, each thread keeping its share's data in its cache from pass to
// pass. While rows wait for this pass, a position also costs the width of
// each waiting row's fill, and the pass is cut as a row is: in whole groups
// of slots, in pieces that a thread done early may take over.
inline Work passWork(const KernelCache& cache, std::int64_t positions) {
    if (!rowsWait(cache.deferred)) {
        return Work{positions, kLaneCount, static_cast<double>(kLaneCount) * kPassCostPerPosition, false};
    }
    const double fillCost = static_cast<double>(cache.kernel->width * waitingRows(cache.deferred));
    return Work{positions, kGroupSize, static_cast<double>(kGroupSize) * (kPassCostPerPosition + fillCost), true};
}

// pass(begin, end) over the active positions [0, positions), each range's
// waiting row values filled first on the same thread; nothing waits
// afterwards. pass must not throw: rows are fetched before.
template <typename Pass>
void forEachChunk(WorkerPool* pool, KernelCache& cache, std::int64_t positions, const Pass& pass) {
    const bool fills = rowsWait(cache.deferred);
    parallelFor(pool, passWork(cache, positions), [&](std::int64_t begin, std::int64_t end) {
        if (fills) fillWaitingRange(cache, begin, end);
        pass(begin, end);
    });
    if (fills) endWaiting(cache);
}

// The same for a pass with a result: the ranges' results are folded in
// position order, combine(earlier, later), so that a rule like "strictly
// better replaces" gives what one pass over all positions gives.
template <typename Result, typename Pass, typename Combine>
Result combineChunks(WorkerPool* pool, KernelCache& cache, std::int64_t positions, const Pass& pass,
                     const Combine& combine) {
    const bool fills = rowsWait(cache.deferred);
    const Result combined = parallelReduce<Result>(
        pool, passWork(cache, positions),
        [&](std::int64_t begin, std::int64_t end) {
            if (fills) fillWaitingRange(cache, begin, end);
            return pass(begin, end);
        },
        combine);
    if (fills) endWaiting(cache);
    return combined;
}

}  // namespace smo
}  // namespace tandil
