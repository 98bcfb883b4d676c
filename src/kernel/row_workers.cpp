// The worker pool of one solve: post a split task, run the first share, wait for the rest.
#include "kernel/row_workers.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "shared/cpu_clock.hpp"
#include "shared/thread_setting.hpp"

namespace tandil {
namespace {

using Clock = std::chrono::steady_clock;

// The ticket holds the task number above the pieces per share and the
// share count, so that a worker reads them at once and never mixes one
// task's split with another's.
constexpr int kShareBits = 16;
constexpr std::uint64_t kShareMask = (std::uint64_t{1} << kShareBits) - 1;
constexpr int kPieceBits = 8;
constexpr std::uint64_t kPieceMask = (std::uint64_t{1} << kPieceBits) - 1;
constexpr int kTaskShift = kShareBits + kPieceBits;
static_assert(kPiecesPerShare <= static_cast<int>(kPieceMask), "piece counts fit their fields");

// How long a worker watches for the next task before it sleeps: about the
// time between two rows when rows come at every step; an idle pool sleeps.
constexpr std::chrono::microseconds kWatchTime{100};
// How often a waiting thread polls between offers of its core. A poll
// (one pause) takes about 25 ns and an offer (sched_yield) about 0.9 us on
// the 8-core machine this was measured on. While every thread has a CPU of
// its own an offer only delays the next poll, and polling longer made
// regression solves on 6 threads 3 to 4% faster; with more threads than
// CPUs a poller holds the core a thread with work needs, and the long polls
// made the threaded tests on 2 CPUs six times slower.
constexpr int kPollsBeforeYieldOwnCpu = 2048;
constexpr int kPollsBeforeYieldShared = 64;

// How long, in units of its own share's time, a thread waits for the others
// before it takes over their pieces.
constexpr double kStealGrace = 0.5;

// Polls of a waiting thread between reads of the clock: a read costs
// about as much as a few dozen polls.
constexpr int kPollsPerClockRead = 32;

// A claim word holds the task number above the pieces taken from the
// front and from the back.
constexpr int kClaimTaskShift = 2 * kPieceBits;

// One task's split as the ticket gives it.
struct Split {
    std::uint64_t number;
    std::int64_t shares;
    int pieces;  // per share, each of at least one unit
};

std::uint64_t ticketOf(const Split& split) {
    return split.number << kTaskShift | static_cast<std::uint64_t>(split.pieces) << kShareBits |
           static_cast<std::uint64_t>(split.shares);
}

Split splitOf(std::uint64_t ticket) {
    return Split{ticket >> kTaskShift, static_cast<std::int64_t>(ticket & kShareMask),
                 static_cast<int>(ticket >> kShareBits & kPieceMask)};
}

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

std::int64_t unitCount(const SlotTask& task) { return (task.slots + task.unit - 1) / task.unit; }

// The slots of piece `piece` of share `share`.
Range pieceRange(const SlotTask& task, const Split& split, std::int64_t share, int piece) {
    const std::int64_t units = unitCount(task);
    const std::int64_t first = units * share / split.shares;
    const std::int64_t count = units * (share + 1) / split.shares - first;
    const std::int64_t begin = first + count * piece / split.pieces;
    const std::int64_t end = first + count * (piece + 1) / split.pieces;
    return Range{std::min(begin * task.unit, task.slots), std::min(end * task.unit, task.slots)};
}

inline void pause() { __builtin_ia32_pause(); }

// Takes the next piece of share `share`, from the front for the share's own
// thread, from the back for any other, and returns its number; -1 once
// every piece is taken. Exactly one thread takes each piece, and a thread
// still on an earlier task takes none of this one's.
int claimPiece(RowWorkers& workers, const Split& split, std::int64_t share, bool own) {
    std::atomic<std::uint64_t>& claim = workers.claims[share].word;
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
void runPiece(RowWorkers& workers, const Split& split, std::int64_t share, int piece) {
    const SlotTask& task = workers.task;
    const Range range = pieceRange(task, split, share, piece);
    task.run(task.context, range.begin, range.end);
    workers.claims[share].done.fetch_add(1, std::memory_order_release);
}

// Runs the pieces of share `share` that no one else has taken.
void runPieces(RowWorkers& workers, const Split& split, std::int64_t share, bool own) {
    for (int piece; (piece = claimPiece(workers, split, share, own)) >= 0;) runPiece(workers, split, share, piece);
}

// What no one has taken of the other shares than `share`, in turn from the next.
void runOthersPieces(RowWorkers& workers, const Split& split, std::int64_t share) {
    for (std::int64_t other = 1; other < split.shares; ++other) {
        runPieces(workers, split, (share + other) % split.shares, false);
    }
}

// The time after which a thread done with its own share, begun at `start`,
// takes over the others' pieces: a grace of kStealGrace times that share's
// time. Without the grace, the usual spread of a few microseconds between
// threads made them take pieces whose data sat in another core's cache,
// and the steps got slower; a thread asleep or off its CPU is late by far
// more.
Clock::time_point stealTime(Clock::time_point start) {
    const auto finish = Clock::now();
    return finish + std::chrono::duration_cast<Clock::duration>((finish - start) * kStealGrace);
}

// A worker's part of a task: its own share from the front, then, if the
// same task is still posted after the grace, what is left of the others',
// each from the back. Whether the task is done is the caller's business:
// a worker only watches the ticket, which no piece's completion writes, so
// the waiting threads' polls stay in their own caches.
void takePart(RowWorkers& workers, const Split& split, std::int64_t share) {
    const auto start = Clock::now();
    runPieces(workers, split, share, true);
    const auto until = stealTime(start);
    const std::uint64_t ticket = ticketOf(split);
    for (int poll = 0; workers.ticket.load(std::memory_order_relaxed) == ticket; ++poll) {
        if (poll % kPollsPerClockRead == 0 && Clock::now() > until) {
            runOthersPieces(workers, split, share);
            return;
        }
        pause();
    }
}

// The next ticket after `seen`, or `seen` when the pool stops.
std::uint64_t awaitTicket(RowWorkers& workers, std::uint64_t seen) {
    const auto until = Clock::now() + kWatchTime;
    for (;;) {
        for (int poll = 0; poll < workers.pollsBeforeYield; ++poll) {
            const std::uint64_t ticket = workers.ticket.load(std::memory_order_acquire);
            if (ticket != seen || workers.stopping.load(std::memory_order_acquire)) return ticket;
            pause();
        }
        if (Clock::now() > until) break;
        // A watching worker gives its core to any other thread that wants it.
        std::this_thread::yield();
    }
    // Counted before the last look at the ticket, both in the single order
    // of sequentially consistent operations: a poster either finds the
    // count or has its ticket seen here (see postTask).
    std::unique_lock<std::mutex> lock(workers.mutex);
    workers.sleepers.fetch_add(1, std::memory_order_seq_cst);
    workers.wake.wait(lock, [&] {
        return workers.ticket.load(std::memory_order_seq_cst) != seen || workers.stopping.load();
    });
    workers.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return workers.ticket.load(std::memory_order_acquire);
}

// Worker `worker` (0-based) owns share worker + 1 of every task that has
// that many shares; a task with fewer leaves it idle.
void workerLoop(RowWorkers& workers, std::int64_t worker) {
    std::uint64_t seen = 0;
    for (;;) {
        seen = awaitTicket(workers, seen);
        if (workers.stopping.load(std::memory_order_acquire)) return;
        const Split split = splitOf(seen);
        const std::int64_t share = worker + 1;
        if (share < split.shares) takePart(workers, split, share);
    }
}

}  // namespace

RowWorkers::~RowWorkers() {
    tWorkerClocks = outerClocks;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping.store(true, std::memory_order_release);
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

std::unique_ptr<RowWorkers> startRowWorkers(int threads) {
    auto workers = std::make_unique<RowWorkers>();
    const std::int64_t wanted = std::min<std::int64_t>(threads, kShareMask);
    workers->pollsBeforeYield = wanted <= availableCpuCount() ? kPollsBeforeYieldOwnCpu : kPollsBeforeYieldShared;
    const auto shares = static_cast<std::size_t>(std::max<std::int64_t>(wanted, 1));
    workers->claims = std::make_unique<ShareClaim[]>(shares);
    workers->posted = std::make_unique<std::uint64_t[]>(shares);
    for (std::int64_t worker = 0; worker + 1 < wanted; ++worker) {
        try {
            workers->threads.emplace_back(workerLoop, std::ref(*workers), worker);
        } catch (const std::system_error&) {
            break;
        }
        clockid_t clock;
        if (pthread_getcpuclockid(workers->threads.back().native_handle(), &clock) == 0) {
            workers->clocks.push_back(clock);
        }
    }
    workers->outerClocks = tWorkerClocks;
    tWorkerClocks = &workers->clocks;
    return workers;
}

void wakeSleepers(RowWorkers& workers) {
    { std::lock_guard<std::mutex> lock(workers.mutex); }
    workers.wake.notify_all();
}

// Publishes the split's ticket, the caller's first piece already taken:
// no other thread can take it before the ticket, and so the caller's first
// locked instruction comes after that piece's work, by when the ticket's
// store has reached the watching workers. (At 15 threads the locked
// instructions right after the store, the lock it was made under then,
// took 1 to 2 us.) Sleepers that the count shows are woken here.
void postTask(RowWorkers& workers, const Split& split) {
    const std::uint64_t firstPiece = split.number << kClaimTaskShift | std::uint64_t{1} << kPieceBits;
    workers.claims[0].word.store(firstPiece, std::memory_order_relaxed);
    workers.ticket.store(ticketOf(split), std::memory_order_release);
    if (workers.sleepers.load(std::memory_order_relaxed) > 0) wakeSleepers(workers);
}

// Wakes a worker that went to sleep while the ticket was posted: after the
// fence, either the count shows it or its last look at the ticket found the
// new one (the fence and the sleeper's count and look are sequentially
// consistent).
void wakeLateSleepers(RowWorkers& workers) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (workers.sleepers.load(std::memory_order_relaxed) > 0) wakeSleepers(workers);
}

// Waits until share `share` has done `posted` pieces, taking over the
// others' pieces once `until` has passed (once: what is left then is held
// by threads at work); `poll` counts the polls of the whole wait.
void awaitShare(RowWorkers& workers, const Split& split, std::int64_t share, std::uint64_t posted,
                Clock::time_point until, bool& stolen, int& poll) {
    for (; workers.claims[share].done.load(std::memory_order_acquire) < posted; ++poll) {
        if (!stolen && poll % kPollsPerClockRead == 0 && Clock::now() > until) {
            stolen = true;
            runOthersPieces(workers, split, 0);
            continue;
        }
        if (poll < workers.pollsBeforeYield) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void runSplit(RowWorkers& workers, const SlotTask& task) {
    const std::int64_t shares = std::min({threadCount(workers), unitCount(task), task.maxShares});
    if (shares <= 1) {
        if (task.slots > 0) task.run(task.context, 0, task.slots);
        return;
    }
    const std::int64_t unitsPerShare = unitCount(task) / shares;
    const Split split{splitOf(workers.ticket.load(std::memory_order_relaxed)).number + 1, shares,
                      static_cast<int>(std::min<std::int64_t>(kPiecesPerShare, unitsPerShare))};
    workers.task = task;
    for (std::int64_t share = 0; share < shares; ++share) workers.posted[share] += split.pieces;
    postTask(workers, split);
    const auto start = Clock::now();
    runPiece(workers, split, 0, 0);
    runPieces(workers, split, 0, true);
    const auto until = stealTime(start);
    wakeLateSleepers(workers);
    bool stolen = false;
    int poll = 0;
    for (std::int64_t share = 0; share < shares; ++share) {
        awaitShare(workers, split, share, workers.posted[share], until, stolen, poll);
    }
}

}  // namespace tandil
