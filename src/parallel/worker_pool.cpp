// The worker pool of one solve: post a split, run the first share, take over late pieces, wait for the rest.
#include "parallel/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel/thread_setting.hpp"
#include "shared/clocks.hpp"

namespace tandil {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCacheLineBytes = 64;

// The ticket holds the task number above the pieces per share and the
// share count, so that a worker reads them at once and never mixes one
// task's split with another's.
constexpr int kShareBits = 16;
constexpr std::uint64_t kShareMask = (std::uint64_t{1} << kShareBits) - 1;
constexpr int kPieceBits = 8;
constexpr std::uint64_t kPieceMask = (std::uint64_t{1} << kPieceBits) - 1;
constexpr int kTaskShift = kShareBits + kPieceBits;
static_assert(kPiecesPerShare <= static_cast<int>(kPieceMask), "piece counts fit their fields");
static_assert(kMaxReduceRanges <= static_cast<std::int64_t>(kPieceMask), "a reduction's pieces fit their field");

// A claim word holds the task number above the pieces taken from the
// front and from the back.
constexpr int kClaimTaskShift = 2 * kPieceBits;

// How long a worker watches for the next task before it sleeps: about the
// time between two splits of consecutive steps; an idle pool sleeps.
constexpr std::chrono::microseconds kWatchTime{100};

// A waiting thread's polls between offers of its core: while every thread
// has a CPU of its own an offer only delays the next poll; with more
// threads than CPUs a poller holds the core that a thread with work needs.
constexpr int kPollsBeforeYieldOwnCpu = 2048;
constexpr int kPollsBeforeYieldShared = 64;

// How long, in units of its own share's time, a thread waits for the others
// before it takes over their pieces: the usual spread between threads is
// far shorter than a thread asleep or off its CPU is late, and pieces taken
// sooner are pieces whose data sits in another core's cache.
constexpr double kStealGrace = 0.5;

// Polls of a waiting thread between reads of the clock, which costs about
// as much as a few dozen polls.
constexpr int kPollsPerClockRead = 32;

// Counts the forks of this process, in the child: a pool started under
// another count belongs to an ancestor, whose threads the child lacks.
std::atomic<std::uint64_t> forkCount{0};

void countFork() { forkCount.fetch_add(1, std::memory_order_relaxed); }

void watchForForks() {
    static const int registered = pthread_atfork(nullptr, nullptr, countFork);
    (void)registered;
}

// Which pieces of share k are taken, and for which task: the task number
// above the count taken from the front (by the share's own thread) and the
// count taken from the back (by others); and how many of the share's pieces
// have been done over all tasks so far. On a cache line of its own, since
// its share's thread writes both and others mostly read them.
struct alignas(kCacheLineBytes) ShareClaim {
    std::atomic<std::uint64_t> word{0};
    std::atomic<std::uint64_t> done{0};
};

// One task's split as the ticket gives it.
struct TicketSplit {
    std::uint64_t number;
    std::int64_t shares;
    int pieces;  // per share, each of at least one unit
};

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

struct WorkerStart {
    PoolThreads* pool;
    std::int64_t worker;
};

}  // namespace

// The calling thread posts a task, takes the first share itself and waits
// until every share's count of done pieces reaches what it has posted. A
// thread done with its own share that still sees the same task a while
// later takes pieces from the back of the others', so a share whose worker
// is late, asleep or off its CPU holds up no one for long. A worker that
// finds no new task for a short while sleeps on a condition variable; the
// short watch saves the wake-up between the splits of consecutive steps.
struct PoolThreads {
    // Polled by every waiting worker (with the flag beside it) and written
    // once per task: on a line of its own, so that the poster's writes to
    // the task and the lock do not each take it from the watchers again.
    alignas(kCacheLineBytes) std::atomic<std::uint64_t> ticket{0};
    std::atomic<bool> stopping{false};

    alignas(kCacheLineBytes) SplitTask task;  // written only while no worker is on a task

    alignas(kCacheLineBytes) std::mutex mutex;  // held from a sleeper's count to its wait, and by a wake-up
    std::condition_variable wake;
    std::atomic<std::int64_t> sleepers{0};

