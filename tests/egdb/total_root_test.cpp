// The database's move at the root: the fastest mate and the distance printed for it, the
// fifty-move count, a distance that falls against every defence, and tables whose values
// contradict their moves, in process and through the engine binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/attacks.h"
#include "board/makemove.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "search/root_database.h"
#include "shell/position_cmd.h"
#include "shell/report.h"
#include "support/engine_process.h"
#include "support/generated_tables.h"
#include "support/legal_moves.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

namespace {

// Registers the tables of a directory in process, its lines swallowed.
void RegisterTables(const std::string &dir) {
    ResetTotalBases();
    std::snprintf(totalBaseDirectory, sizeof totalBaseDirectory, "%s", dir.c_str());
    testing::internal::CaptureStdout();
    RegisterTotalBases();
    SetTotalBaseCacheSize(128);
    testing::internal::GetCapturedStdout();
}

int TableNumber(const char *display) {
    for (int i = 0; i < totalTableCount; i++)
        if (!std::strcmp(TotalTables[i].displayName, display)) return i;
    return -1;
}

std::string Text(Move move) {
    char buffer[8];
    return MoveText(move, buffer);
}

// The database's decision at the root of the position, its lines swallowed: false when the
// databases leave the move to the search.
bool RootMove(Position &pos, DatabaseMove &result) {
    testing::internal::CaptureStdout();
    const bool decided = RootDatabaseMove(pos, result);
    testing::internal::GetCapturedStdout();
    return decided;
}

// The value byte after the move, or -100 when the look-up fails.
int ValueAfter(Position &pos, Move move) {
    MakeMoveUncounted(pos, move);
    ComputeAttackInfo(pos);
    int value = -100;
    if (!TotalLookup(pos, value)) value = -100;
    UnmakeMove(pos, move);
    return value;
}

TEST(RootDatabaseMove, PlaysTheFastestMateUnlessTheFiftyMoveRuleWouldEndTheGameFirst) {
    std::string error;
    const std::string dir = GeneratedTables(TestMaterials(), error);
    ASSERT_FALSE(dir.empty()) << error;
    TestPosition tp;
    RegisterTables(dir);
    struct Case {
        const char *what, *fen, *move;
        int mate;  // of the line played, in moves
    };
    // Each has a capture that keeps the win, slower than a quiet mate.
    const Case cases[] = {
        {"mate in one beside KxR (mate in 6)", "8/8/8/6Q1/r7/1K6/8/1k6 w - - 0 1", "g5g1", 1},
        {"mate in one, the count at 99", "8/8/8/6Q1/r7/1K6/8/1k6 w - - 99 80", "g5g1", 1},
        {"mate in 7 beside KxR (mate in 9)", "8/5Q2/8/8/7r/6K1/8/3k4 w - - 0 1", "f7b3", 7},
        {"mate in 7, 13 plies and 86 make 99", "8/5Q2/8/8/7r/6K1/8/3k4 w - - 86 60", "f7b3", 7},
        {"mate in 7, 13 plies and 87 make 100", "8/5Q2/8/8/7r/6K1/8/3k4 w - - 87 60", "g3h4", 9},
        {"mate in 8 beside KxR (mate in 10)", "1Q6/8/8/8/3k4/r7/1K6/8 w - - 0 1", "b8f4", 8},
        // Nothing resets the count: the fastest mate, whatever the count.
        {"KRvK, the count at 95", "8/8/8/4k3/8/8/8/KR6 w - - 95 70", "b1e1", 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tp.Set(c.fen));
        DatabaseMove result;
        ASSERT_TRUE(RootMove(tp.pos, result));
        EXPECT_EQ(Text(result.move), c.move);
        EXPECT_EQ(result.mate, c.mate);
        // The distance printed is the table's for the move played.
        EXPECT_EQ(ValueAfter(tp.pos, result.move), 3 + c.mate - 1);
    }
}

// From won KRRvKR positions: the mate printed is the table's distance after the move played,
// and after every defence the next one is at least one move shorter.
TEST(RootDatabaseMove, FiveManMatesFallAgainstEveryDefence) {
    std::string error;
    const std::string dir = FiveManTables(error);
    ASSERT_FALSE(dir.empty()) << error;
    TestPosition tp;
    RegisterTables(dir);
    const int table = TableNumber("KRRKR");
    ASSERT_GE(table, 0);
    const TotalTable t = TotalTables[table];
    std::mt19937_64 rng(41);
    int positions = 0, defences = 0, mateInOne = 0;
    while (positions < 200) {
        TablePlacement pl;
        IndexToPlacement(t, rng() % t.positions, pl);
        if (!SetPlacement(tp.pos, t, pl, true)) continue;
        ComputeAttackInfo(tp.pos);
        int value = 0;
        if (!TotalLookup(tp.pos, value) || value != 1) continue;
        positions++;
        DatabaseMove first;
        ASSERT_TRUE(RootMove(tp.pos, first));
        ASSERT_GE(first.mate, 1);
        ASSERT_EQ(ValueAfter(tp.pos, first.move), 3 + first.mate - 1) << Text(first.move);
        mateInOne += first.mate == 1;
        MakeMoveUncounted(tp.pos, first.move);
        for (Move reply : LegalMoves(tp.pos)) {
            MakeMoveUncounted(tp.pos, reply);
            ComputeAttackInfo(tp.pos);
            int after = 0;
            ASSERT_TRUE(TotalLookup(tp.pos, after));
            ASSERT_EQ(after, 1) << Text(first.move) << " " << Text(reply);
            DatabaseMove next;
            ASSERT_TRUE(RootMove(tp.pos, next)) << Text(first.move) << " " << Text(reply);
            EXPECT_LE(next.mate, first.mate - 1) << Text(first.move) << " " << Text(reply);
            EXPECT_EQ(ValueAfter(tp.pos, next.move), 3 + next.mate - 1);
            UnmakeMove(tp.pos, reply);
            defences++;
        }
        UnmakeMove(tp.pos, first.move);
    }
    EXPECT_GT(defences, 1000);
    EXPECT_GT(mateInOne, 0);
}

// Tables made of one value each, which the moves between their positions contradict: the
// table of the position whose value fails is named once and no longer read.
TEST(RootDatabaseMove, TablesThatContradictTheirMovesAreNamedOnceAndDropped) {
    TestPosition tp;
    struct Case {
        uint8_t queen, bareKing;  // the values of KQK and KKQ
        const char *fen, *table, *what;
    };
    const char *white = "8/8/8/4k3/8/8/8/KQ6 w - - 0 1", *black = "8/8/8/4k3/8/8/8/KQ6 b - - 0 1";
    const Case cases[] = {
        {1, 1, white, "KQK", "a won position has no winning move"},
        {2, 5, white, "KQK", "a drawn position has a winning move"},
        {2, 1, white, "KQK", "a drawn position has no drawing move"},
        {5, 2, white, "KQK", "a lost position has a move that does not lose"},
        {1, 5, black, "KKQ", "a lost position has a defence longer than its distance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.path + "/3");
        WriteConstantTable(dir.path + "/3", "Q", c.queen);
        WriteConstantTable(dir.path + "/3", "q", c.bareKing);
        RegisterTables(dir.path);
        ASSERT_TRUE(tp.Set(c.fen));
        Move move;
        int distance;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(TotalBestMove(tp.pos, move, distance));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "info string OrrelTotalBase " + dir.path + "/3/COMP." + c.table +
                      " unusable: inconsistent values, " + c.what + "\n");
        // Not read again: the position has no value now, and the next call fails silently.
        int value;
        EXPECT_FALSE(TotalLookup(tp.pos, value));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(TotalBestMove(tp.pos, move, distance));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// Through the engine binary, as the problems were found.
struct RootSession : testing::Test {
    EngineProcess engine;

    void SetUp() override { ASSERT_TRUE(StartProcess(engine, TavrinnPath())); }

    void Register(const std::string &dir) {
        SendLine(engine, "setoption name OrrelTotalBaseDirectory value " + dir);
        SendLine(engine, "setoption name RegisterOrrelTotalBases");
        SendLine(engine, "isready");
        std::vector<std::string> lines;
        ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, 20000));
    }
    // The lines of a search up to bestmove.
    std::vector<std::string> Go(const std::string &position, const std::string &go = "go depth 1") {
        SendLine(engine, "position " + position);
        SendLine(engine, go);
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "bestmove", lines, 20000)) << position;
        return lines;
    }
};

