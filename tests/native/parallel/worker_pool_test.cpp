// The worker pool: every split covers each item once, late shares are taken over, threads start only when work is split, forks, CPU time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "parallel/parallel_loop.hpp"
#include "parallel/worker_pool.hpp"
#include "shared/clocks.hpp"

namespace tandil {
namespace {

std::int64_t listedTasks() {
    std::int64_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// A joined thread can stay listed for a moment after its join returns, so
// the count is read until it has held still for a while (bounded, so a
// thread that really lingers still fails the test).
std::int64_t taskCount() {
    constexpr int kSteadyReads = 20;
    constexpr int kMostReads = 2000;
    const auto pause = std::chrono::milliseconds(1);
    std::int64_t count = listedTasks();
    for (int read = 0, steady = 0; read < kMostReads && steady < kSteadyReads; ++read) {
        std::this_thread::sleep_for(pause);
        const std::int64_t next = listedTasks();
        steady = next == count ? steady + 1 : 0;
        count = next;
    }
    return count;
}

// Work that the rule splits as far as the threads and units go.
Work splitAll(std::int64_t items, std::int64_t unit, bool takeOver = true) {
    return Work{items, unit, kLeastShareCost, takeOver};
}

// The task count once a pool has come and gone: a thread sanitizer starts a
// thread of its own with the first thread created, and after that the count
// is ours alone.
std::int64_t settledTaskCount() {
    {
        WorkerPool warm(2);
        parallelFor(&warm, splitAll(2, 1), [](std::int64_t, std::int64_t) {});
    }
    return taskCount();
}

struct SplitCase {
    std::int64_t items;
    std::int64_t unit;
    int threads;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << c.items << " items in units of " << c.unit << " over " << c.threads << " threads";
}

class WorkerPoolSplit : public ::testing::TestWithParam<SplitCase> {};

// Every item is run exactly once, ranges start on whole units and are
// numbered in item order, and no more ranges are made than the rule's
// shares and pieces.
TEST_P(WorkerPoolSplit, CoversEveryItemOnce) {
    const SplitCase& c = GetParam();
    WorkerPool pool(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.items));
    std::mutex mutex;
    for (int round = 0; round < 3; ++round) {  // the pool is reused from split to split
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // (range, begin)
        parallelForRanges(&pool, splitAll(c.items, c.unit), [&](std::int64_t range, std::int64_t begin, std::int64_t end) {
            for (std::int64_t item = begin; item < end; ++item) ++hits[item];
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(range, begin);
        });
        const Split split = splitFor(&pool, splitAll(c.items, c.unit));
        EXPECT_LE(static_cast<std::int64_t>(ranges.size()), std::max<std::int64_t>(1, split.shares * split.pieces));
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            EXPECT_EQ(ranges[r].second % c.unit, 0) << ranges[r].second;
            if (r > 0) {
                EXPECT_LT(ranges[r - 1].second, ranges[r].second) << "ranges numbered in item order";
            }
        }
    }
    for (std::int64_t item = 0; item < c.items; ++item) ASSERT_EQ(hits[item].load(), 3) << "item " << item;
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerPoolSplit,
                         ::testing::Values(SplitCase{0, 16, 3}, SplitCase{1, 16, 3}, SplitCase{100, 16, 3},
                                           SplitCase{160, 16, 7}, SplitCase{37, 1, 7}, SplitCase{48, 16, 40},
                                           SplitCase{1000, 16, 2}, SplitCase{5, 4, 1}));

// The rule: shares only where each is worth its hand-over, never more than
// threads or units; pieces only where they may be taken over.
TEST(WorkerPool, SplitsOnlyWhereASharePays) {
    WorkerPool pool(4);
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, kLeastShareCost / 1000}).shares, 1) << "all of it worth one share";
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, 3 * kLeastShareCost / 1000}).shares, 3);
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, kLeastShareCost}).shares, 4) << "no more shares than threads";
    EXPECT_EQ(splitFor(&pool, Work{3, 1, kLeastShareCost}).shares, 3) << "no more shares than units";
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, kLeastShareCost}).pieces, kPiecesPerShare);
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, kLeastShareCost, false}).pieces, 1);
    EXPECT_EQ(splitFor(nullptr, Work{1000, 1, kLeastShareCost}).shares, 1);
    pool.leastShareCost = 0.0;
    EXPECT_EQ(splitFor(&pool, Work{1000, 1, 0.0}).shares, 4) << "a pool told to split everything";
}

