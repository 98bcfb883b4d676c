// The worker pool of one solve: hand out a split task, run the first share, wait for the rest.
#include "kernel/row_workers.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "shared/cpu_clock.hpp"

namespace tandil {
namespace {

struct Share {
    std::int64_t begin;
    std::int64_t end;
};

Share shareOf(const SlotTask& task, std::int64_t share, std::int64_t shares) {
    const std::int64_t units = (task.slots + task.unit - 1) / task.unit;
    const std::int64_t first = units * share / shares;
    const std::int64_t last = units * (share + 1) / shares;
    return Share{std::min(first * task.unit, task.slots), std::min(last * task.unit, task.slots)};
}

void runShare(const SlotTask& task, std::int64_t share, std::int64_t shares) {
    const Share range = shareOf(task, share, shares);
    if (range.begin < range.end) task.run(task.context, range.begin, range.end);
}

// Worker `worker` (0-based) takes share worker + 1 of every task that has
// that many shares.
void workerLoop(RowWorkers& workers, std::int64_t worker) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(workers.mutex);
    for (;;) {
        workers.wake.wait(lock, [&] { return workers.stopping || workers.round != seen; });
        if (workers.stopping) return;
        seen = workers.round;
        const std::int64_t share = worker + 1;
        if (share >= workers.shares) continue;
        const SlotTask task = workers.task;
        const std::int64_t shares = workers.shares;
        lock.unlock();
        runShare(task, share, shares);
        lock.lock();
        if (--workers.busy == 0) workers.done.notify_one();
    }
}

}  // namespace

RowWorkers::~RowWorkers() {
    tWorkerClocks = outerClocks;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

std::unique_ptr<RowWorkers> startRowWorkers(int threads) {
    auto workers = std::make_unique<RowWorkers>();
    for (std::int64_t worker = 0; worker + 1 < threads; ++worker) {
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
    const std::int64_t units = (task.slots + task.unit - 1) / task.unit;
    const std::int64_t shares = std::min(threadCount(workers), units);
    if (shares <= 1) {
        if (task.slots > 0) task.run(task.context, 0, task.slots);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        workers.task = task;
        workers.shares = shares;
        workers.busy = shares - 1;
        ++workers.round;
    }
    workers.wake.notify_all();
    runShare(task, 0, shares);
    std::unique_lock<std::mutex> lock(workers.mutex);
    workers.done.wait(lock, [&] { return workers.busy == 0; });
}

}  // namespace tandil
