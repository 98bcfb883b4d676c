// RowWorkers: threads that live for one solve and compute slices of kernel rows for the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tandil {

// One piece of work split over slots [0, slots): run(context, begin, end)
// for disjoint ranges that cover it, each a whole number of `unit` slots
// except where the end of the range falls. run must not throw.
struct SlotTask {
    void (*run)(const void* context, std::int64_t begin, std::int64_t end) = nullptr;
    const void* context = nullptr;
    std::int64_t slots = 0;
    std::int64_t unit = 1;
    std::int64_t maxShares = 1;  // at most this many shares, so that each is worth its hand-over
};

// Each share is cut into this many pieces (fewer where it has fewer
// units), so that a thread done with its own share can take over the rest
// of one whose thread stalled. Halves: measured against whole shares, two
// pieces cost nothing on 8 pinned threads and made 15 threads on 15 CPUs
// up to 20% faster, with far shorter worst runs; four cost 4 to 9% on 8
// pinned threads, and so did cutting the linear passes into pieces.
constexpr int kPiecesPerShare = 2;

constexpr std::size_t kCacheLineBytes = 64;

// Which pieces of share k are taken, and for which task: the task number
// above the count taken from the front (by the share's own thread) and the
// count taken from the back (by others); and how many of the share's pieces
// have been done over all tasks so far. On a cache line of its own, since
// its share's thread writes both and others mostly read them.
struct alignas(kCacheLineBytes) ShareClaim {
    std::atomic<std::uint64_t> word{0};
    std::atomic<std::uint64_t> done{0};
};

// The calling thread posts a task, takes the first share itself and waits
// until every share's count of done pieces reaches what it has posted. A
// thread done with its own share that still sees the same task a while
// later takes pieces from the back of the others', so a share whose worker
// is late, asleep or off its CPU holds up no one for long. A
// worker that finds no new task for a short while sleeps on a condition
// variable; the short watch saves the wake-up between the rows of
// consecutive steps. While the workers exist their CPU clocks count
// towards the creating thread's threadCpuSeconds.
struct RowWorkers {
    // Polled by every waiting worker (with the flag beside it) and written
    // once per task: on a line of its own, so that the poster's writes to
    // the task and the lock do not each take it from the watchers again.
    alignas(kCacheLineBytes) std::atomic<std::uint64_t> ticket{0};  // task number and split, see row_workers.cpp
    std::atomic<bool> stopping{false};

    alignas(kCacheLineBytes) SlotTask task;  // written only while no worker is on a task

    alignas(kCacheLineBytes) std::mutex mutex;  // held from a sleeper's count to its wait, and by a wake-up
    std::condition_variable wake;
    std::atomic<std::int64_t> sleepers{0};

    alignas(kCacheLineBytes) std::unique_ptr<ShareClaim[]> claims;  // by share; share 0 is always the caller's
    std::unique_ptr<std::uint64_t[]> posted;  // by share: pieces posted so far, the caller's count
    int pollsBeforeYield = 0;           // a waiting thread's polls between offers of its core
    std::vector<std::thread> threads;
    std::vector<clockid_t> clocks;
    const std::vector<clockid_t>* outerClocks = nullptr;  // the creator's clocks before these

    RowWorkers() = default;
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;
    ~RowWorkers();
};

// Starts threads - 1 workers (none for 1 or fewer). Starts fewer when the
// system refuses a thread: the work is the same, only slower.
std::unique_ptr<RowWorkers> startRowWorkers(int threads);

// Threads that take a share, the caller's included.
inline std::int64_t threadCount(const RowWorkers& workers) {
    return static_cast<std::int64_t>(workers.threads.size()) + 1;
}

// Runs the task in contiguous shares, one per thread at most (and at most
// task.maxShares), and returns when all are done. Share k of T covers the
// whole units k*U/T .. (k+1)*U/T of the U units, and piece p of the share's
// V units covers its units p*V/P .. (p+1)*V/P, so every split covers every
// slot exactly once, whoever runs a piece.
void runSplit(RowWorkers& workers, const SlotTask& task);

// runSplit for any callable f(begin, end).
template <typename Function>
void runSplit(RowWorkers& workers, std::int64_t slots, std::int64_t unit, std::int64_t maxShares,
              const Function& function) {
    SlotTask task;
    task.run = [](const void* context, std::int64_t begin, std::int64_t end) {
        (*static_cast<const Function*>(context))(begin, end);
    };
    task.context = &function;
    task.slots = slots;
    task.unit = unit;
    task.maxShares = maxShares;
    runSplit(workers, task);
}

}  // namespace tandil
