// Sessions of analysis with the real binary: several lines and restricted root moves under
// every kind of limit, ponder and infinite searches that wait at their limits, and printed PVs
// that end with the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/match.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The value after the word in the line, or an empty text.
std::string Field(const std::string &line, const std::string &word) {
    const std::vector<std::string> words = Words(line);
    const auto at = std::find(words.begin(), words.end(), word);
    return at == words.end() || at + 1 == words.end() ? "" : at[1];
}

// The moves after "pv".
std::vector<std::string> PvOf(const std::string &line) {
    const std::vector<std::string> words = Words(line);
    const auto at = std::find(words.begin(), words.end(), "pv");
    return at == words.end() ? std::vector<std::string>()
                             : std::vector<std::string>(at + 1, words.end());
}

int ScoreOf(const std::string &line) {
    const std::string mate = Field(line, "mate");
    if (!mate.empty())
        return std::stoi(mate) > 0 ? 100000 - std::stoi(mate) : -100000 - std::stoi(mate);
    return std::stoi(Field(line, "cp"));
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Engine {
    EngineProcess process;
    Engine() {
        EXPECT_TRUE(StartProcess(process, TavrinnPath()));
        Send("isready");
        Until("readyok");
    }
    void Send(const std::string &line) { EXPECT_TRUE(SendLine(process, line)) << line; }
    std::vector<std::string> Until(const std::string &prefix, int timeoutMs = 30000) {
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(process, prefix, lines, timeoutMs)) << "no " << prefix;
        return lines;
    }
    void Set(const std::string &option, const std::string &value) {
        Send("setoption name " + option + " value " + value);
        Until("info string Optional " + option);
    }
    // The lines of a search up to its bestmove.
    std::vector<std::string> Search(const std::string &position, const std::string &go) {
        Send(position);
        Send(go);
        return Until("bestmove");
    }
};

std::vector<std::string> PvLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind("info ", 0) == 0 && !PvOf(l).empty()) out.push_back(l);
    return out;
}

// The last report of all lines: "info multipv 1" up to the line before bestmove.
std::vector<std::string> LastReport(const std::vector<std::string> &lines) {
    size_t first = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].rfind("info multipv 1 ", 0) == 0) first = i;
    std::vector<std::string> report;
    for (size_t i = first; i < lines.size() && lines[i].rfind("info multipv ", 0) == 0; i++)
        report.push_back(lines[i]);
    return report;
}

std::string BestMove(const std::vector<std::string> &lines) {
    return lines.empty() ? "" : Field(lines.back(), "bestmove");
}

TEST(Analysis, MultiPvDepthSearchGivesOrderedLinesOfTheCurrentPosition) {
    Engine e;
    e.Set("MultiPV", "3");
    // An analysis of another position first: none of its lines may show up afterwards.
    e.Send("position startpos moves e2e4");
    e.Send("go infinite");
    e.Until("info depth 8");
    e.Send("stop");
    e.Until("bestmove");
    e.Send("ucinewgame");
    const std::vector<std::string> lines = e.Search("position startpos", "go depth 8");

    EngineProcess referee;
    const bool judged = !RefereePath().empty() && StartProcess(referee, RefereePath());
    std::set<std::string> judgedPvs;
    for (const std::string &l : PvLines(lines)) {
        EXPECT_EQ(l.rfind("info multipv ", 0), 0u) << l;
        EXPECT_LE(std::stoi(Field(l, "depth")), 8) << l;
        const std::vector<std::string> pv = PvOf(l);
        if (judged && judgedPvs.insert(l.substr(l.find(" pv "))).second) {
            EXPECT_EQ(JudgePv(referee, "startpos", {}, pv), "") << l;
        }
    }
    const std::vector<std::string> report = LastReport(lines);
    ASSERT_EQ(report.size(), 3u) << lines.back();
    std::set<std::string> firstMoves;
    for (size_t i = 0; i < report.size(); i++) {
        EXPECT_EQ(Field(report[i], "multipv"), std::to_string(i + 1)) << report[i];
        EXPECT_EQ(Field(report[i], "depth"), "8") << report[i];
        firstMoves.insert(PvOf(report[i])[0]);
        if (i > 0) {
            EXPECT_LE(ScoreOf(report[i]), ScoreOf(report[i - 1])) << report[i];
        }
    }
    EXPECT_EQ(firstMoves.size(), 3u);
    EXPECT_EQ(BestMove(lines), PvOf(report[0])[0]);
}

// The lines of an analysis with an en-passant capture must not be shown, let alone made, on
// the next board, where that capture does not exist.
TEST(Analysis, StaleLinesAreNeverPlayedOnANewBoard) {
    Engine e;
    e.Set("MultiPV", "3");
    e.Send("position fen 8/8/8/3pP3/8/8/k7/7K w - d6 0 1");
    e.Send("go infinite");
    e.Until("info depth 6");
    e.Send("stop");
    e.Until("bestmove");
    const std::vector<std::string> lines =
        e.Search("position fen 8/8/8/4P3/8/8/k7/7K w - - 0 1", "go depth 3");
    const std::set<std::string> legal = {"e5e6", "h1g1", "h1g2", "h1h2"};
    for (const std::string &l : PvLines(lines))
        EXPECT_TRUE(legal.count(PvOf(l)[0])) << l;
    EXPECT_TRUE(legal.count(BestMove(lines))) << lines.back();
    EXPECT_EQ(LastReport(lines).size(), 3u);
    e.Send("isready");
    e.Until("readyok", 5000);
}

