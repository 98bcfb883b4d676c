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

// The ticket holds the task number above the share count, so that a worker
// reads both at once and never mixes one task's count with another's.
constexpr int kShareBits = 16;
constexpr std::uint64_t kShareMask = (std::uint64_t{1} << kShareBits) - 1;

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

struct Share {
    std::int64_t begin;
    std::int64_t end;
};

std::int64_t unitCount(const SlotTask& task) { return (task.slots + task.unit - 1) / task.unit; }

void runShare(const SlotTask& task, std::int64_t share, std::int64_t shares) {
    const std::int64_t units = unitCount(task);
    const Share range{std::min(units * share / shares * task.unit, task.slots),
                      std::min(units * (share + 1) / shares * task.unit, task.slots)};
    if (range.begin < range.end) task.run(task.context, range.begin, range.end);
}

inline void pause() { __builtin_ia32_pause(); }

std::uint64_t taskNumber(std::uint64_t ticket) { return ticket >> kShareBits; }

// Takes share `share` of task `task` unless it is taken already: exactly
// one thread runs each share, and a worker that comes too late to its share
// leaves it alone.
bool claimShare(RowWorkers& workers, std::int64_t share, std::uint64_t task) {
    std::atomic<std::uint64_t>& claim = workers.claims[share].task;
    std::uint64_t last = claim.load(std::memory_order_relaxed);
    return last < task && claim.compare_exchange_strong(last, task, std::memory_order_acq_rel);
}

void runClaimedShare(RowWorkers& workers, const SlotTask& task, std::int64_t share, std::int64_t shares) {
    runShare(task, share, shares);
    workers.busy.fetch_sub(1, std::memory_order_acq_rel);
}

// The next ticket after `seen`, or `seen` when the pool stops.
std::uint64_t awaitTicket(RowWorkers& workers, std::uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (;;) {
        for (int poll = 0; poll < workers.pollsBeforeYield; ++poll) {
            const std::uint64_t ticket = workers.ticket.load(std::memory_order_acquire);
            if (ticket != seen || workers.stopping.load(std::memory_order_acquire)) return ticket;
            pause();
        }
        if (std::chrono::steady_clock::now() > until) break;
        // A watching worker gives its core to any other thread that wants it.
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(workers.mutex);
    ++workers.sleepers;
    workers.wake.wait(lock, [&] {
        return workers.ticket.load(std::memory_order_acquire) != seen || workers.stopping.load();
    });
    --workers.sleepers;
    return workers.ticket.load(std::memory_order_acquire);
}

// Worker `worker` (0-based) takes share worker + 1 of every task that has
// that many shares.
void workerLoop(RowWorkers& workers, std::int64_t worker) {
    std::uint64_t seen = 0;
    for (;;) {
        seen = awaitTicket(workers, seen);
        if (workers.stopping.load(std::memory_order_acquire)) return;
        const std::int64_t shares = static_cast<std::int64_t>(seen & kShareMask);
        const std::int64_t share = worker + 1;
        if (share >= shares || !claimShare(workers, share, taskNumber(seen))) continue;
        runClaimedShare(workers, workers.task, share, shares);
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
    workers->claims = std::make_unique<ShareClaim[]>(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 1)));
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

void runSplit(RowWorkers& workers, const SlotTask& task) {
    const std::int64_t shares = std::min({threadCount(workers), unitCount(task), task.maxShares});
    if (shares <= 1) {
        if (task.slots > 0) task.run(task.context, 0, task.slots);
        return;
    }
    workers.task = task;
    workers.busy.store(shares - 1, std::memory_order_relaxed);
    const std::uint64_t number = taskNumber(workers.ticket.load(std::memory_order_relaxed)) + 1;
    bool anyAsleep;
    {
        // Under the lock, so that a worker deciding to sleep either sees
        // the new ticket or is counted and woken.
        std::lock_guard<std::mutex> lock(workers.mutex);
        workers.ticket.store(number << kShareBits | static_cast<std::uint64_t>(shares), std::memory_order_release);
        anyAsleep = workers.sleepers > 0;
    }
    if (anyAsleep) workers.wake.notify_all();
    runShare(task, 0, shares);
    // A share whose worker has not even started it while the caller ran a
    // whole share is late: its worker is asleep or off its CPU, which on a
    // busy host can take milliseconds. The caller runs it instead; each
    // share keeps its range, so the results are the same whoever runs it.
    if (workers.busy.load(std::memory_order_acquire) != 0) {
        for (std::int64_t share = 1; share < shares; ++share) {
            if (claimShare(workers, share, number)) runClaimedShare(workers, task, share, shares);
        }
    }
    for (int poll = 0; workers.busy.load(std::memory_order_acquire) != 0; ++poll) {
        if (poll < workers.pollsBeforeYield) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace tandil