// The depth-0 line: the mate in moves and the move.
const std::regex MateLine(
    "info depth 0 score mate (-?[0-9]+) nodes 0 time [0-9]+ tbhits [0-9]+ pv (\\S+)");

// Mate N and the move of the database's line among the lines; false when there is none.
bool DatabaseMate(const std::vector<std::string> &lines, int &mate, std::string &move) {
    for (const std::string &l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, MateLine)) continue;
        mate = std::stoi(m[1].str());
        move = m[2].str();
        return true;
    }
    return false;
}

// A KQKR table with the values of KRKQ, beside the right tables of the other materials: the
// lost value it gives the root is contradicted by the first move, and the engine used to follow
// the losses down without end until it crashed. The listed KQKR pair is taken out of 4/, so
// that the copy, which no manifest lists, is the table the root reads.
TEST_F(RootSession, ATableUnderAnotherNameIsNamedAndTheSearchAnswers) {
    std::string error;
    const std::string shared = GeneratedTables(TestMaterials(), error);
    ASSERT_FALSE(shared.empty()) << error;
    TempDir t;
    for (const char *sub : {"2", "3", "4"})
        fs::copy(shared + "/" + sub, t.path + "/" + sub, fs::copy_options::recursive);
    fs::remove(t.path + "/4/iCOMP.KQKR");
    fs::remove(t.path + "/4/COMP.KQKR");
    fs::copy_file(shared + "/4/iCOMP.KRKQ", t.path + "/iCOMP.KQKR");
    fs::copy_file(shared + "/4/COMP.KRKQ", t.path + "/COMP.KQKR");
    Register(t.path);
    const std::string fen = "2Q5/8/8/8/8/8/r2k4/6K1 w - - 0 1";
    TestPosition tp(fen);
    std::vector<std::string> legal;
    for (Move m : LegalMoves(tp.pos)) legal.push_back("bestmove " + Text(m));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const std::vector<std::string> lines = Go("fen " + fen);
        ASSERT_FALSE(lines.empty());
        const std::string named = "info string OrrelTotalBase " + t.path +
                                  "/COMP.KQKR unusable: inconsistent values, a lost position has a "
                                  "move that does not lose";
        // Said once, then the table is left alone.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), named), round == 0 ? 1 : 0);
        const std::string best = lines.back().substr(0, lines.back().find(" ponder"));
        EXPECT_NE(std::find(legal.begin(), legal.end(), best), legal.end()) << lines.back();
    }
    SendLine(engine, "quit");
    EXPECT_EQ(WaitForExit(engine, 20000), 0);
}

