// go movetime as a match runner clocks it: from writing the command to reading bestmove.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/engine_process.h"

// A runner that forfeits a game at movetime + 0 ms: every answer must arrive within the movetime,
// with eight threads to stop, over a game's worth of searches.
TEST(MovetimeSession, EveryAnswerArrivesWithinTheMovetime) {
    constexpr int MoveTimeMs = 250, Searches = 20;
    EngineProcess engine;
    ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
    std::vector<std::string> lines;
    SendLine(engine, "setoption name Threads value 8");
    SendLine(engine, "ucinewgame");
    SendLine(engine, "isready");
    ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, 10000));

    std::string moves;
    double worst = 0;
    std::vector<std::string> late;
    for (int i = 0; i < Searches; ++i) {
        SendLine(engine, "position startpos" + (moves.empty() ? "" : " moves" + moves));
        SendLine(engine, "isready");
        lines.clear();
        ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, 10000));
        lines.clear();
        const auto sent = std::chrono::steady_clock::now();
        SendLine(engine, "go movetime " + std::to_string(MoveTimeMs));
        ASSERT_TRUE(ReceiveUntil(engine, "bestmove", lines, 10 * MoveTimeMs)) << "search " << i;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count();
        worst = std::max(worst, ms);
        if (ms > MoveTimeMs) late.push_back(std::to_string(i) + ": " + std::to_string(ms) + " ms");
        // The game goes on with the engine's move, so the positions are those of a real game.
        const std::string &best = lines.back();
        const size_t end = best.find(' ', 9);
        const std::string move =
            best.substr(9, end == std::string::npos ? std::string::npos : end - 9);
        ASSERT_GE(move.size(), 4u) << best;
        if (move == "0000") break;
        moves += " " + move;
    }
    std::printf("worst answer to go movetime %d: %.2f ms\n", MoveTimeMs, worst);
    EXPECT_TRUE(late.empty()) << "late answers: " << ::testing::PrintToString(late);
}