    alignas(kCacheLineBytes) std::vector<ShareClaim> claims;  // by share; share 0 is always the caller's
    std::vector<std::uint64_t> posted;  // by share: pieces posted so far, the caller's count
    int pollsBeforeYield = 0;
    std::uint64_t forkCountAtStart = 0;
    std::vector<WorkerStart> starts;
    std::vector<pthread_t> threads;
    std::vector<clockid_t> clocks;

    explicit PoolThreads(std::int64_t shares) : claims(static_cast<std::size_t>(shares)), posted(shares, 0) {}
};

namespace {

bool inForkedChild(const PoolThreads& running) {
    return forkCount.load(std::memory_order_relaxed) != running.forkCountAtStart;
}

std::uint64_t ticketOf(const TicketSplit& split) {
    return split.number << kTaskShift | static_cast<std::uint64_t>(split.pieces) << kShareBits |
           static_cast<std::uint64_t>(split.shares);
}

TicketSplit splitOf(std::uint64_t ticket) {
    return TicketSplit{ticket >> kTaskShift, static_cast<std::int64_t>(ticket & kShareMask),
                       static_cast<int>(ticket >> kShareBits & kPieceMask)};
}

std::int64_t unitCount(const Work& work) { return (work.items + work.unit - 1) / work.unit; }

// The items of piece `piece` of share `share`: share k of S covers the units
// k*U/S .. (k+1)*U/S of the U units, and piece p of the share's V units its
// units p*V/P .. (p+1)*V/P, so every split covers every item exactly once,
// whoever runs a piece.
Range pieceRange(const Work& work, const TicketSplit& split, std::int64_t share, int piece) {
    const std::int64_t units = unitCount(work);
    const std::int64_t first = units * share / split.shares;
    const std::int64_t count = units * (share + 1) / split.shares - first;
    const std::int64_t begin = first + count * piece / split.pieces;
    const std::int64_t end = first + count * (piece + 1) / split.pieces;
    return Range{std::min(begin * work.unit, work.items), std::min(end * work.unit, work.items)};
}

inline void pause() { __builtin_ia32_pause(); }

// Takes the next piece of share `share`, from the front for the share's own
// thread, from the back for any other, and returns its number; -1 once
// every piece is taken. Exactly one thread takes each piece, and a thread
// still on an earlier task takes none of this one's.
int claimPiece(PoolThreads& pool, const TicketSplit& split, std::int64_t share, bool own) {
    std::atomic<std::uint64_t>& claim = pool.claims[share].word;
    std::uint64_t seen = claim.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t claimed = seen >> kClaimTaskShift;
        if (claimed > split.number) return -1;
        std::uint64_t front = 0;
        std::uint64_t back = 0;
        if (claimed == split.number) {
            front = seen >> kPieceBits & kPieceMask;
            back = seen & kPieceMask;
        }
        if (front + back >= static_cast<std::uint64_t>(split.pieces)) return -1;
        if (own) {
            ++front;
        } else {
            ++back;
        }
        const std::uint64_t next = split.number << kClaimTaskShift | front << kPieceBits | back;
        if (claim.compare_exchange_weak(seen, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return own ? static_cast<int>(front) - 1 : split.pieces - static_cast<int>(back);
        }
    }
}

// Runs a piece the thread holds and counts it off on its share's line. The
// task is read only once a piece is held: until it is done the caller
// cannot post another.
void runPiece(PoolThreads& pool, const TicketSplit& split, std::int64_t share, int piece) {
    const SplitTask& task = pool.task;
    const Range range = pieceRange(task.work, split, share, piece);
    task.run(task.context, share * split.pieces + piece, range.begin, range.end);
    pool.claims[share].done.fetch_add(1, std::memory_order_release);
}

// Runs the pieces of share `share` that no one else has taken.
void runPieces(PoolThreads& pool, const TicketSplit& split, std::int64_t share, bool own) {
    for (int piece; (piece = claimPiece(pool, split, share, own)) >= 0;) runPiece(pool, split, share, piece);
}

// What no one has taken of the other shares than `share`, in turn from the next.
void runOthersPieces(PoolThreads& pool, const TicketSplit& split, std::int64_t share) {
    for (std::int64_t other = 1; other < split.shares; ++other) {
        runPieces(pool, split, (share + other) % split.shares, false);
    }
}

// The time after which a thread done with its own share, begun at `start`,
// takes over the others' pieces: kStealGrace times that share's time later.
Clock::time_point stealTime(Clock::time_point start) {
    const auto finish = Clock::now();
    return finish + std::chrono::duration_cast<Clock::duration>((finish - start) * kStealGrace);
}

// A worker's part of a task: its own share from the front, then, if the
// same task is still posted after the grace, what is left of the others',
// each from the back. Whether the task is done is the caller's business:
// a worker only watches the ticket, which no piece's completion writes, so
// the waiting threads' polls stay in their own caches, and the stop flag
// beside it, so that a pool ending after a long task need not wait out the
// grace of a task that is done.
void takePart(PoolThreads& pool, const TicketSplit& split, std::int64_t share) {
    const auto start = Clock::now();
    runPieces(pool, split, share, true);
    const auto until = stealTime(start);
    const std::uint64_t ticket = ticketOf(split);
    for (int poll = 0; pool.ticket.load(std::memory_order_relaxed) == ticket &&
                       !pool.stopping.load(std::memory_order_relaxed);
         ++poll) {
        if (poll % kPollsPerClockRead == 0 && Clock::now() > until) {
            runOthersPieces(pool, split, share);
            return;
        }
        pause();
    }
}

// The next ticket after `seen`, or `seen` when the pool stops.
std::uint64_t awaitTicket(PoolThreads& pool, std::uint64_t seen) {
    const auto until = Clock::now() + kWatchTime;
    for (;;) {
        for (int poll = 0; poll < pool.pollsBeforeYield; ++poll) {
            const std::uint64_t ticket = pool.ticket.load(std::memory_order_acquire);
            if (ticket != seen || pool.stopping.load(std::memory_order_acquire)) return ticket;
            pause();
        }
        if (Clock::now() > until) break;
        // A watching worker gives its core to any other thread that wants it.
        std::this_thread::yield();
    }
    // Counted before the last look at the ticket, both in the single order
    // of sequentially consistent operations: a poster either finds the
    // count or has its ticket seen here (see postTask).
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
    pool.wake.wait(lock, [&] {
        return pool.ticket.load(std::memory_order_seq_cst) != seen || pool.stopping.load();
    });
    pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return pool.ticket.load(std::memory_order_acquire);
}

// Worker `worker` (0-based) owns share worker + 1 of every task that has
// that many shares; a task with fewer leaves it idle.
void* workerLoop(void* argument) {
    const WorkerStart start = *static_cast<const WorkerStart*>(argument);
    PoolThreads& pool = *start.pool;
    std::uint64_t seen = 0;
    for (;;) {
        seen = awaitTicket(pool, seen);
        if (pool.stopping.load(std::memory_order_acquire)) return nullptr;
        const TicketSplit split = splitOf(seen);
        const std::int64_t share = start.worker + 1;
        if (share < split.shares) takePart(pool, split, share);
    }
}

// threads - 1 workers; fewer when the system refuses a thread: the work is
// the same, only slower.
std::unique_ptr<PoolThreads> startThreads(int threads) {
    watchForForks();
    auto pool = std::make_unique<PoolThreads>(threads);
    pool->forkCountAtStart = forkCount.load(std::memory_order_relaxed);
    pool->pollsBeforeYield = threads <= availableCpuCount() ? kPollsBeforeYieldOwnCpu : kPollsBeforeYieldShared;
    pool->starts.reserve(static_cast<std::size_t>(threads));
    for (std::int64_t worker = 0; worker + 1 < threads; ++worker) {
        pool->starts.push_back(WorkerStart{pool.get(), worker});
        pthread_t thread;
        if (pthread_create(&thread, nullptr, workerLoop, &pool->starts.back()) != 0) break;
        pool->threads.push_back(thread);
        clockid_t clock;
        if (pthread_getcpuclockid(thread, &clock) == 0) pool->clocks.push_back(clock);
    }
    return pool;
}

void wakeSleepers(PoolThreads& pool) {
    { std::lock_guard<std::mutex> lock(pool.mutex); }
    pool.wake.notify_all();
}

// Publishes the split's ticket, the caller's first piece already taken: no
// other thread can take it before the ticket, and so the caller's first
// locked instruction comes after that piece's work, by when the ticket's
// store has reached the watching workers. Sleepers the count shows are
// woken here.
void postTask(PoolThreads& pool, const TicketSplit& split) {
    const std::uint64_t firstPiece = split.number << kClaimTaskShift | std::uint64_t{1} << kPieceBits;
    pool.claims[0].word.store(firstPiece, std::memory_order_relaxed);
    pool.ticket.store(ticketOf(split), std::memory_order_release);
    if (pool.sleepers.load(std::memory_order_relaxed) > 0) wakeSleepers(pool);
}

// Wakes a worker that went to sleep while the ticket was posted: after the
// fence, either the count shows it or its last look at the ticket found the
// new one (the fence and the sleeper's count and look are sequentially
// consistent).
void wakeLateSleepers(PoolThreads& pool) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (pool.sleepers.load(std::memory_order_relaxed) > 0) wakeSleepers(pool);
}

