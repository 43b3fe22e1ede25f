// The engine with tables made by the project's generator: triple-lookup answers and the
// scores of a search, through the engine binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/generated_tables.h"

namespace {

constexpr int ReplyMs = 20000;

struct GeneratedSession : testing::Test {
    EngineProcess engine;
    std::string dir;

    void SetUp() override {
        std::string error;
        dir = GeneratedTables(TestMaterials(), error);
        if (dir.empty()) GTEST_SKIP() << error;
        ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
        const std::vector<std::string> lines =
            Exchange({"setoption name OrrelTripleBaseDirectory value " + dir,
                      "setoption name LoadOrrelTripleBases"});
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), "info string Button LoadOrrelTripleBases pushed, action worked true");
        for (const std::string &l : lines) ASSERT_EQ(l.find("refused"), std::string::npos) << l;
    }

    std::vector<std::string> Exchange(const std::vector<std::string> &commands) {
        for (const std::string &c : commands) EXPECT_TRUE(SendLine(engine, c)) << c;
        EXPECT_TRUE(SendLine(engine, "isready"));
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs));
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    std::string Lookup(const std::string &fen) {
        for (const std::string &l : Exchange({"position fen " + fen, "triple-lookup"}))
            if (l.rfind("OrrelTripleValue ", 0) == 0) return l.substr(17);
        return "(no answer)";
    }
};

TEST_F(GeneratedSession, LookupValues) {
    struct Case {
        const char *what;
        const char *fen;
        const char *value;
    } cases[] = {
        {"KQK, queen safe", "8/8/8/3k4/8/8/8/Q3K3 w - - 0 1", "1"},
        {"KQK, the other side to move", "8/8/8/3k4/8/8/8/Q3K3 b - - 0 1", "-1"},
        {"KQK stalemate", "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", "0"},
        {"KQK, the king takes the queen into bare kings", "7k/7Q/8/8/8/8/8/4K3 b - - 0 1", "0"},
        {"KBK drawn", "8/8/8/3k4/8/8/2B5/4K3 w - - 0 1", "0"},
        {"KNK drawn", "8/8/8/3k4/8/8/2N5/4K3 b - - 0 1", "0"},
        {"KQvKR mated on the board", "k7/Q7/1K6/8/8/8/8/7r b - - 0 1", "-1"},
        {"KRvKB, the rook is taken", "8/8/8/8/8/8/1k6/Rb2K3 b - - 0 1", "0"},
        {"castling rights", "8/8/8/3k4/8/8/8/R3K3 w Q - 0 1", "-100"},
        {"en passant square", "8/8/8/3k4/3pP3/8/8/4K3 b - e3 0 1", "-100"},
        {"no table for KQvKQ", "8/8/8/3k4/8/7q/8/Q3K3 w - - 0 1", "-100"},
        {"mated with five men, no table needed", "R6k/6pp/8/8/8/8/8/4K3 b - - 0 1", "-1"},
        // A blocked pair found through the Z candidates (there is no KPvKP table); the king
        // that takes the black pawn reaches a won KPK.
        {"blocked pair", "8/8/2k5/4p3/4P3/8/8/4K3 w - - 0 1", "-100 is wrong"},
        {"blocked pair, the pawn falls", "8/8/8/3Kp3/4P3/8/8/k7 w - - 0 1", "1"},
    };
    for (const Case &c : cases) {
        const std::string value = Lookup(c.fen);
        if (std::string(c.value) == "-100 is wrong") {
            EXPECT_TRUE(value == "1" || value == "0" || value == "-1") << c.what << ": " << value;
        } else {
            EXPECT_EQ(value, c.value) << c.what;
        }
    }
}

TEST_F(GeneratedSession, CoveredRootIsSearchedWithoutDatabaseScoresAndKeepsTheWin) {
    // KQvKR with nothing to capture. The root itself is decided by the tables, so the search's
    // evaluations leave them alone (the root preparation clears dbInEval): the scores are the
    // evaluation's, and the root filter keeps only moves that keep the win.
    const std::string fen = "8/8/8/3k4/8/7r/8/Q3K3 w - - 0 1";
    ASSERT_EQ(Lookup(fen), "1");
    for (const std::string &c : {std::string("setoption name Threads value 1"), "position fen " + fen,
                                 std::string("go depth 8")})
        ASSERT_TRUE(SendLine(engine, c));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReceiveUntil(engine, "bestmove", lines, 60000));
    const std::regex scoreLine(".* score cp (-?[0-9]+) .*");
    int scores = 0;
    for (const std::string &l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, scoreLine)) continue;
        scores++;
        EXPECT_LT(std::abs(std::stoi(m[1])), 15000) << l;
    }
    EXPECT_GT(scores, 0);
    // The move keeps the win.
    const std::string best = lines.back().substr(9, lines.back().find(' ', 9) - 9);
    for (const std::string &l : Exchange({"position fen " + fen + " moves " + best, "triple-lookup"}))
        if (l.rfind("OrrelTripleValue ", 0) == 0) {
            EXPECT_EQ(l, "OrrelTripleValue -1") << best;
        }
}

}  // namespace
