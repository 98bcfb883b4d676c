// Worker threads for kernel rows: every split covers each slot once, rows and the counted CPU time, the setting.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/kernel_cache.hpp"
#include "kernel/row_workers.hpp"
#include "shared/cpu_clock.hpp"
#include "smo/position_split.hpp"
#include "shared/thread_setting.hpp"
#include "test_support.hpp"

namespace tandil {
namespace {

using testing_support::bitsOf;
using testing_support::indexRange;
using testing_support::randomRows;
using testing_support::Rows;
using testing_support::scalarKernel;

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

struct SplitCase {
    std::int64_t slots;
    std::int64_t unit;
    int threads;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << c.slots << " slots in units of " << c.unit << " over " << c.threads << " threads";
}

class RowWorkersSplit : public ::testing::TestWithParam<SplitCase> {};

// Every slot is run exactly once, pieces start on whole units, and no more
// shares are made than threads or units.
TEST_P(RowWorkersSplit, CoversEverySlotOnce) {
    const SplitCase& c = GetParam();
    const std::unique_ptr<RowWorkers> workers = startRowWorkers(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.slots));
    std::mutex mutex;
    std::vector<std::int64_t> begins;
    for (int round = 0; round < 3; ++round) {  // the pool is reused from task to task
        begins.clear();
        runSplit(*workers, c.slots, c.unit, c.threads, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t slot = begin; slot < end; ++slot) ++hits[slot];
            std::lock_guard<std::mutex> lock(mutex);
            begins.push_back(begin);
        });
    }
    for (std::int64_t slot = 0; slot < c.slots; ++slot) ASSERT_EQ(hits[slot].load(), 3) << "slot " << slot;
    const std::int64_t shares = std::min<std::int64_t>(c.threads, (c.slots + c.unit - 1) / c.unit);
    const auto runs = static_cast<std::int64_t>(begins.size());
    EXPECT_LE(runs, shares * kPiecesPerShare);
    EXPECT_GE(runs, shares) << "every share has a piece to run";
    for (std::int64_t begin : begins) EXPECT_EQ(begin % c.unit, 0) << begin;
}

INSTANTIATE_TEST_SUITE_P(Cases, RowWorkersSplit,
                         ::testing::Values(SplitCase{0, 16, 3}, SplitCase{1, 16, 3}, SplitCase{100, 16, 3},
                                           SplitCase{160, 16, 7}, SplitCase{37, 1, 7}, SplitCase{48, 16, 40},
                                           SplitCase{1000, 16, 2}, SplitCase{5, 4, 1}));

// On a single CPU the workers are mostly off it when the caller finishes
// its own share, so the caller takes theirs; still every slot runs once.
TEST(RowWorkers, CallerTakesLateSharesAndEachRunsOnce) {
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
    constexpr std::int64_t kSlots = 700;
    constexpr int kRounds = 200;
    std::vector<std::atomic<int>> hits(kSlots);
    std::atomic<int> takenByCaller{0};
    {
        const std::unique_ptr<RowWorkers> workers = startRowWorkers(kThreads);
        const std::thread::id caller = std::this_thread::get_id();
        for (int round = 0; round < kRounds; ++round) {
            runSplit(*workers, kSlots, 1, kThreads, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t slot = begin; slot < end; ++slot) ++hits[slot];
                if (begin > 0 && std::this_thread::get_id() == caller) ++takenByCaller;
            });
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    for (std::int64_t slot = 0; slot < kSlots; ++slot) ASSERT_EQ(hits[slot].load(), kRounds) << "slot " << slot;
    EXPECT_GT(takenByCaller.load(), 0);
}

