// The generator's thread pool: every index once, and a pass on no more threads than it asks for,
// whatever larger count an earlier pass made the pool grow to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "work_pool.h"

TEST(WorkPool, EachIndexOnceOnAtMostTheThreadsAsked) {
    for (int threads : {8, 2, 5, 1, 3}) {
        const uint64_t n = 1 << 18;
        std::vector<std::atomic<int>> seen(n);
        std::mutex lock;
        std::set<std::thread::id> ran;
        ParallelFor(
            n, threads,
            [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i)
                    seen[i]++;
                // Long enough that every thread of the pool would take a chunk.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                std::lock_guard<std::mutex> guard(lock);
                ran.insert(std::this_thread::get_id());
            },
            256);
        for (uint64_t i = 0; i < n; ++i)
            ASSERT_EQ(seen[i].load(), 1) << threads << " threads, index " << i;
        EXPECT_LE(int(ran.size()), threads);
    }
}
