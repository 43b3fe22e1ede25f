// The thread primitives the parallel search is built on: the spin lock excludes, the
// auto-reset event keeps a signal given before the wait and hands control back and forth.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/threads.h"

TEST(PlatformThreads, LockExcludesOtherThreads) {
    Lock lock;
    InitLock(lock);
    long counter = 0;  // plain on purpose: only the lock orders the increments
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < 100000; i++) {
                EnterLock(lock);
                counter++;
                LeaveLock(lock);
            }
        });
    for (std::thread &w : workers) w.join();
    EXPECT_EQ(counter, 600000);
}

TEST(PlatformThreads, EventKeepsAnEarlySignalAndResets) {
    Event ping, pong;
    InitEvent(ping);
    InitEvent(pong);
    SignalEvent(ping);
    WaitEvent(ping);  // returns at once: the signal was kept

    // Two threads take turns 2000 times; a lost or doubled wake-up would hang or skip a turn.
    int turns = 0;
    std::thread other([&] {
        for (int i = 0; i < 1000; i++) {
            WaitEvent(ping);
            turns++;
            SignalEvent(pong);
        }
    });
    for (int i = 0; i < 1000; i++) {
        SignalEvent(ping);
        WaitEvent(pong);
        turns++;
    }
    other.join();
    EXPECT_EQ(turns, 2000);
}
