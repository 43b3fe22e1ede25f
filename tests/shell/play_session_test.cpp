// Whole UCI sessions of play and analysis against the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

// Plays UCI sessions with the engine binary as a child process, reading its output strictly in
// order. Each test builds its own Engine, whose constructor waits for readyok, so nothing carries
// over from one test to the next. Send writes a command, Until collects output up to an awaited
// line, and Search joins the two for one position and one go. Lines passed over while waiting are
// gone from the stream, so a test must read one search's bestmove before it waits for the next.
struct Engine {
    EngineProcess process;
    Engine() {
        EXPECT_TRUE(StartProcess(process, TavrinnPath()));
        Send("isready");
        Expect("readyok");
    }
    void Send(const std::string &line) { SendLine(process, line); }
    // Lines up to and including the first that starts with the prefix.
    std::vector<std::string> Until(const std::string &prefix, int timeoutMs = 20000) {
        std::vector<std::string> lines;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // here. After a timeout the caller therefore goes on, possibly with an empty vector.
        EXPECT_TRUE(ReceiveUntil(process, prefix, lines, timeoutMs)) << "no " << prefix;
        return lines;
    }
    void Expect(const std::string &prefix) { Until(prefix, 5000); }
    // The score of the last PV line before bestmove, and the bestmove line.
    std::string Search(const std::string &position, const std::string &go, std::string &lastInfo) {
        Send(position);
        Send(go);
        const std::vector<std::string> lines = Until("bestmove");
        // Cleared first, so a search without a PV line leaves it empty instead of holding the
        // previous search's line. The spaces around pv keep "multipv" from matching.
        lastInfo.clear();
        for (const std::string &l : lines)
            if (l.find(" pv ") != std::string::npos) lastInfo = l;
        return lines.empty() ? "" : lines.back();
    }
};

// Returns the word that follows the given one: "cp" in "score cp 35 nodes 900" gives "35", and
// "pv" gives only the first move. The 2 skips the spaces on both sides of the word. For the last
// value in a line the inner find returns npos, and substr then runs to the end. A missing word
// gives "", on which std::stoi throws.
std::string Field(const std::string &line, const std::string &word) {
    const size_t at = line.find(" " + word + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + word.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

TEST(Play, UciListsTheOptionsAndAnswersSetoption) {
    Engine e;
    e.Send("uci");
    const std::vector<std::string> lines = e.Until("uciok");
    int options = 0;
    for (const std::string &l : lines) options += l.rfind("option name ", 0) == 0;
    EXPECT_EQ(options, 54);
    EXPECT_EQ(lines[0], "id name Tavrinn 9.58b w32");
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("option name Hash type spin min 1 max 65536 default 32"));
    EXPECT_TRUE(has("option name Ponder type check default false"));
    EXPECT_TRUE(has("option name OrrelTripleBaseDirectory type string default NULL"));
    EXPECT_TRUE(has("option name GetFEN type button"));

    struct Case {
        const char *command, *reply;
    };
    // The order matters, since all cases share one engine. The GetFEN button prints its FEN first
    // and a confirmation after it, so the isready case meets that confirmation before its own
    // readyok.
    const Case cases[] = {
        {"setoption name Hash value 0", "info string Optional Hash 1"},
        {"setoption name Hash value 100", "info string Optional Hash 96"},
        {"setoption name TimeEasyFactorPonder value 50", "info string Optional TimeEasyFactorPonder 50"},
        {"setoption name Ponder value yes", "info string Optional Ponder false"},
        {"setoption name Ponder value true", "info string Optional Ponder true"},
        {"setoption name MultiPV value 999", "info string Optional MultiPV 250"},
        {"setoption name Foo value 1", "info string Optional unknown: Foo value 1"},
        {"setoption name GetFEN", "info string rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0"},
        {"isready", "info string Button GetFEN pushed, action worked true"},
    };
    for (const Case &c : cases) {
        // Out-of-range and refused values are explained in a line before the reply.
        e.Send(c.command);
        std::vector<std::string> reply;
        ASSERT_TRUE(ReceiveUntil(e.process, c.reply, reply, 5000)) << c.command;
        EXPECT_LE(reply.size(), 2u) << c.command;
    }
    e.Send("isready");
    std::string line;
    // Takes exactly the next line instead of skipping ahead, so any stray output fails here. The
    // readyok it reads answers the isready in the last case; the one for the isready just sent
    // stays unread.
    ASSERT_TRUE(ReceiveLine(e.process, line, 5000));
    EXPECT_EQ(line, "readyok");
}

TEST(Play, FindsMatesForBothColours) {
    // The mate distance is from the side to move: positive when it mates, negative when it is
    // mated, and 0 when no mate score may appear. An empty best leaves the move unchecked.
    struct Case {
        const char *fen, *best;
        int mate;
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", 1},
        {"r5k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", "a8a1", 1},
        {"6k1/8/6K1/8/8/8/8/7R w - - 0 1", "", 2},
        {"7k/8/5K2/8/8/8/8/1R6 w - - 0 1", "", 2},
        {"1r6/8/8/8/8/5k2/8/7K b - - 0 1", "", 2},
        {"k7/8/8/2K5/8/8/8/1R6 w - - 0 1", "", 3},
        {"1r6/8/8/8/2k5/8/8/K7 b - - 0 1", "", 3},
        {"k7/8/2K5/8/8/8/8/1Q6 b - - 0 1", "a8a7", -1},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "f3f7", 1},
        {"2r3k1/5ppp/8/8/8/8/5PPP/1R1R2K1 b - - 0 1", "", 0},
    };
    // One process searches every position with no ucinewgame in between, so the results must hold
    // whatever the earlier searches left behind.
    Engine e;
    for (const Case &c : cases) {
        std::string info;
        const std::string best = e.Search(std::string("position fen ") + c.fen, "go depth 16", info);
        const std::string mate = "score mate " + std::to_string(c.mate);
        if (c.mate != 0) {
            EXPECT_NE(info.find(mate), std::string::npos) << c.fen << "\n" << info;
        } else {
            EXPECT_EQ(info.find("score mate"), std::string::npos) << c.fen << "\n" << info;
        }
        if (*c.best) {
            // "bestmove " takes nine characters and the move four, so the cut at 13 drops a ponder
            // move.
            EXPECT_EQ(best.substr(0, 13), std::string("bestmove ") + c.best) << c.fen;
        }
    }
    // Checkmate and stalemate at the root.
    for (const char *fen : {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}) {
        // In the first position the rook checks along the eighth rank and the king's own pawns
        // shut it in; in the second the queen covers g7, g8 and h7 without giving check. A go must
        // be answered even with no legal move, or the caller would wait forever.
        std::string info;
        EXPECT_EQ(e.Search(std::string("position fen ") + fen, "go depth 5", info), "bestmove NULL") << fen;
    }
}