// A reduction combines its ranges in item order, so "the first of the
// largest" is what one pass over all items finds, whatever the split.
TEST(WorkerPool, ReductionCombinesInItemOrder) {
    struct First {
        double value = -1.0;
        std::int64_t at = -1;
    };
    std::vector<double> values(997);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>((k * 37) % 11);
    for (int threads : {1, 2, 3, 7, 16}) {
        WorkerPool pool(threads);
        pool.leastShareCost = 0.0;
        for (bool takeOver : {false, true}) {
            const First found = parallelReduce<First>(
                &pool, splitAll(static_cast<std::int64_t>(values.size()), 4, takeOver),
                [&](std::int64_t begin, std::int64_t end) {
                    First first;
                    for (std::int64_t k = begin; k < end; ++k) {
                        if (values[k] > first.value) first = First{values[k], k};
                    }
                    return first;
                },
                [](First earlier, const First& later) { return later.value > earlier.value ? later : earlier; });
            EXPECT_EQ(found.value, 10.0) << threads;
            EXPECT_EQ(found.at, 8) << threads << " threads, take-over " << takeOver;
        }
    }
}

// On a single CPU the workers are mostly off it when the caller finishes
// its own share, so the caller takes theirs; still every item runs once.
TEST(WorkerPool, CallerTakesLateSharesAndEachRunsOnce) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the workers inherit it
    constexpr int kThreads = 7;
    constexpr std::int64_t kItems = 700;
    constexpr int kRounds = 200;
    std::vector<std::atomic<int>> hits(kItems);
    std::atomic<int> takenByCaller{0};
    {
        WorkerPool pool(kThreads);
        const std::thread::id caller = std::this_thread::get_id();
        for (int round = 0; round < kRounds; ++round) {
            parallelFor(&pool, splitAll(kItems, 1), [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t item = begin; item < end; ++item) ++hits[item];
                if (begin > 0 && std::this_thread::get_id() == caller) ++takenByCaller;
            });
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    for (std::int64_t item = 0; item < kItems; ++item) ASSERT_EQ(hits[item].load(), kRounds) << "item " << item;
    EXPECT_GT(takenByCaller.load(), 0);
}

// A worker stalls in the first half of its share until the second half is
// done: only another thread taking that half over lets it go on.
TEST(WorkerPool, TheRestOfAStalledShareIsTakenOver) {
    constexpr std::int64_t kItems = 4;  // two shares of two halves
    constexpr auto kPatience = std::chrono::seconds(20);
    WorkerPool pool(2);
    std::atomic<bool> lastDone{false};
    std::atomic<bool> stalled{false};
    std::vector<std::atomic<int>> hits(kItems);
    parallelFor(&pool, splitAll(kItems, 1), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) ++hits[item];
        if (begin == kItems / 2) {
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (!lastDone.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            stalled = !lastDone.load();
        }
        if (end == kItems) lastDone = true;
    });
    EXPECT_FALSE(stalled.load()) << "the stalled half's rest waited for its own thread";
    for (std::int64_t item = 0; item < kItems; ++item) EXPECT_EQ(hits[item].load(), 1) << "item " << item;
}

