// Whole games against a weakened opponent through UCI, with clocks kept by the harness, and
// checks that the harness itself catches a misbehaving engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/engine_process.h"
#include "../support/match.h"

namespace {

struct GameCase {
    const char *name;
    int index; // even: the engine has white
    bool ponder;
};

void PrintTo(const GameCase &c, std::ostream *out) {
    *out << c.name;
}

struct ClockedGame : ::testing::TestWithParam<GameCase> {};

TEST_P(ClockedGame, TenSecondsPlusATenthWithoutFailure) {
    if (RefereePath().empty()) GTEST_SKIP() << "no referee binary installed";
    MatchConfig config;
    config.ponder = GetParam().ponder;
    const GameRecord game = PlayGame(config, GetParam().index);
    std::cout << GameSummary(config, game) << std::endl;
    EXPECT_TRUE(game.failure.empty()) << game.failure;
    EXPECT_NE(game.result, "*");
    if (config.ponder) {
        EXPECT_GT(game.ponderSearches, 0);
    }
}

const GameCase GameCases[] = {
    {"TavrinnWhite", 0, false},
    {"TavrinnBlack", 1, false},
    {"PonderingTavrinnWhite", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Games, ClockedGame, ::testing::ValuesIn(GameCases),
                         [](const ::testing::TestParamInfo<GameCase> &info) {
                             return std::string(info.param.name);
                         });

// Stand-in engines as shell scripts: each answers the handshake, then misbehaves on "go" in
// one way, always as white.
struct FakeCase {
    const char *goReply; // shell commands run for every go
    int64_t baseMs;
    const char *failure; // expected in the failure text
};

TEST(GameHarness, CatchesEveryKindOfEngineFault) {
    if (RefereePath().empty()) GTEST_SKIP() << "no referee binary installed";
    const FakeCase cases[] = {
        // Legal on the first move, illegal on the second: the pawn already stands on a3.
        {"echo 'bestmove a2a3 ponder NULL'", 1000, "illegal move a2a3"},
        {"echo 'bestmove NULL ponder NULL'", 1000, "bestmove NULL with legal moves"},
        {"echo 'info depth 1 pv e2e4 e2e4'; echo 'bestmove e2e4'", 1000,
         "PV move 2 (e2e4) is illegal"},
        {"echo 'info depth 1 pv d2d4'; echo 'bestmove e2e4'", 1000, "but the last pv is d2d4"},
        // Every line is checked, not only the first or the last.
        {"echo 'info multipv 1 pv e2e4'; echo 'info multipv 2 pv d2d4 d2d4'; echo 'bestmove e2e4'",
         1000, "PV move 2 (d2d4) is illegal"},
        {"echo 'info pv e2e4 e7e5 e7e5'; echo 'info pv e2e4'; echo 'bestmove e2e4'", 1000,
         "PV move 3 (e7e5) is illegal"},
        // The start position comes back for the third time after eight plies.
        {"echo 'info pv g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 e2e4'; echo 'bestmove g1f3'", 1000,
         "PV move 9 (e2e4) continues after threefold repetition"},
        {"echo 'bestmove e2e4'; echo 'bestmove d2d4'", 1000, "a second bestmove for one go"},
        {"echo 'bestmove e2e4 ponder e2e4'", 1000, "illegal ponder move e2e4"},
        {"sleep 0.3; echo 'bestmove e2e4'", 100, "lost on time"},
        {"exit 3", 1000, "ended with exit status 3"},
        {":", 0, "gave no bestmove within"},
    };
    char dir[] = "/tmp/games_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/fake_engine";
    for (const FakeCase &c : cases) {
        {
            std::ofstream script(path);
            script << "#!/bin/sh\nwhile read line; do case \"$line\" in\n"
                   << "uci) echo uciok;; isready) echo readyok;; quit) exit 0;;\n"
                   << "go*) " << c.goReply << ";;\nesac; done\n";
        }
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        MatchConfig config;
        config.baseMs = c.baseMs;
        config.incrementMs = 0;
        config.graceMs = 1000;
        config.skillLevel = 0;
        config.tavrinnPath = path;
        const GameRecord game = PlayGame(config, 0);
        EXPECT_NE(game.failure.find(c.failure), std::string::npos) << c.goReply << "\n"
                                                                   << game.failure;
        // The report names the moves played so far.
        EXPECT_NE(game.failure.find("after: position startpos"), std::string::npos) << game.failure;
    }
    std::remove(path.c_str());
    rmdir(dir);
}

// The verdicts of the PV judge, against known positions.
TEST(GameHarness, JudgesPvsLikeAMatchRunner) {
    if (RefereePath().empty()) GTEST_SKIP() << "no referee binary installed";
    EngineProcess referee;
    ASSERT_TRUE(StartProcess(referee, RefereePath()));
    struct JudgeCase {
        const char *start;
        std::vector<std::string> moves, pv;
        const char *fault; // empty: no fault
    };
    const std::vector<std::string> twice = {"g1f3", "g8f6", "f3g1", "f6g8",
                                            "g1f3", "g8f6", "f3g1"};
    const JudgeCase cases[] = {
        {"startpos", {}, {"e2e4", "e7e5", "g1f3"}, ""},
        {"startpos", {}, {"e2e4", "e2e4"}, "PV move 2 (e2e4) is illegal"},
        {"startpos", {"e2e4"}, {"e2e4"}, "PV move 1 (e2e4) is illegal"},
        // The game's history counts: the start position has occurred twice before the root.
        {"startpos", twice, {"f6g8"}, ""},
        {"startpos", twice, {"f6g8", "e2e4"}, "PV move 2 (e2e4) continues after threefold"},
        {"startpos", twice, {"b8c6", "g1f3", "c6b8"}, ""},
        {"fen 4k3/8/8/8/8/8/8/R3K3 w - - 99 60", {}, {"a1a2"}, ""},
        {"fen 4k3/8/8/8/8/8/8/R3K3 w - - 99 60", {}, {"a1a2", "e8e7"},
         "PV move 2 (e8e7) continues after the fifty-move rule"},
        {"fen 4k3/8/8/8/8/8/8/R3K3 w - - 98 60", {}, {"a1a2", "e8e7"}, ""},
        {"fen 4k3/8/8/8/8/8/P7/4K3 w - - 99 60", {}, {"a2a3", "e8e7", "a3a4"}, ""},
        // Nothing follows mate.
        {"fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", {}, {"a1a8", "g8h8"},
         "PV move 2 (g8h8) is illegal"},
    };
    for (const JudgeCase &c : cases) {
        const std::string verdict = JudgePv(referee, c.start, c.moves, c.pv);
        if (*c.fault)
            EXPECT_NE(verdict.find(c.fault), std::string::npos) << c.start << "\n" << verdict;
        else
            EXPECT_EQ(verdict, "") << c.start;
    }
}

TEST(GameHarness, StartWithBlackToMove) {
    // Black mates in one (Rb1): the engine, given black by the odd index, must make the first
    // move, and the game must be scored as black's win.
    if (RefereePath().empty()) GTEST_SKIP() << "no referee binary installed";
    MatchConfig config;
    config.baseMs = 2000;
    config.incrementMs = 20;
    config.startFen = "k7/8/8/8/8/1r6/r7/7K b - - 0 1";
    config.tavrinnThreads = 1;
    const GameRecord game = PlayGame(config, 1);
    ASSERT_EQ(game.failure, "");
    EXPECT_FALSE(game.tavrinnWhite);
    ASSERT_EQ(game.moves.size(), 1u);
    EXPECT_EQ(game.moves[0], "b3b1");
    EXPECT_EQ(game.result, "0-1");
    EXPECT_EQ(game.reason, "checkmate");
    EXPECT_EQ(game.tavrinnScore, 1);
}

} // namespace
