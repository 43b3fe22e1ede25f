// The processor count follows the affinity mask: pinned to fewer processors, the engine starts
// as many search threads as it may use, never more than eight.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/engine_process.h"

namespace {

// Threads of a running process.
int ThreadsOf(pid_t pid) {
    int n = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        n++;
    }
    return n;
}

} // namespace

TEST(Processors, CountAndDefaultThreadsFollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    EXPECT_EQ(ProcessorCount(), int(allowed.size()));

    for (size_t count : {size_t(1), size_t(2), allowed.size()}) {
        if (count > allowed.size()) continue;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (size_t i = 0; i < count; i++)
            CPU_SET(allowed[i], &pinned);
        // The child inherits the mask of the thread that starts it.
        ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
        EXPECT_EQ(ProcessorCount(), int(count));
        EngineProcess engine;
        const bool started = StartProcess(engine, TavrinnPath());
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        ASSERT_TRUE(started);
        ASSERT_TRUE(SendLine(engine, "isready"));
        std::vector<std::string> lines;
        ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, 20000));
        // Helpers beyond the first search thread, measured against one search thread (runtime
        // libraries may keep threads of their own).
        const int threads = ThreadsOf(engine.pid);
        ASSERT_TRUE(SendLine(engine, "setoption name Threads value 1"));
        ASSERT_TRUE(ReceiveUntil(engine, "info string Optional Threads", lines, 20000));
        EXPECT_EQ(threads - ThreadsOf(engine.pid), int(std::min<size_t>(count, 8)) - 1)
            << count << " processors";
    }
}