// Waits until share `share` has done `posted` pieces, taking over the
// others' pieces once `until` has passed (once: what is left then is held
// by threads at work); `poll` counts the polls of the whole wait.
void awaitShare(PoolThreads& pool, const TicketSplit& split, std::int64_t share, std::uint64_t posted,
                Clock::time_point until, bool& stolen, int& poll) {
    for (; pool.claims[share].done.load(std::memory_order_acquire) < posted; ++poll) {
        if (!stolen && poll % kPollsPerClockRead == 0 && Clock::now() > until) {
            stolen = true;
            runOthersPieces(pool, split, 0);
            continue;
        }
        if (poll < pool.pollsBeforeYield) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

Split runAlone(const SplitTask& task) {
    if (task.work.items > 0) task.run(task.context, 0, 0, task.work.items);
    return Split{};
}

}  // namespace

WorkerPool::WorkerPool(int threadsAsked)
    : threads(static_cast<int>(std::clamp<std::int64_t>(threadsAsked, 1, kShareMask))) {}

WorkerPool::~WorkerPool() {
    if (running == nullptr) return;
    if (inForkedChild(*running)) {
        // The threads, and whoever held the lock or slept on the condition
        // variable, are the parent's: nothing here may be joined, locked
        // or destroyed. The child's copy of the memory is let go.
        static_cast<void>(running.release());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(running->mutex);
        running->stopping.store(true, std::memory_order_release);
    }
    running->wake.notify_all();
    for (pthread_t thread : running->threads) pthread_join(thread, nullptr);
}

Split splitFor(const WorkerPool* pool, const Work& work) {
    const std::int64_t threads = threadCount(pool);
    const std::int64_t units = work.items > 0 ? unitCount(work) : 0;
    if (threads < 2 || units < 2) return Split{};
    std::int64_t shares = std::min(threads, units);
    if (pool->leastShareCost > 0.0) {
        const double worthy = static_cast<double>(units) * work.unitCost / pool->leastShareCost;
        if (worthy < static_cast<double>(shares)) shares = static_cast<std::int64_t>(worthy);
    }
    if (shares < 2) return Split{};
    const std::int64_t pieces = work.takeOver ? std::min<std::int64_t>(kPiecesPerShare, units / shares) : 1;
    return Split{shares, static_cast<int>(pieces)};
}

Split runSplit(WorkerPool& pool, const SplitTask& task) {
    if (task.split.shares < 2) return runAlone(task);
    if (pool.running == nullptr) pool.running = startThreads(pool.threads);
    PoolThreads& running = *pool.running;
    if (inForkedChild(running)) return runAlone(task);
    const std::int64_t shares = std::min(task.split.shares, static_cast<std::int64_t>(running.threads.size()) + 1);
    if (shares < 2) return runAlone(task);
    const TicketSplit split{splitOf(running.ticket.load(std::memory_order_relaxed)).number + 1, shares,
                            task.split.pieces};
    running.task = task;
    for (std::int64_t share = 0; share < shares; ++share) running.posted[share] += split.pieces;
    postTask(running, split);
    const auto start = Clock::now();
    runPiece(running, split, 0, 0);
    runPieces(running, split, 0, true);
    const auto until = stealTime(start);
    wakeLateSleepers(running);
    bool stolen = false;
    int poll = 0;
    for (std::int64_t share = 0; share < shares; ++share) {
        awaitShare(running, split, share, running.posted[share], until, stolen, poll);
    }
    return Split{shares, split.pieces};
}

double workerCpuSeconds(const WorkerPool* pool) {
    if (pool == nullptr || pool->running == nullptr || inForkedChild(*pool->running)) return 0.0;
    double seconds = 0.0;
    for (clockid_t clock : pool->running->clocks) seconds += clockSeconds(clock);
    return seconds;
}

}  // namespace tandil