TEST(Play, DrawByTheFiftyMoveRuleScoresZero) {
    // White is a queen up, so only the rule can bring the score to zero: the halfmove clock stands
    // at 99, and one quiet move makes it 100.
    Engine e;
    std::string info;
    // Any move but a capture or pawn move completes the hundred plies.
    e.Search("position fen 8/8/8/4k3/8/8/2Q5/4K3 w - - 99 80", "go depth 8", info);
    EXPECT_NE(info.find("score cp 0 "), std::string::npos) << info;
}

TEST(Play, IsreadyStopAndPonderhitDuringASearch) {
    Engine e;
    e.Send("position startpos");
    e.Send("go infinite");
    // Waiting for a depth report makes sure the search is running before isready is sent.
    e.Until("info depth 6");
    const auto start = std::chrono::steady_clock::now();
    e.Send("isready");
    std::vector<std::string> lines = e.Until("readyok", 2000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 200);
    for (const std::string &l : lines) EXPECT_EQ(l.rfind("bestmove", 0), std::string::npos);
    e.Send("position fen 8/8/8/8/8/8/8/K6k w - - 0 1");  // ignored during the search
    e.Send("stop");
    lines = e.Until("bestmove", 5000);
    // ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
    EXPECT_EQ(lines.back().find("NULL"), std::string::npos);

    // Pondering: bestmove waits for ponderhit, then the search goes on as a timed one.
    e.Send("position startpos moves e2e4");
    e.Send("go ponder wtime 2000 btime 2000");
    e.Until("info depth 4");
    e.Send("ponderhit");
    // Black is to move, so btime applies. The wait of 5 s exceeds the whole 2 s clock, so a search
    // that stayed untimed after ponderhit would fail here.
    lines = e.Until("bestmove", 5000);
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
}

TEST(Play, MovetimeNodesAndMateLimits) {
    Engine e;
    std::string info;
    auto start = std::chrono::steady_clock::now();
    e.Search("position startpos", "go movetime 1000", info);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // movetime keeps back a reserve for the reply, so an answer slightly before 1000 ms is normal.
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 1400);

    // The node limit is exact to one per cent on one thread.
    e.Send("setoption name Threads value 1");
    e.Until("info string Optional Threads");
    e.Search("position startpos", "go nodes 20000", info);
    const long long nodes = std::stoll(Field(info, "nodes"));
    // The count comes from the last PV line, which may be printed before the search ends, so the
    // lower bound is looser than the upper one, 20000 plus one per cent.
    EXPECT_GE(nodes, 19000);
    EXPECT_LE(nodes, 20200);

    e.Search("position fen 7k/8/5K2/8/8/8/8/1R6 w - - 0 1", "go mate 2", info);
    EXPECT_NE(info.find("score mate 2"), std::string::npos) << info;

    // An unknown word is reported and skipped; the search runs with the rest.
    e.Send("position startpos");
    e.Send("go depth 3 frobnicate");
    const std::vector<std::string> lines = e.Until("bestmove");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "go string: frobnicate"), lines.end());

    // A refused position answers at once.
    e.Send("position fen 8/8/8/8/8/8/8/8 w - - 0 1");
    e.Send("go depth 5");
    const std::vector<std::string> refused = e.Until("bestmove", 2000);
    // The start position was set just before, so NULL also shows that go did not fall back to
    // searching it.
    EXPECT_EQ(refused.back(), "bestmove NULL");
}