// The mate in one beside a capture of the rook that also wins.
TEST_F(RootSession, FiveManMateInOneBesideAWinningCapture) {
    std::string error;
    const std::string dir = FiveManTables(error);
    ASSERT_FALSE(dir.empty()) << error;
    Register(dir);
    const std::vector<std::string> lines = Go("fen 6k1/4R3/8/2R4K/8/4r3/8/8 w - - 0 1");
    int mate = 0;
    std::string move;
    ASSERT_TRUE(DatabaseMate(lines, mate, move));
    EXPECT_EQ(mate, 1);
    EXPECT_EQ(move, "c5c8");
    EXPECT_EQ(lines.back(), "bestmove c5c8");
}

// Six-man KRRvKRR, where the tables have been made: TAVRINN_SIX_MAN_TABLES names their folder.
// A mate in one beside a winning capture, and a mate that falls after every defence.
TEST_F(RootSession, SixManMatesAreTheFastestAndFall) {
    const char *dir = std::getenv("TAVRINN_SIX_MAN_TABLES");
    if (!dir || !fs::exists(std::string(dir) + "/6/iCOMP.KRRKRR"))
        GTEST_SKIP() << "TAVRINN_SIX_MAN_TABLES does not name a folder with KRRvKRR";
    Register(dir);
    // KRRvKRR's data file is checked in the background: searches go without it until then.
    std::vector<std::string> lines;
    int mate = 0;
    std::string move;
    for (int tries = 0; tries < 100; tries++) {
        lines = Go("fen 5K2/4r3/8/6R1/1R5r/8/k7/8 w - - 0 1");
        if (DatabaseMate(lines, mate, move)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(DatabaseMate(lines, mate, move));
    EXPECT_EQ(mate, 1);
    EXPECT_EQ(move, "g5a5");

    const std::string fen = "8/5K2/1R4r1/8/8/8/4r2R/k7 w - - 0 1";
    ASSERT_TRUE(DatabaseMate(Go("fen " + fen), mate, move));
    TestPosition tp(fen + " moves " + move);
    for (Move reply : LegalMoves(tp.pos)) {
        const std::string line = "fen " + fen + " moves " + move + " " + Text(reply);
        int next = 0;
        std::string nextMove;
        ASSERT_TRUE(DatabaseMate(Go(line), next, nextMove)) << line;
        EXPECT_LE(next, mate - 1) << line;
    }
}

}  // namespace