// Units of a claimed loop go to whichever thread asks next: while the thread
// of unit 0 stalls, the others run every other unit, each exactly once, and
// every range number is below the rule's count.
TEST(WorkerPool, ClaimedUnitsGoToWhicheverThreadAsks) {
    constexpr std::int64_t kItems = 90;
    constexpr std::int64_t kUnit = 3;
    constexpr std::int64_t kUnits = kItems / kUnit;
    constexpr auto kPatience = std::chrono::seconds(20);
    WorkerPool pool(3);
    const Work work = splitAll(kItems, kUnit);
    std::vector<std::atomic<int>> hits(kItems);
    std::atomic<std::int64_t> otherUnitsDone{0};
    std::atomic<bool> stalled{false};
    std::atomic<bool> rangeOutside{false};
    parallelForClaimed(&pool, work, [&](std::int64_t range, std::int64_t begin, std::int64_t end) {
        if (range < 0 || range >= rangeCount(&pool, work)) rangeOutside = true;
        for (std::int64_t item = begin; item < end; ++item) ++hits[item];
        if (begin == 0) {
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (otherUnitsDone.load() < kUnits - 1 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            stalled = otherUnitsDone.load() < kUnits - 1;
        } else {
            ++otherUnitsDone;
        }
    });
    EXPECT_FALSE(stalled.load()) << "units waited for the stalled thread";
    EXPECT_FALSE(rangeOutside.load());
    for (std::int64_t item = 0; item < kItems; ++item) EXPECT_EQ(hits[item].load(), 1) << "item " << item;
}

// A worker done with its share of a long task watches for the others' late
// pieces for half its share's time; a pool that ends meanwhile does not wait
// that out.
TEST(WorkerPool, AnEndingPoolDoesNotWaitOutTheWatchOfADoneTask) {
    constexpr auto kWorkerShare = std::chrono::milliseconds(1000);
    constexpr auto kMostEndTime = std::chrono::milliseconds(250);  // half the share's time is the watch
    auto pool = std::make_unique<WorkerPool>(2);
    std::atomic<bool> workerStarted{false};
    parallelFor(pool.get(), splitAll(2, 1, false), [&](std::int64_t begin, std::int64_t) {
        if (begin == 0) {
            // The caller waits for the worker to hold its share, so that
            // the caller takes none of it.
            while (!workerStarted.load()) std::this_thread::yield();
            return;
        }
        workerStarted = true;
        std::this_thread::sleep_for(kWorkerShare);
    });
    const auto start = std::chrono::steady_clock::now();
    pool.reset();
    const auto ending = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(ending.count(), kMostEndTime.count()) << "milliseconds to end the pool";
}

// A pool starts its threads at the first split, not before, and not at all
// for work that is never split; they end with the pool.
TEST(WorkerPool, ThreadsStartAtTheFirstSplitAndEndWithThePool) {
    const std::int64_t before = settledTaskCount();
    {
        WorkerPool pool(4);
        EXPECT_EQ(taskCount(), before) << "a new pool";
        parallelFor(&pool, Work{100, 1, 1.0}, [](std::int64_t, std::int64_t) {});
        EXPECT_EQ(taskCount(), before) << "work too small to split";
        parallelFor(&pool, splitAll(100, 1), [](std::int64_t, std::int64_t) {});
        EXPECT_EQ(taskCount(), before + 3);
    }
    EXPECT_EQ(taskCount(), before) << "the workers end with the pool";
    WorkerPool one(1);
    parallelFor(&one, splitAll(100, 1), [](std::int64_t, std::int64_t) {});
    EXPECT_EQ(taskCount(), before) << "one thread starts none";
}

// A child forked while the pool has threads runs all further work on its
// own thread, never touching the parent's (which it lacks), and ends the
// pool without joining them; the parent's pool goes on as before.
TEST(WorkerPool, AForkedChildRunsOnItsOwnThread) {
    const std::int64_t before = settledTaskCount();
    auto pool = std::make_unique<WorkerPool>(4);
    std::vector<int> hits(64, 0);
    parallelFor(pool.get(), splitAll(64, 1), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) ++hits[item];
    });
    ASSERT_EQ(taskCount(), before + 3) << "the pool's threads run when the child is forked";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::thread::id self = std::this_thread::get_id();
        bool alone = true;
        int covered = 0;
        parallelFor(pool.get(), splitAll(64, 1), [&](std::int64_t begin, std::int64_t end) {
            alone = alone && std::this_thread::get_id() == self;
            covered += static_cast<int>(end - begin);
        });
        const bool noWorkerTime = workerCpuSeconds(pool.get()) == 0.0;
        pool.reset();
        _exit(alone && covered == 64 && noWorkerTime ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    parallelFor(pool.get(), splitAll(64, 1), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) ++hits[item];
    });
    for (int h : hits) EXPECT_EQ(h, 2);
}

// Burns CPU on the thread that runs it and returns what its own clock saw.
double burn(double seconds) {
    const double start = ownCpuSeconds();
    volatile double sink = 0.0;
    while (ownCpuSeconds() - start < seconds) sink = sink + std::sqrt(sink + 1.0);
    return ownCpuSeconds() - start;
}

// The workers' CPU time is reported apart from the calling thread's: it
// grows by what they spent, though the caller itself only waited.
TEST(WorkerPool, ReportsItsThreadsCpuTime) {
    constexpr double kBurnSeconds = 0.05;
    constexpr int kThreads = 3;
    WorkerPool pool(kThreads);
    EXPECT_EQ(workerCpuSeconds(&pool), 0.0) << "no thread yet";
    std::mutex mutex;
    double workerSeconds = 0.0;
    std::atomic<int> started{0};
    parallelFor(&pool, splitAll(kThreads, 1, false), [&](std::int64_t begin, std::int64_t) {
        if (begin == 0) {
            // The caller's share waits for the workers' to start, so that
            // the caller takes none of theirs.
            while (started.load() < kThreads - 1) std::this_thread::yield();
            return;
        }
        ++started;
        const double spent = burn(kBurnSeconds);
        std::lock_guard<std::mutex> lock(mutex);
        workerSeconds += spent;
    });
    EXPECT_GE(workerCpuSeconds(&pool), workerSeconds);
    EXPECT_GE(workerSeconds, (kThreads - 1) * kBurnSeconds);
    EXPECT_EQ(workerCpuSeconds(nullptr), 0.0);
}

}  // namespace
}  // namespace tandil