TEST(Analysis, SearchmovesHoldUnderEveryLimit) {
    struct Case {
        int multiPv;
        const char *go;
        size_t lines; // in the last report
    };
    const Case cases[] = {
        {1, "go depth 6 searchmoves a2a3 h2h3", 1},
        {1, "go movetime 200 searchmoves a2a3 h2h3", 1},
        {1, "go nodes 30000 searchmoves a2a3 h2h3", 1},
        {1, "go wtime 3000 btime 3000 searchmoves a2a3 h2h3", 1},
        {3, "go depth 6 searchmoves a2a3 h2h3", 2},
    };
    const std::set<std::string> listed = {"a2a3", "h2h3"};
    Engine e;
    for (const Case &c : cases) {
        e.Set("MultiPV", std::to_string(c.multiPv));
        const Clock::time_point start = Clock::now();
        const std::vector<std::string> lines = e.Search("position startpos", c.go);
        const long long ms = MillisecondsSince(start);
        EXPECT_TRUE(listed.count(BestMove(lines))) << c.go << ": " << lines.back();
        for (const std::string &l : PvLines(lines))
            EXPECT_TRUE(listed.count(PvOf(l)[0])) << c.go << ": " << l;
        const std::vector<std::string> report = LastReport(lines);
        ASSERT_EQ(report.size(), c.lines) << c.go;
        EXPECT_EQ(PvOf(report[0])[0], BestMove(lines)) << c.go;
        if (std::string(c.go).find("movetime") != std::string::npos) {
            EXPECT_LT(ms, 1500) << c.go;
        }
    }
    // A list without a legal move restricts nothing.
    e.Set("MultiPV", "1");
    const std::vector<std::string> lines =
        e.Search("position startpos", "go depth 4 searchmoves e2e5");
    EXPECT_NE(BestMove(lines), "NULL");
    EXPECT_NE(BestMove(lines), "");
}

TEST(Analysis, PonderAndInfiniteSearchesWaitAtTheirLimits) {
    struct Case {
        const char *fen, *go, *release;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "go ponder depth 3",
         "ponderhit"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "go ponder depth 3", "stop"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "go infinite depth 3",
         "stop"},
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go ponder mate 1", "ponderhit"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "go ponder nodes 5000",
         "ponderhit"},
    };
    Engine e;
    for (const Case &c : cases) {
        e.Send(std::string("position fen ") + c.fen);
        e.Send(c.go);
        // Long enough for the limit to be reached many times over.
        std::string line;
        std::vector<std::string> lines;
        const Clock::time_point start = Clock::now();
        while (MillisecondsSince(start) < 700 && ReceiveLine(e.process, line, 100))
            lines.push_back(line);
        e.Send("isready");
        for (const std::string &l : e.Until("readyok", 5000))
            lines.push_back(l);
        for (const std::string &l : lines)
            EXPECT_EQ(l.rfind("bestmove", 0), std::string::npos) << c.go << ": " << l;
        EXPECT_FALSE(PvLines(lines).empty()) << c.go;
        const Clock::time_point released = Clock::now();
        e.Send(c.release);
        const std::vector<std::string> answer = e.Until("bestmove", 5000);
        EXPECT_LT(MillisecondsSince(released), 1000) << c.go << ", " << c.release;
        ASSERT_FALSE(answer.empty());
        EXPECT_NE(BestMove(answer), "NULL") << c.go;
    }
}

// The table keeps moves for the positions of an earlier search, where the game had not ended
// in them: the PV walk must not follow those past the end of the game.
TEST(Analysis, PvsEndWithTheGame) {
    struct Case {
        const char *position;
        size_t longest; // moves a PV may have
    };
    // Queen and king against king: no capture or pawn move can reset the count.
    const Case fifty[] = {
        {"position fen 8/8/8/4k3/8/8/2Q5/4K3 w - - 0 80", 250},
        {"position fen 8/8/8/4k3/8/8/2Q5/4K3 w - - 99 80", 1},
        {"position fen 8/8/8/4k3/8/8/2Q5/4K3 w - - 98 80", 2},
    };
    Engine e;
    for (const Case &c : fifty) {
        const std::vector<std::string> lines = e.Search(c.position, "go depth 10");
        ASSERT_FALSE(PvLines(lines).empty()) << c.position;
        for (const std::string &l : PvLines(lines)) {
            EXPECT_LE(PvOf(l).size(), c.longest) << c.position << ": " << l;
        }
    }

    // Only the kings can move. The same placement searched without a history first; then the
    // game that has passed through its positions twice, where most lines reach a third
    // repetition within a few moves.
    if (RefereePath().empty()) GTEST_SKIP() << "no referee binary installed";
    EngineProcess referee;
    ASSERT_TRUE(StartProcess(referee, RefereePath()));
    const std::string start = "fen 8/8/3k4/3p4/3P4/3K4/8/8 w - - 0 1";
    e.Search("position " + start, "go depth 14");
    const std::vector<std::string> moves = {"d3e3", "d6e6", "e3d3", "e6d6", "d3e3", "d6e6", "e3d3"};
    std::string command = "position " + start + " moves";
    for (const std::string &m : moves)
        command += " " + m;
    std::set<std::string> judged;
    for (const char *go : {"go depth 14", "go infinite"}) {
        e.Send(command);
        e.Send(go);
        std::vector<std::string> lines = e.Until("info depth 14");
        e.Send("stop");
        for (const std::string &l : e.Until("bestmove"))
            lines.push_back(l);
        for (const std::string &l : PvLines(lines))
            if (judged.insert(l.substr(l.find(" pv "))).second) {
                EXPECT_EQ(JudgePv(referee, start, moves, PvOf(l)), "") << go << ": " << l;
            }
    }
    EXPECT_FALSE(judged.empty());
}

} // namespace
