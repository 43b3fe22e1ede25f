// The TripleBase side of the protocol, through the engine binary: the directory option and
// the load button, triple-lookup, and database scores and tbhits in a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "triple_files.h"

namespace {

constexpr int ReplyMs = 10000;

struct TripleSession : TripleFiles {
    EngineProcess engine;

    void SetUp() override {
        TripleFiles::SetUp();
        ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
    }

    // Output of the commands up to the readyok that follows them.
    std::vector<std::string> Exchange(const std::vector<std::string> &commands) {
        for (const std::string &c : commands) EXPECT_TRUE(SendLine(engine, c)) << c;
        EXPECT_TRUE(SendLine(engine, "isready"));
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs));
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    std::vector<std::string> Load() {
        return Exchange({"setoption name OrrelTripleBaseDirectory value " + dir,
                         "setoption name LoadOrrelTripleBases"});
    }

    std::string Lookup(const std::string &fen) {
        const std::vector<std::string> lines = Exchange({"position fen " + fen, "triple-lookup"});
        for (const std::string &l : lines)
            if (l.rfind("OrrelTripleValue ", 0) == 0) return l.substr(17);
        return "(no answer)";
    }
};

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(TripleSession, ButtonLoadsTheDirectoryAndLookupAnswers) {
    Write("3/TRIPLE.Kwrbb", SingleValueFile(2).bytes);
    Write("3/TRIPLE.Kwqbr", SingleValueFile(1).bytes);
    Write("TRIPLE.Rq", SingleValueFile(3).bytes);
    // Before the button no table answers.
    EXPECT_EQ(Lookup("8/8/8/3k4/8/2b5/8/R3K3 w - - 0 1"), "-100");

    const std::vector<std::string> first = Load();
    EXPECT_TRUE(Has(first, "info string Optional OrrelTripleBaseDirectory " + dir));
    EXPECT_TRUE(Has(first, "info string Reading directory " + dir + "/3"));
    EXPECT_TRUE(Has(first, "info string Directory " + dir + "/Z not found"));
    EXPECT_TRUE(Has(first, "info string 3 OrrelTripleBases (1mb): 0 data 0+0 indici"));
    EXPECT_EQ(first.back(), "info string Button LoadOrrelTripleBases pushed, action worked true");
    // Pressed again: the same lines, the same set.
    EXPECT_EQ(Load(), first);

    struct Case {
        const char *fen;
        const char *value;
    } cases[] = {
        {"8/8/8/3k4/8/2b5/8/R3K3 w - - 0 1", "0"},
        {"8/8/8/3k4/8/7r/8/Q3K3 w - - 0 1", "1"},
        {"8/8/8/3k4/8/7q/8/R3K3 w - - 0 1", "-1"},
        {"8/8/8/3k4/8/7q/8/R3K3 w Q - 0 1", "-100"},   // castling rights
        {"4k3/8/8/8/4pP2/8/8/4K3 b - f3 0 1", "-100"},  // en passant square
        {"8/8/8/3k4/8/7n/8/R3K3 w - - 0 1", "-100"},    // no table
        {"R6k/6pp/8/8/8/8/8/4K3 b - - 0 1", "-1"},      // mated with five men
    };
    for (const Case &c : cases) EXPECT_EQ(Lookup(c.fen), c.value) << c.fen;
}

TEST_F(TripleSession, SearchScoresComeFromTheTablesAndTbhitsAreReported) {
    // KQRvKR won for the side to move, lost for black to move. The root keeps a castling
    // right, so that it is not decided by the tables itself (which would keep the search's
    // evaluations from probing them); every king move leads into them.
    Write("TRIPLE.QRr", SingleValueFile(1).bytes);
    Write("TRIPLE.Rqr", SingleValueFile(3).bytes);
    Load();
    for (const std::string &c : {std::string("setoption name Threads value 1"),
                                 std::string("position fen 8/2r5/8/3k4/8/8/8/Q3K2R w K - 0 1"),
                                 std::string("go depth 5")})
        ASSERT_TRUE(SendLine(engine, c));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReceiveUntil(engine, "bestmove", lines, 60000));
    const std::regex scoreLine(".* tbhits ([0-9]+) score cp (-?[0-9]+) .*");
    int withTbhits = 0, last = 0;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, scoreLine)) {
            withTbhits++;
            EXPECT_GT(std::stoll(m[1]), 0);
            last = std::stoi(m[2]);
        }
    }
    EXPECT_GT(withTbhits, 0);
    // A database win one ply from the root with five men: 21000 - 64 x 11 plus the material
    // term (about a queen).
    EXPECT_GT(last, 20296 + 500);
    EXPECT_LT(last, 20296 + 1500);
}

TEST_F(TripleSession, OverlongDirectoryIsRefusedAndTheOldOneKept) {
    // A cut path could name another directory: the value is refused and the option unchanged.
    const std::string longPath = "/" + std::string(3000, 'd');
    const std::vector<std::string> lines =
        Exchange({"setoption name OrrelTripleBaseDirectory value " + longPath,
                  "setoption name LoadOrrelTripleBases"});
    EXPECT_TRUE(Has(lines, "info string Optional OrrelTripleBaseDirectory value longer than 1023 "
                           "characters, unchanged"));
    EXPECT_TRUE(Has(lines, "info string OrrelTripleBaseDirectory is not set"));
    EXPECT_TRUE(Has(lines, "info string 0 OrrelTripleBases (1mb): 0 data 0+0 indici"));
}

}  // namespace
