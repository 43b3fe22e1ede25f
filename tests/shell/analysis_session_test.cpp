// Sessions of analysis with the real binary: several lines and restricted root moves under
// every kind of limit, ponder and infinite searches that wait at their limits, and printed PVs
// that end with the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/match.h"

namespace {

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The moves after "pv".
std::vector<std::string> PvOf(const std::string &line) {
    const std::vector<std::string> words = Words(line);
    const auto at = std::find(words.begin(), words.end(), "pv");
    return at == words.end() ? std::vector<std::string>()
                             : std::vector<std::string>(at + 1, words.end());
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
