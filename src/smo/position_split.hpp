// Runs a linear pass over contiguous chunks of active positions on the kernel's row workers.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel/gaussian_kernel.hpp"
#include "kernel/row_workers.hpp"
#include "shared/lanes.hpp"

namespace tandil {
namespace smo {

// Chunks of one pass at most: the results wait on the calling thread's
// stack until they are combined in position order.
constexpr std::int64_t kMaxPassChunks = 64;

struct PositionRange {
    std::int64_t begin;
    std::int64_t end;
};

// One chunk per thread, each at least the kernel's minPassPositions long
// (and at least one block of lanes), so that each is worth its hand-over.
inline std::int64_t passChunkCount(const GaussianKernel& kernel, std::int64_t positions) {
    if (kernel.workers == nullptr) return 1;
    const std::int64_t least = std::max(kernel.minPassPositions, kLaneCount);
    return std::max<std::int64_t>(1, std::min({threadCount(*kernel.workers), kMaxPassChunks, positions / least}));
}

// Chunk c of `chunks`: whole blocks of lanes, the positions left over in the
// last chunk, so that every chunk but the last runs its blocks only.
inline PositionRange chunkRange(std::int64_t positions, std::int64_t chunk, std::int64_t chunks) {
    const std::int64_t blocks = positions / kLaneCount;
    const std::int64_t begin = blocks * chunk / chunks * kLaneCount;
    const std::int64_t end = chunk + 1 == chunks ? positions : blocks * (chunk + 1) / chunks * kLaneCount;
    return PositionRange{begin, end};
}

// pass(begin, end) on every chunk of [0, positions); on the calling thread
// alone, as one range, when the kernel has no workers or the set is small.
// pass must not throw: rows are fetched before.
template <typename Pass>
void forEachChunk(const GaussianKernel& kernel, std::int64_t positions, const Pass& pass) {
    const std::int64_t chunks = passChunkCount(kernel, positions);
    if (chunks < 2) {
        pass(0, positions);
        return;
    }
    runSplit(*kernel.workers, chunks, 1, chunks, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t chunk = first; chunk < last; ++chunk) {
            const PositionRange range = chunkRange(positions, chunk, chunks);
            pass(range.begin, range.end);
        }
    });
}

// The same for a pass with a result: the chunks' results are folded in
// position order, combine(earlier, later), so that a rule like "strictly
// better replaces" gives what one pass over all positions gives.
template <typename Result, typename Pass, typename Combine>
Result combineChunks(const GaussianKernel& kernel, std::int64_t positions, const Pass& pass, const Combine& combine) {
    const std::int64_t chunks = passChunkCount(kernel, positions);
    if (chunks < 2) return pass(0, positions);
    Result results[kMaxPassChunks];
    runSplit(*kernel.workers, chunks, 1, chunks, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t chunk = first; chunk < last; ++chunk) {
            const PositionRange range = chunkRange(positions, chunk, chunks);
            results[chunk] = pass(range.begin, range.end);
        }
    });
    Result combined = results[0];
    for (std::int64_t chunk = 1; chunk < chunks; ++chunk) combined = combine(combined, results[chunk]);
    return combined;
}

}  // namespace smo
}  // namespace tandil
