// WorkerPool: the threads of one solve, started at its first split, and the rule that decides whether work is split.
#pragma once

#include <cstdint>
#include <memory>

namespace tandil {

// ---- The split rule: the one place that decides how far work is split.
//
// Work is measured in feature products, the cost of one multiply and one
// add of the distance pass; each caller states what a unit of its work
// costs in them. A share of work given to another thread must be worth its
// hand-over, a few microseconds; and each share is cut into pieces, so that
// a thread done with its own share can take over the rest of one whose
// thread is late, asleep or off its CPU (except where the work's data stays
// with its thread from one call to the next, see Work::takeOver).

// The least work of a share: below it the hand-over costs more than the share saves.
constexpr double kLeastShareCost = 1 << 14;

// Pieces a share is cut into where others may take them over: halves.
constexpr int kPiecesPerShare = 2;

// A split with results has at most this many ranges: the partial results
// wait on the calling thread's stack until they are combined.
constexpr std::int64_t kMaxReduceRanges = 64;

// Work over items [0, items), in units of `unit` items: every range a body
// is given starts on a whole unit and ends on one, or at `items`.
struct Work {
    std::int64_t items = 0;
    std::int64_t unit = 1;
    double unitCost = 0.0;  // in feature products
    // Others may run the pieces of a late thread's share. A pass whose data
    // stays in its thread's cache from one step to the next is not cut into
    // pieces: a piece taken over brings that data to another core.
    bool takeOver = true;
};

// How one piece of work is split: shares run by different threads, each
// cut into pieces; 1 share: the calling thread runs it all as one range.
struct Split {
    std::int64_t shares = 1;
    int pieces = 1;
};

struct PoolThreads;  // the started threads and their hand-over, private to worker_pool.cpp

// Made by the solve from the thread count its caller asked for; no thread
// starts until a piece of work is split, so a call that never splits starts
// none. The pool is used by the thread that made it, and the workers end
// with it. A process forked while the pool exists never touches the
// parent's threads: the child runs all further work on its own thread.
struct WorkerPool {
    explicit WorkerPool(int threads = 1);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads;                           // the calling thread included, at least 1
    double leastShareCost = kLeastShareCost;  // 0: split any work as far as the threads go
    std::unique_ptr<PoolThreads> running;  // null until the first split
};

// Threads a split may use, the caller's included: 1 for a null pool.
inline std::int64_t threadCount(const WorkerPool* pool) { return pool == nullptr ? 1 : pool->threads; }

// The rule: shares = min(threads, units, units * unitCost / least share
// cost), at least 1; pieces per share = min(kPiecesPerShare, units per
// share) where pieces may be taken over, else 1.
Split splitFor(const WorkerPool* pool, const Work& work);

// One split piece of work: run(context, range, begin, end) for disjoint
// ranges that cover [0, items), range = share * pieces + piece numbering
// them in item order. run must not throw.
struct SplitTask {
    void (*run)(const void* context, std::int64_t range, std::int64_t begin, std::int64_t end) = nullptr;
    const void* context = nullptr;
    Work work;
    Split split;
};

// Runs the task and returns when every range is done; returns the split
// that ran (fewer shares when fewer threads could be started or the process
// is a fork's child; one share runs on the calling thread alone).
Split runSplit(WorkerPool& pool, const SplitTask& task);

// CPU seconds the pool's threads have used so far (not the calling thread's).
double workerCpuSeconds(const WorkerPool* pool);

}  // namespace tandil
