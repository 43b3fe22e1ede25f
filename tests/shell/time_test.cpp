// Time allocation from the clock values.
#include <gtest/gtest.h>

#include "shell/control.h"
#include "shell/options.h"
#include "shell/time_control.h"

TEST(TimeAllocation, OrdinaryAllocatorEdgeCases) {
    searchesSinceNewGame = 5;
    // The cases use a hard limit of a quarter of the clock, whatever the default.
    const int32_t defaultPercent = timeAbsolutePercent;
    timeAbsolutePercent = 25;
    struct Case {
        int64_t ownTime;
        int movesToGo;
        int64_t increment, absolute, desired, easy, battle, ordinary;
    };
    const Case cases[] = {
        // One move to go with a minute: 60 s - 6 s / 10 ... capped at 1 s each.
        {60000000, 1, 0, 58000000, 58000000, 8700000, 58000000, 43500000},
        // Ten seconds for the rest of the game.
        {10000000, 0, 0, 2490000, 400000, 60000, 400000, 300000},
        // Thirty moves in five minutes with an increment.
        {300000000, 30, 2000000, 300000000LL * 25 / 97 - 1000000, 300000000 / 25 + 2000000, 0, 0, 0},
    };
    for (const Case &c : cases) {
        limits = TimeLimits{};
        limits.increment = c.increment;
        OrdinaryAllocator(c.ownTime, c.movesToGo);
        EXPECT_EQ(limits.absoluteLimit, c.absolute) << c.ownTime << " " << c.movesToGo;
        EXPECT_EQ(limits.desiredTime, c.desired) << c.ownTime << " " << c.movesToGo;
        if (c.easy) {
            EXPECT_EQ(limits.easyTime, c.easy);
            EXPECT_EQ(limits.battleTime, c.battle);
            EXPECT_EQ(limits.ordinaryTime, c.ordinary);
        }
    }
    // Almost no time left: the limits never drop below a millisecond.
    limits = TimeLimits{};
    OrdinaryAllocator(0, 0);
    EXPECT_EQ(limits.absoluteLimit, 1000);
    EXPECT_EQ(limits.desiredTime, 1000);
    // A tenth of the clock: ten seconds allow 0.99 s for one move.
    timeAbsolutePercent = 10;
    limits = TimeLimits{};
    OrdinaryAllocator(10000000, 0);
    EXPECT_EQ(limits.absoluteLimit, 990000);
    EXPECT_EQ(limits.desiredTime, 400000);
    timeAbsolutePercent = defaultPercent;
}

TEST(TimeAllocation, AlternativeAllocatorKeepsLimitsPositive) {
    const int64_t times[] = {100000, 800000, 1500000, 60000000};
    for (int64_t t : times) {
        limits = TimeLimits{};
        limits.increment = 100000;
        AlternativeAllocator(t, t, 0, 0);
        EXPECT_GE(limits.desiredTime, 5000) << t;
        EXPECT_GT(limits.absoluteLimit, 0) << t;
        EXPECT_LE(limits.absoluteLimit, t) << t;
    }
}
