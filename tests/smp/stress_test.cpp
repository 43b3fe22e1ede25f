// Many short searches on eight threads, stopped at random moments: every go gets exactly one
// bestmove, and the engine neither hangs nor crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.h"

namespace {

const char *Positions[] = {
    "position startpos",
    "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "position fen r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
    "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
};

bool StartOnEightThreads(EngineProcess &e) {
    std::vector<std::string> lines;
    return StartProcess(e, TavrinnPath()) && SendLine(e, "setoption name Threads value 8") &&
           ReceiveUntil(e, "info string Optional Threads", lines, 10000);
}

// Sends isready; readyok comes within the time, and no line before it begins with the prefix.
void ExpectNoLineBeforeReady(EngineProcess &e, const char *prefix, int milliseconds) {
    std::vector<std::string> lines;
    SendLine(e, "isready");
    ASSERT_TRUE(ReceiveUntil(e, "readyok", lines, milliseconds));
    for (const std::string &l : lines) EXPECT_EQ(l.rfind(prefix, 0), std::string::npos) << l;
}

}  // namespace

TEST(Stress, ThousandShortSearchesWithRandomStops) {
    EngineProcess e;
    ASSERT_TRUE(StartOnEightThreads(e));
    std::vector<std::string> lines;
    std::mt19937 rng(12345);
    for (int i = 0; i < 1000; i++) {
        SendLine(e, Positions[rng() % (sizeof Positions / sizeof *Positions)]);
        std::string go;
        bool needsStop = false;
        switch (rng() % 6) {
        case 0: go = "go depth " + std::to_string(1 + rng() % 9); break;
        case 1: go = "go movetime " + std::to_string(1 + rng() % 25); break;
        case 2: go = "go infinite"; needsStop = true; break;
        case 3: go = "go nodes " + std::to_string(1000 + rng() % 50000); break;
        case 4: go = "go wtime " + std::to_string(50 + rng() % 500) + " btime 300 winc 10 binc 10"; break;
        default: go = "go ponder wtime 1000 btime 1000"; needsStop = true; break;
        }
        SendLine(e, go);
        if (rng() % 3 == 0) SendLine(e, "isready");
        if (needsStop || rng() % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
            SendLine(e, rng() % 5 == 0 && go.find("ponder") != std::string::npos ? "ponderhit" : "stop");
            if (go.find("ponder") != std::string::npos) SendLine(e, "stop");
        }
        lines.clear();
        ASSERT_TRUE(ReceiveUntil(e, "bestmove", lines, 10000)) << "search " << i << ": " << go;
    }
    // Exactly one bestmove per go: nothing more is waiting.
    ExpectNoLineBeforeReady(e, "bestmove", 5000);
    SendLine(e, "quit");
    EXPECT_EQ(WaitForExit(e, 5000), 0);
}

// Searches deep enough that split points nest, idle threads join running ones and cut-offs
// stop whole helper trees, stopped at random moments: each answers with a move at once.
TEST(Stress, DeepSplitSearchesWithRandomStops) {
    EngineProcess e;
    ASSERT_TRUE(StartOnEightThreads(e));
    std::vector<std::string> lines;
    std::mt19937 rng(777);
    const int positions = sizeof Positions / sizeof *Positions - 2;  // the last two have no moves
    for (int i = 0; i < 40; i++) {
        SendLine(e, Positions[rng() % positions]);
        SendLine(e, i % 2 ? "go depth 40" : "go movetime " + std::to_string(20 + rng() % 200));
        if (i % 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
            SendLine(e, "stop");
        }
        lines.clear();
        ASSERT_TRUE(ReceiveUntil(e, "bestmove", lines, 10000)) << "search " << i;
        EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
        EXPECT_NE(lines.back().rfind("bestmove NULL", 0), 0u) << lines.back();
    }
    SendLine(e, "quit");
    EXPECT_EQ(WaitForExit(e, 5000), 0);
}

// The benchmark reports the helpers' idle share as a percentage, and only when helpers exist.
TEST(Stress, BenchmarkReportsIdleShareWithHelpersOnly) {
    EngineProcess e;
    ASSERT_TRUE(StartOnEightThreads(e));
    std::vector<std::string> lines;
    SendLine(e, "benchmark go depth 9");
    ASSERT_TRUE(ReceiveUntil(e, "Thread Idle: ", lines, 60000));
    double idle = -1;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "Thread Idle: %lf %%", &idle), 1) << lines.back();
    EXPECT_GT(idle, 0.0);
    EXPECT_LT(idle, 100.0);

    SendLine(e, "setoption name Threads value 1");
    SendLine(e, "benchmark go depth 4");
    ExpectNoLineBeforeReady(e, "Thread Idle", 60000);
    SendLine(e, "quit");
    EXPECT_EQ(WaitForExit(e, 5000), 0);
}
