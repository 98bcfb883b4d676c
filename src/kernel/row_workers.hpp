// RowWorkers: threads that live for one solve and compute slices of kernel rows for the calling thread.
#pragma once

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
};

// The calling thread hands out a task, takes the first share itself and
// waits until every worker is done with its share. Idle workers sleep on a
// condition variable. While the workers exist their CPU clocks count towards
// the creating thread's threadCpuSeconds.
struct RowWorkers {
    std::vector<std::thread> threads;
    std::vector<clockid_t> clocks;
    const std::vector<clockid_t>* outerClocks = nullptr;  // the creator's clocks before these

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    SlotTask task;
    std::uint64_t round = 0;  // counts the tasks handed out
    std::int64_t shares = 0;  // of the current task, the caller's included
    std::int64_t busy = 0;    // workers still on the current task
    bool stopping = false;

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

// Runs the task in contiguous shares, one per thread at most, and returns
// when all are done. Share k covers whole units k*U/T .. (k+1)*U/T of the
// U units, so every split covers every slot exactly once.
void runSplit(RowWorkers& workers, const SlotTask& task);

// runSplit for any callable f(begin, end).
template <typename Function>
void runSplit(RowWorkers& workers, std::int64_t slots, std::int64_t unit, const Function& function) {
    SlotTask task;
    task.run = [](const void* context, std::int64_t begin, std::int64_t end) {
        (*static_cast<const Function*>(context))(begin, end);
    };
    task.context = &function;
    task.slots = slots;
    task.unit = unit;
    runSplit(workers, task);
}

}  // namespace tandil