// A worker stalls in the first half of its share until the second half is
// done: only another thread taking that half over lets it go on.
TEST(RowWorkers, TheRestOfAStalledShareIsTakenOver) {
    constexpr std::int64_t kSlots = 4;  // two shares of two halves
    constexpr auto kPatience = std::chrono::seconds(20);
    const std::unique_ptr<RowWorkers> workers = startRowWorkers(2);
    std::atomic<bool> lastDone{false};
    std::atomic<bool> stalled{false};
    std::vector<std::atomic<int>> hits(kSlots);
    runSplit(*workers, kSlots, 1, 2, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t slot = begin; slot < end; ++slot) ++hits[slot];
        if (begin == kSlots / 2) {
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (!lastDone.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            stalled = !lastDone.load();
        }
        if (end == kSlots) lastDone = true;
    });
    EXPECT_FALSE(stalled.load()) << "the stalled half's rest waited for its own thread";
    for (std::int64_t slot = 0; slot < kSlots; ++slot) EXPECT_EQ(hits[slot].load(), 1) << "slot " << slot;
}

TEST(RowWorkers, OneThreadStartsNoThread) {
    // A thread sanitizer starts a thread of its own with the first thread
    // created; once a pool has come and gone, the count is ours alone.
    startRowWorkers(2).reset();
    const std::int64_t before = taskCount();
    GaussianKernel kernel = newGaussianKernel(randomRows(3, 10, 2), 1.0);
    setRowThreads(kernel, 1);
    EXPECT_EQ(kernel.workers, nullptr);
    EXPECT_EQ(taskCount(), before);
    setRowThreads(kernel, 4);
    EXPECT_EQ(taskCount(), before + 3);
    setRowThreads(kernel, 1);
    EXPECT_EQ(taskCount(), before) << "the workers end when the count goes back to one";
}

