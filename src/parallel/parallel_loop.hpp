// The parallel loops: one loop over a range of work, and one reduction whose partial results combine in item order.
#pragma once

#include <algorithm>
#include <atomic>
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

// body(range, begin, end) over [0, work.items) a unit at a time, each unit
// going to whichever of the split's threads asks next, `range` (below
// rangeCount(pool, work)) numbering the thread's share, so that a body can
// keep scratch of its own per thread. For long work whose units cost the same
// on any core and keep nothing in a thread's cache: threads that run at
// unequal speeds still finish together, where fixed shares would wait for
// the slowest. Unsplit, the calling thread runs every unit in order. body
// must not throw.
template <typename Body>
void parallelForClaimed(WorkerPool* pool, Work work, const Body& body) {
    work.takeOver = false;
    const std::int64_t units = work.items > 0 ? (work.items + work.unit - 1) / work.unit : 0;
    std::atomic<std::int64_t> nextUnit{0};
    parallelForRanges(pool, work, [&](std::int64_t range, std::int64_t, std::int64_t) {
        for (std::int64_t unit = nextUnit.fetch_add(1, std::memory_order_relaxed); unit < units;
             unit = nextUnit.fetch_add(1, std::memory_order_relaxed)) {
            body(range, unit * work.unit, std::min(work.items, (unit + 1) * work.unit));
        }
    });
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
