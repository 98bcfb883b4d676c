// The parallel loops: one loop over a range of work, and one reduction whose partial results combine in item order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "parallel/worker_pool.hpp"

namespace tandil {

// The most ranges parallelForRanges gives its body for this work.
inline std::int64_t rangeCount(const WorkerPool* pool, const Work& work) {
    const Split split = splitFor(pool, work);
    return split.shares * split.pieces;
}

// body(range, begin, end) over disjoint ranges that cover [0, work.items),
// split over the pool as far as the split rule finds it pays (a null pool,
// or work too small: one range on the calling thread), `range` numbering
// them in item order below rangeCount(pool, work), so that a body can use
// scratch of its own per range. body must not throw.
template <typename Body>
void parallelForRanges(WorkerPool* pool, const Work& work, const Body& body) {
    const Split split = splitFor(pool, work);
    if (split.shares < 2) {
        if (work.items > 0) body(std::int64_t{0}, std::int64_t{0}, work.items);
        return;
    }
    SplitTask task;
    task.run = [](const void* context, std::int64_t range, std::int64_t begin, std::int64_t end) {
        (*static_cast<const Body*>(context))(range, begin, end);
    };
    task.context = &body;
    task.work = work;
    task.split = split;
    runSplit(*pool, task);
}

// body(begin, end) over the ranges of parallelForRanges.
template <typename Body>
void parallelFor(WorkerPool* pool, const Work& work, const Body& body) {
    parallelForRanges(pool, work, [&](std::int64_t, std::int64_t begin, std::int64_t end) { body(begin, end); });
}

// pass(begin, end) over the ranges of a split of the work, its results
// folded in item order by combine(earlier, later): a rule such as "only a
// strictly better value replaces" then gives what one pass over all items
// gives, whatever the split. Unsplit, pass(0, items) alone, also for no
// items. pass must not throw.
template <typename Result, typename Pass, typename Combine>
Result parallelReduce(WorkerPool* pool, const Work& work, const Pass& pass, const Combine& combine) {
    Split split = splitFor(pool, work);
    if (split.shares < 2) return pass(std::int64_t{0}, work.items);
    split.shares = std::min(split.shares, kMaxReduceRanges);
    split.pieces = static_cast<int>(std::min<std::int64_t>(split.pieces, kMaxReduceRanges / split.shares));
    struct Context {
        const Pass& pass;
        Result* results;
    };
    Result results[kMaxReduceRanges];
    const Context context{pass, results};
    SplitTask task;
    task.run = [](const void* raw, std::int64_t range, std::int64_t begin, std::int64_t end) {
        const Context& c = *static_cast<const Context*>(raw);
        c.results[range] = c.pass(begin, end);
    };
    task.context = &context;
    task.work = work;
    task.split = split;
    const Split ran = runSplit(*pool, task);
    Result combined = results[0];
    for (std::int64_t range = 1; range < ran.shares * ran.pieces; ++range) combined = combine(combined, results[range]);
    return combined;
}

}  // namespace tandil