// Burns CPU on the thread that runs it and returns what its own clock saw.
double burn(double seconds) {
    const double start = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    volatile double sink = 0.0;
    while (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - start < seconds) sink = sink + std::sqrt(sink + 1.0);
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

// The workers' CPU time is the solve's: the creator's threadCpuSeconds
// grows by what the workers spent, though the creator itself only waited.
TEST(RowWorkers, WorkerCpuTimeCountsForTheCreator) {
    constexpr double kBurnSeconds = 0.05;
    constexpr int kThreads = 3;
    std::unique_ptr<RowWorkers> workers = startRowWorkers(kThreads);
    ASSERT_EQ(threadCount(*workers), kThreads);
    std::mutex mutex;
    double workerSeconds = 0.0;
    const double ownBefore = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double countedBefore = threadCpuSeconds();
    std::atomic<int> started{0};
    runSplit(*workers, kThreads, 1, kThreads, [&](std::int64_t begin, std::int64_t) {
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
    const double counted = threadCpuSeconds() - countedBefore;
    const double own = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - ownBefore;
    EXPECT_GE(counted - own, workerSeconds);
    EXPECT_GE(workerSeconds, (kThreads - 1) * kBurnSeconds);
    workers.reset();
    EXPECT_EQ(tWorkerClocks, nullptr) << "the creator counts only itself again";
}

enum class Data { Plain, Ragged, NonFinite };

struct RowCase {
    Data data;
    bool regressionLayout;  // every sample listed twice
    int threads;
};

std::ostream& operator<<(std::ostream& out, const RowCase& c) {
    const char* names[] = {"plain", "ragged", "non-finite"};
    return out << names[static_cast<int>(c.data)] << (c.regressionLayout ? ", doubled" : "") << ", " << c.threads
               << " threads";
}

constexpr std::size_t kSamples = 300;
constexpr double kGamma = 0.3;

Rows rowsFor(Data data) {
    Rows rows = randomRows(17, kSamples, 5, data == Data::Ragged);
    if (data == Data::NonFinite) {
        rows[40][1] = std::numeric_limits<double>::infinity();
        rows[250][0] = std::numeric_limits<double>::quiet_NaN();
    }
    return rows;
}

void expectRowsAgree(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& layout, const KernelRow& row) {
    const std::vector<std::size_t> slot = testing_support::slotNumbers(layout);
    ASSERT_EQ(row.data.size(), testing_support::distinctCount(layout));
    for (std::size_t pos = 0; pos < layout.size(); ++pos) {
        ASSERT_EQ(bitsOf(row.data[slot[pos]]), bitsOf(scalarKernel(rows, kGamma, i, layout[pos]))) << "row " << i << " pos " << pos;
    }
}

class ThreadedRows : public ::testing::TestWithParam<RowCase> {};

// Single rows, pairs, rows after a shrink and rows revived after a reset,
// split over the workers, hold the defining formula's bits.
TEST_P(ThreadedRows, EqualThePlainFormula) {
    const RowCase& c = GetParam();
    const Rows rows = rowsFor(c.data);
    auto cache = newKernelCache(testing_support::threadedKernel(rows, kGamma, c.threads), 1000);
    std::vector<std::int64_t> layout = indexRange(kSamples);
    if (c.regressionLayout) layout.insert(layout.end(), layout.begin(), layout.end());
    resetActiveSet(*cache, layout);
    expectRowsAgree(rows, 5, layout, *getRow(*cache, 5));
    const RowPair pair = getRowPair(*cache, 40, 299);
    expectRowsAgree(rows, 40, layout, *pair.first);
    expectRowsAgree(rows, 299, layout, *pair.second);

    std::vector<std::int64_t> shrunk;
    for (std::size_t pos = 0; pos < layout.size(); pos += 3) shrunk.push_back(layout[pos]);
    shrinkActiveSet(*cache, shrunk);
    expectRowsAgree(rows, 7, shrunk, *getRow(*cache, 7));
    resetActiveSet(*cache, layout);
    for (std::int64_t i : {5, 7, 250}) expectRowsAgree(rows, i, layout, *getRow(*cache, i));
}

// Rows cached before a shrink are cut over the workers, in place where the
// kept slots keep their order, gathered where they do not (every seventh
// position of the doubled layout: the second side keeps samples the first
// dropped), and are then the rows of the kept layout.
TEST_P(ThreadedRows, CutRowsEqualThePlainFormula) {
    const RowCase& c = GetParam();
    const Rows rows = rowsFor(c.data);
    constexpr std::int64_t kCachedRows = 24;
    for (const std::size_t step : {3, 7}) {
        auto cache = newKernelCache(testing_support::threadedKernel(rows, kGamma, c.threads), 1000);
        std::vector<std::int64_t> layout = indexRange(kSamples);
        if (c.regressionLayout) layout.insert(layout.end(), layout.begin(), layout.end());
        resetActiveSet(*cache, layout);
        for (std::int64_t i = 0; i < kCachedRows; ++i) getRow(*cache, i);
        std::vector<std::int64_t> shrunk;
        for (std::size_t pos = 0; pos < layout.size(); pos += step) shrunk.push_back(layout[pos]);
        shrinkActiveSet(*cache, shrunk);
        const std::int64_t misses = cache->misses;
        for (std::int64_t i = 0; i < kCachedRows; ++i) expectRowsAgree(rows, i, shrunk, *getRow(*cache, i));
        EXPECT_EQ(cache->misses, misses) << "every cut row is still cached, step " << step;
    }
}

// Inside a deferral scope a layout without repeats queues the rows that
// miss, each with its value at its own sample, which a step reads before
// the pass; the next pass fills the rows chunk by chunk, and what no pass
// filled is filled when the scope ends. A doubled layout and non-finite
// data compute their rows at once.
TEST_P(ThreadedRows, QueuedRowsAreFilledBeforeTheyAreRead) {
    const RowCase& c = GetParam();
    const Rows rows = rowsFor(c.data);
    auto cache = newKernelCache(testing_support::threadedKernel(rows, kGamma, c.threads), 1000);
    GaussianKernel& kernel = *cache->kernel;
    std::vector<std::int64_t> layout = indexRange(kSamples);
    if (c.regressionLayout) layout.insert(layout.end(), layout.begin(), layout.end());
    resetActiveSet(*cache, layout);
    const auto positions = static_cast<std::int64_t>(layout.size());
    SharedRow leftQueued;
    {
        DeferredRowFills deferred(kernel);
        const RowPair pair = getRowPair(*cache, 40, 299);
        const SharedRow single = getRow(*cache, 5);
        EXPECT_EQ(kernel.queue.count > 0, !c.regressionLayout && c.data != Data::NonFinite)
            << "rows of finite data wait where positions are slots";
        if (!c.regressionLayout && c.data != Data::NonFinite) {
            ASSERT_NE(queuedDiagonal(kernel, *pair.first), nullptr);
            EXPECT_EQ(bitsOf(*queuedDiagonal(kernel, *pair.first)), bitsOf(scalarKernel(rows, kGamma, 40, 40)));
        }
        smo::forEachChunk(kernel, positions, [](std::int64_t, std::int64_t) {});
        EXPECT_EQ(kernel.queue.count, 0) << "the pass empties the queue";
        for (const auto& [i, row] : {std::make_pair(40, pair.first), std::make_pair(299, pair.second),
                                     std::make_pair(5, single)}) {
            expectRowsAgree(rows, i, layout, *row);
        }
        leftQueued = getRow(*cache, 250);
    }
    EXPECT_EQ(kernel.queue.count, 0);
    expectRowsAgree(rows, 250, layout, *leftQueued);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadedRows,
                         ::testing::Values(RowCase{Data::Plain, false, 2}, RowCase{Data::Plain, true, 3},
                                           RowCase{Data::Ragged, false, 7}, RowCase{Data::Ragged, true, 2},
                                           RowCase{Data::NonFinite, false, 3}, RowCase{Data::NonFinite, true, 7},
                                           RowCase{Data::Plain, false, 40}));

// More threads than active samples: the solve is the single-thread one.
TEST(ThreadedRows, MoreThreadsThanActiveSamples) {
    testing_support::ProblemInput input = testing_support::randomInput(5, 9, 3);
    testing_support::LoopControls controls;
    controls.shrinkingPeriod = 2;
    const SolveResult want = testing_support::solve(testing_support::makeProblem(input), controls);
    input.threads = 7;
    const SolveResult got = testing_support::solve(testing_support::makeProblem(input), controls);
    EXPECT_EQ(got.steps, want.steps);
    ASSERT_EQ(got.a.size(), want.a.size());
    for (std::size_t k = 0; k < got.a.size(); ++k) EXPECT_EQ(bitsOf(got.a[k]), bitsOf(want.a[k])) << k;
    EXPECT_EQ(bitsOf(got.b), bitsOf(want.b));
    EXPECT_EQ(bitsOf(got.value), bitsOf(want.value));
}

struct SettingCase {
    const char* text;
    int threads;  // 0: the available CPUs
};

std::ostream& operator<<(std::ostream& out, const SettingCase& c) {
    return out << '"' << (c.text == nullptr ? "(unset)" : c.text) << '"';
}

class ThreadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ThreadSetting, GivesTheCount) {
    const SettingCase& c = GetParam();
    const int want = c.threads == 0 ? availableCpuCount() : c.threads;
    EXPECT_EQ(threadCountFor(c.text), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadSetting,
                         ::testing::Values(SettingCase{nullptr, 1}, SettingCase{"", 1}, SettingCase{"1", 1},
                                           SettingCase{"4", 4}, SettingCase{"007", 7}, SettingCase{"0", 0},
                                           SettingCase{"auto", 0}, SettingCase{"AUTO", 0}, SettingCase{"-2", 1},
                                           SettingCase{"+2", 1}, SettingCase{"2.5", 1}, SettingCase{" 2", 1},
                                           SettingCase{"two", 1}, SettingCase{"autox", 1},
                                           SettingCase{"99999999999999999999", kMaxThreads}));

TEST(ThreadSetting, ReadFromTheEnvironmentEachTime) {
    setenv("TANDIL_NUM_THREADS", "3", 1);
    EXPECT_EQ(threadCountFromEnvironment(), 3);
    setenv("TANDIL_NUM_THREADS", "garbage", 1);
    EXPECT_EQ(threadCountFromEnvironment(), 1);
    unsetenv("TANDIL_NUM_THREADS");
    EXPECT_EQ(threadCountFromEnvironment(), 1);
}

}  // namespace
}  // namespace tandil
