// Time allocation from the clock values.
#include <gtest/gtest.h>

#include <string>

#include "shell/control.h"
#include "shell/go.h"
#include "shell/options.h"
#include "shell/time_control.h"
#include "support/test_position.h"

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

// The go parser with the real allocation: absurd clocks are clamped and every product fits 64
// bits, the period reserve keeps its full width, and movetime caps a clocked search.
TEST(GoLimits, ClocksAreClampedAndComputedIn64Bits) {
    TestPosition t("startpos");
    const int64_t cap = MaxClockMs * 1000;
    const char *huge[] = {
        "go movetime 9223372036854775807",
        "go wtime 9223372036854775807 btime 9223372036854775807 winc 9223372036854775807 binc "
        "9223372036854775807",
        "go wtime 100000000000000 btime 100000000000000",
        "go wtime 100000000000000 btime 100000000000000 movestogo 2147483648",
        "go wtime 9223372036854775807 btime 1 movestogo 1",
    };
    for (const uint8_t alternative : {0, 1}) {
        alternativeTimeUsage = alternative;
        for (const char *go : huge) {
            // A fresh game and a second go on the same clocks.
            for (const uint8_t fresh : {1, 0}) {
                newGameFlag = fresh;
                ::testing::internal::CaptureStdout();
                ParseGo(t.pos, go);
                const std::string out = ::testing::internal::GetCapturedStdout();
                EXPECT_NE(out.find("out of range"), std::string::npos) << go;
                const std::string context = std::string(go) + (alternative ? " alternative" : "");
                // A minute at least: these clocks are days long.
                EXPECT_GE(limits.absoluteLimit, 60000000) << context;
                EXPECT_LE(limits.absoluteLimit, cap) << context;
                // movetime alone plans nothing; a clock plans a sane time.
                if (limits.desiredTime != InfiniteTime) {
                    EXPECT_GE(limits.desiredTime, 60000000) << context;
                    EXPECT_LE(limits.desiredTime, 2 * cap) << context;
                    EXPECT_GT(limits.ordinaryTime, 0) << context;
                }
            }
        }
    }
    alternativeTimeUsage = 0;
}

// The allocation figures below are worked out for no buffer and a quarter of the clock as the
// hard limit; the defaults differ.
struct ClassicTimeOptions {
    int32_t buffer = bufferTime, percent = timeAbsolutePercent;
    ClassicTimeOptions() { bufferTime = 0, timeAbsolutePercent = 25; }
    ~ClassicTimeOptions() { bufferTime = buffer, timeAbsolutePercent = percent; }
};

TEST(GoLimits, AlternativeReserveKeepsItsFullWidth) {
    ClassicTimeOptions classic;
    TestPosition t("startpos");
    alternativeTimeUsage = 1;
    newGameFlag = 1;
    ParseGo(t.pos, "go wtime 7200000 btime 7200000 movestogo 40");
    alternativeTimeUsage = 0;
    // Two hours for 40 moves: pace factor 1, a fortieth of the usable time per move, a hard
    // limit of six times that. A reserve cut to 32 bits made it milliseconds.
    const int64_t g = 7200000000LL - 500000;
    EXPECT_FLOAT_EQ(limits.timeFactor, 1.0f);
    EXPECT_EQ(limits.desiredTime, g / 40);
    EXPECT_EQ(limits.absoluteLimit, 6 * (g / 40));
}

TEST(GoLimits, MovetimeCapsAClockedSearch) {
    ClassicTimeOptions classic;
    TestPosition t("startpos");
    struct Case {
        const char *go;
        int64_t absolute;
    };
    const Case cases[] = {
        // movetime keeps a reserve for the reply: 30 ms, at most a fifth of the movetime.
        {"go wtime 100000 btime 100000 movetime 50", 40000},
        {"go movetime 50 wtime 100000 btime 100000 winc 1000 binc 1000", 40000},
        {"go wtime 100000 btime 100000 movestogo 1 movetime 3000", 2970000},
        // The clock's own limit is the smaller one.
        {"go wtime 1000 btime 1000 movetime 60000", 240000},
        {"go movetime 250", 220000},
        {"go movetime 150", 120000},
        {"go movetime 1", 800},
    };
    for (const Case &c : cases) {
        newGameFlag = 0;
        ParseGo(t.pos, c.go);
        EXPECT_EQ(limits.absoluteLimit, c.absolute) << c.go;
    }
}
