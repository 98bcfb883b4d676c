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

// Chunk c of `chunks`: whole blocks of `block` positions, the positions
// left over in the last chunk, so that every chunk but the last runs its
// blocks only.
inline PositionRange chunkRange(std::int64_t positions, std::int64_t chunk, std::int64_t chunks,
                                std::int64_t block = kLaneCount) {
    const std::int64_t blocks = positions / block;
    const std::int64_t begin = blocks * chunk / chunks * block;
    const std::int64_t end = chunk + 1 == chunks ? positions : blocks * (chunk + 1) / chunks * block;
    return PositionRange{begin, end};
}

// How a pass is cut: into `chunks` chunks of whole blocks of `block`
// positions, `shares` of them run by different threads.
struct PassSplit {
    std::int64_t chunks;
    std::int64_t shares;
    std::int64_t block;
};

// A pass that fills queued rows first is cut as a row is, in whole groups
// of slots and in pieces a thread done early can take over; otherwise one
// chunk per thread.
inline PassSplit passSplit(const GaussianKernel& kernel, std::int64_t positions) {
    const std::int64_t chunks = passChunkCount(kernel, positions);
    if (kernel.queue.count == 0) return PassSplit{chunks, chunks, kLaneCount};
    const std::int64_t rowShares = std::min(rowWorkShares(kernel, positions * kernel.width), threadCount(*kernel.workers));
    const std::int64_t shares = std::min(std::max(chunks, rowShares), std::max<std::int64_t>(positions / kGroupSize, 1));
    if (shares < 2) return PassSplit{1, 1, kGroupSize};
    const std::int64_t pieces = std::min<std::int64_t>(kPiecesPerShare, kMaxPassChunks / shares);
    return PassSplit{shares * pieces, shares, kGroupSize};
}

// Runs pass(chunk, begin, end) on every chunk of the split, each chunk's
// queued row values filled first on the same thread; the queue is empty
// afterwards.
template <typename Pass>
void runChunks(GaussianKernel& kernel, std::int64_t positions, const PassSplit& split, const Pass& pass) {
    const bool fills = kernel.queue.count > 0;
    const auto chunkPass = [&](std::int64_t chunk, std::int64_t begin, std::int64_t end) {
        if (fills) fillQueuedRange(kernel, begin, end);
        pass(chunk, begin, end);
    };
    if (split.chunks < 2) {
        chunkPass(0, 0, positions);
    } else {
        runSplit(*kernel.workers, split.chunks, 1, split.shares, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t chunk = first; chunk < last; ++chunk) {
                const PositionRange range = chunkRange(positions, chunk, split.chunks, split.block);
                chunkPass(chunk, range.begin, range.end);
            }
        });
    }
    if (fills) dropFilledQueue(kernel);
}

// pass(begin, end) on every chunk of [0, positions); on the calling thread
// alone, as one range, when the kernel has no workers or the set is small.
// pass must not throw: rows are fetched before.
template <typename Pass>
void forEachChunk(GaussianKernel& kernel, std::int64_t positions, const Pass& pass) {
    runChunks(kernel, positions, passSplit(kernel, positions),
              [&](std::int64_t, std::int64_t begin, std::int64_t end) { pass(begin, end); });
}

// The same for a pass with a result: the chunks' results are folded in
// position order, combine(earlier, later), so that a rule like "strictly
// better replaces" gives what one pass over all positions gives.
template <typename Result, typename Pass, typename Combine>
Result combineChunks(GaussianKernel& kernel, std::int64_t positions, const Pass& pass, const Combine& combine) {
    const PassSplit split = passSplit(kernel, positions);
    if (split.chunks < 2 && kernel.queue.count == 0) return pass(0, positions);
    Result results[kMaxPassChunks];
    runChunks(kernel, positions, split,
              [&](std::int64_t chunk, std::int64_t begin, std::int64_t end) { results[chunk] = pass(begin, end); });
    Result combined = results[0];
    for (std::int64_t chunk = 1; chunk < split.chunks; ++chunk) combined = combine(combined, results[chunk]);
    return combined;
}

}  // namespace smo
}  // namespace tandil