TEST(Play, MultiPvAnalysisGivesDistinctOrderedLines) {
    Engine e;
    e.Send("setoption name MultiPV value 3");
    e.Until("info string Optional MultiPV 3");
    e.Send("position startpos");
    e.Send("go infinite");
    std::vector<std::string> lines = e.Until("info depth 7");
    e.Send("stop");
    // The last full report may lie on either side of the stop, so the lines read before it are
    // kept and the rest appended.
    for (const std::string &l : e.Until("bestmove")) lines.push_back(l);
    // The last complete report: the lines multipv 1, 2 and 3 printed together.
    std::vector<std::string> last(3);
    // Starts at 2 so that j - 2 cannot wrap below zero. Each later match overwrites the earlier
    // one, and a report cut short by the stop never matches.
    for (size_t j = 2; j < lines.size(); j++)
        if (lines[j].rfind("info multipv 3 ", 0) == 0 && lines[j - 1].rfind("info multipv 2 ", 0) == 0 &&
            lines[j - 2].rfind("info multipv 1 ", 0) == 0)
            last = {lines[j - 2], lines[j - 1], lines[j]};
    std::vector<std::string> firstMoves;
    // Higher than any centipawn score, so the first line always passes; equal scores are allowed
    // after that.
    int previous = 1 << 30;
    for (const std::string &l : last) {
        // Stays empty if no full report was found; stopping here keeps std::stoi from throwing on
        // an empty field.
        ASSERT_FALSE(l.empty());
        firstMoves.push_back(Field(l, "pv"));
        const int score = std::stoi(Field(l, "cp"));
        EXPECT_LE(score, previous) << l;
        previous = score;
    }
    EXPECT_NE(firstMoves[0], firstMoves[1]);
    EXPECT_NE(firstMoves[1], firstMoves[2]);
    EXPECT_NE(firstMoves[0], firstMoves[2]);
}

TEST(Play, QuitDuringASearchEndsAtOnce) {
    Engine e;
    e.Send("position startpos");
    e.Send("go infinite");
    e.Until("info depth 5");
    e.Send("quit");
    // No stop is sent first: quit alone must end the search and let the process exit with status 0
    // within a second.
    EXPECT_EQ(WaitForExit(e.process, 1000), 0);
}

TEST(Play, BenchmarkNodeCountIsTheSameOnEveryRun) {
    std::string totals[2];
    for (std::string &total : totals) {
        // A new process for each run gives both the same starting state. Only the text before "
        // Time" is kept, because elapsed time differs between runs.
        Engine e;
        e.Send("benchmark go depth 7");
        const std::vector<std::string> lines = e.Until("Total NPS", 120000);
        for (const std::string &l : lines)
            if (l.rfind("Total Nodes:", 0) == 0) total = l.substr(0, l.find(" Time"));
    }
    // Without this check, two runs that printed no total would compare equal and pass.
    EXPECT_FALSE(totals[0].empty());
    EXPECT_EQ(totals[0], totals[1]);
}

TEST(Play, NewGameDuringASearchStopsItFirst) {
    Engine e;
    e.Send("position startpos moves e2e4 e7e5");
    e.Send("go infinite");
    e.Until("info depth 5");
    e.Send("ucinewgame");
    std::vector<std::string> lines = e.Until("bestmove", 5000);
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
    // The game was reset after the bestmove; the engine goes on normally.
    e.Send("drawboard");
    // After e7e5 the black pawn row reads pppp1ppp, so the old game's position cannot match this
    // prefix.
    lines = e.Until("rnbqkbnr/pppppppp", 5000);
    EXPECT_EQ(lines.back(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0");
    // A stop while pondering ends the wait with the bestmove.
    e.Send("position startpos");
    e.Send("go ponder wtime 100000 btime 100000");
    e.Until("info depth 3");
    e.Send("stop");
    lines = e.Until("bestmove", 5000);
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
}

TEST(Play, SearchmovesRestrictsTheInfiniteAnalysis) {
    Engine e;
    e.Send("position startpos");
    e.Send("go infinite searchmoves a2a3 h2h3");
    e.Until("info depth 6");
    e.Send("stop");
    const std::vector<std::string> lines = e.Until("bestmove");
    const std::string best = lines.back().substr(0, 13);
    EXPECT_TRUE(best == "bestmove a2a3" || best == "bestmove h2h3") << lines.back();
    for (const std::string &l : lines)
        if (l.find(" pv ") != std::string::npos) {
            // searchmoves limits only the root move; the rest of the line is free, so just the
            // first move is compared.
            const std::string first = Field(l, "pv");
            EXPECT_TRUE(first == "a2a3" || first == "h2h3") << l;
        }
}
