// The thread setting: how TANDIL_NUM_THREADS reads, never more threads than the CPUs the process may run on.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "parallel/thread_setting.hpp"

namespace tandil {
namespace {

struct SettingCase {
    const char* text;
    int threads;  // 0: the available CPUs; never more than they
};

std::ostream& operator<<(std::ostream& out, const SettingCase& c) {
    return out << '"' << (c.text == nullptr ? "(unset)" : c.text) << '"';
}

class ThreadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ThreadSetting, GivesTheCount) {
    const SettingCase& c = GetParam();
    const int want = c.threads == 0 ? availableCpuCount() : std::min(c.threads, availableCpuCount());
    EXPECT_EQ(threadCountFor(c.text), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadSetting,
                         ::testing::Values(SettingCase{nullptr, 1}, SettingCase{"", 1}, SettingCase{"1", 1},
                                           SettingCase{"4", 4}, SettingCase{"007", 7}, SettingCase{"0", 0},
                                           SettingCase{"auto", 0}, SettingCase{"AUTO", 0}, SettingCase{"-2", 1},
                                           SettingCase{"+2", 1}, SettingCase{"2.5", 1}, SettingCase{" 2", 1},
                                           SettingCase{"two", 1}, SettingCase{"autox", 1},
                                           SettingCase{"99999999999999999999", 0}));

TEST(ThreadSetting, ReadFromTheEnvironmentEachTime) {
    setenv("TANDIL_NUM_THREADS", "3", 1);
    EXPECT_EQ(threadCountFromEnvironment(), std::min(3, availableCpuCount()));
    setenv("TANDIL_NUM_THREADS", "garbage", 1);
    EXPECT_EQ(threadCountFromEnvironment(), 1);
    unsetenv("TANDIL_NUM_THREADS");
    EXPECT_EQ(threadCountFromEnvironment(), 1);
}

// A count above the CPUs the process may run on is cut to them: a thread
// beyond them could only wait for a CPU another one needs.
TEST(ThreadSetting, NeverMoreThanTheAllowedCpus) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int allowed = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < 2; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++allowed;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(availableCpuCount(), allowed);
    EXPECT_EQ(threadCountFor("99999"), allowed);
    EXPECT_EQ(threadCountFor("auto"), allowed);
    EXPECT_EQ(threadCountFor("1"), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
}  // namespace tandil
