// The bestmove line: a ponder move only where there is one to ponder on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

// The bestmove line of a search, after the options are set.
std::string BestMoveLine(const std::vector<std::string> &options, const std::string &position,
                         const std::string &go) {
    EngineProcess engine;
    EXPECT_TRUE(StartProcess(engine, TavrinnPath()));
    for (const std::string &o : options) SendLine(engine, o);
    SendLine(engine, position);
    SendLine(engine, go);
    std::vector<std::string> lines;
    EXPECT_TRUE(ReceiveUntil(engine, "bestmove", lines, 20000)) << position;
    SendLine(engine, "quit");
    EXPECT_EQ(WaitForExit(engine, 20000), 0);
    return lines.empty() ? "" : lines.back();
}

TEST(BestMoveLine, PonderPartOnlyWithAMoveToPonderOn) {
    const std::string ponderOn = "setoption name Ponder value true";
    const char *mateInOne = "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
    const char *move = "[a-h][1-8][a-h][1-8]";
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::string position, go, line;  // line: a pattern of the whole bestmove line
    };
    const Case cases[] = {
        // After a mate the other side has no move: nothing to ponder on, with or without the
        // Ponder option's search for one.
        {"mate in one", {}, mateInOne, "go depth 4", "bestmove a1a8"},
        {"mate in one, Ponder on", {ponderOn}, mateInOne, "go depth 4", "bestmove a1a8"},
        {"opening", {}, "position startpos", "go depth 6",
         std::string("bestmove ") + move + " ponder " + move},
        // Stalemate: no best move either.
        {"no legal move", {}, "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go depth 2",
         "bestmove NULL"},
    };
    for (const Case &c : cases) {
        const std::string line = BestMoveLine(c.options, c.position, c.go);
        EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << c.what << ": " << line;
        EXPECT_EQ(line.find("ponder NULL"), std::string::npos) << c.what << ": " << line;
    }
}

}  // namespace
