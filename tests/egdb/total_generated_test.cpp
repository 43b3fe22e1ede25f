// TotalBase files made by the generator, read through the engine: published longest mates,
// short mates and draws against a separate mate search, database moves that keep their value
// until mate, and the TripleBase verification.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "egdb/triple.h"
#include "shell/position_cmd.h"
#include "support/database_games.h"
#include "support/engine_process.h"
#include "support/generated_tables.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

namespace {

// Tables made once for the whole suite.
struct Generated : testing::Test {
    static std::string dir;
    TestPosition tp;

    static void SetUpTestSuite() {
        // The suite's tables, shared with the other table tests and made once per generator.
        std::string error;
        dir = GeneratedTables(TestMaterials(), error);
        ASSERT_FALSE(dir.empty()) << error;
    }
    void SetUp() override {
        ResetTotalBases();
        std::snprintf(totalBaseDirectory, sizeof totalBaseDirectory, "%s", dir.c_str());
        testing::internal::CaptureStdout();
        RegisterTotalBases();
        testing::internal::GetCapturedStdout();
    }
};
std::string Generated::dir;

int TableNumber(const char *display) {
    for (int i = 0; i < totalTableCount; i++)
        if (!std::strcmp(TotalTables[i].displayName, display)) return i;
    return -1;
}

// The longest win of the side to move, in moves: over every position of the table, one more
// than the shortest loss its moves reach. Wins no longer than floor are not looked into (the
// answer is then floor), so that a check of a known longest win n with floor n - 1 only
// follows each won position to its first move that wins sooner.
int LongestWin(Position &pos, const char *display, int floor) {
    const int table = TableNumber(display);
    EXPECT_GE(table, 0) << display;
    if (table < 0) return -1;
    const TotalTable t = TotalTables[table];
    int longest = floor;
    for (uint64_t x = 0; x < t.positions; x++) {
        TablePlacement pl;
        IndexToPlacement(t, x, pl);
        if (!SetPlacement(pos, t, pl, true)) continue;
        ComputeAttackInfo(pos);
        int value = 0;
        if (!TotalProbe(pos, value) || value != 1) continue;
        // Only a position whose every winning move leaves a longer loss than the longest so
        // far can raise it: stop at the first move that does not.
        int shortest = 1000;
        Move list[MaxMoves];
        for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++) {
            if (!MakeLegalMove(pos, *m & MoveMask)) continue;
            int child = 0;
            if (TotalProbe(pos, child) && child >= 3) shortest = std::min(shortest, child - 3);
            UnmakeMove(pos, *m & MoveMask);
            if (shortest + 1 <= longest) break;
        }
        if (shortest < 1000) longest = std::max(longest, shortest + 1);
    }
    return longest;
}

TEST_F(Generated, PublishedLongestMates) {
    // A floor one below the known figure: a table whose longest win is shorter gives the
    // floor, one whose longest win is longer gives more.
    const struct {
        const char *display;
        int moves;
    } published[] = {{"KQK", 10}, {"KRK", 16}, {"KBNK", 33}, {"KQKR", 35}};
    for (const auto &p : published) EXPECT_EQ(LongestWin(tp.pos, p.display, p.moves - 1), p.moves) << p.display;
}

// Mate in at most n moves for the side to move, by plain search.
bool MatesWithin(Position &pos, int n);
bool IsMated(Position &pos) {
    ComputeAttackInfo(pos);
    return InCheck(pos) && LegalMoves(pos).empty();
}
bool MatesWithin(Position &pos, int n) {
    if (n == 0) return false;
    for (Move m : LegalMoves(pos)) {
        MakeMoveUncounted(pos, m);
        bool forced = IsMated(pos);
        if (!forced && n > 1) {
            const std::vector<Move> replies = LegalMoves(pos);
            forced = !replies.empty();
            for (Move r : replies) {
                MakeMoveUncounted(pos, r);
                const bool mates = MatesWithin(pos, n - 1);
                UnmakeMove(pos, r);
                if (!mates) {
                    forced = false;
                    break;
                }
            }
        }
        UnmakeMove(pos, m);
        if (forced) return true;
    }
    return false;
}

TEST_F(Generated, ShortMatesAndDrawsAgreeWithASearch) {
    // Random positions of the generated tables: mated now, mate in one or two for either side,
    // stalemate and bare-king draws, checked by a search that knows nothing of the tables.
    std::mt19937_64 rng(17);
    int checked = 0, mates = 0;
    for (const char *display : {"KQK", "KKQ", "KRK", "KKR", "KQKR", "KRKQ", "KRKN", "KNKR", "KPK", "KKP"}) {
        const int table = TableNumber(display);
        ASSERT_GE(table, 0) << display;
        const TotalTable t = TotalTables[table];
        for (int n = 0; n < 3000; n++) {
            TablePlacement pl;
            IndexToPlacement(t, rng() % t.positions, pl);
            if (!SetPlacement(tp.pos, t, pl, rng() & 1)) continue;
            ComputeAttackInfo(tp.pos);
            int value = 0;
            ASSERT_TRUE(TotalLookup(tp.pos, value)) << display;
            const bool noMoves = LegalMoves(tp.pos).empty();
            if (value == 3) {
                EXPECT_TRUE(IsMated(tp.pos)) << display;
                mates++;
            } else if (value == 2 && noMoves) {
                EXPECT_FALSE(InCheck(tp.pos)) << display;  // stalemate
            } else if (value == 4 || value == 5) {
                // Mated in one or two: every move allows a mate that soon, and in two some
                // defence avoids the mate in one.
                const int within = value - 3;
                bool holdsLonger = false;
                for (Move m : LegalMoves(tp.pos)) {
                    MakeMoveUncounted(tp.pos, m);
                    EXPECT_TRUE(MatesWithin(tp.pos, within)) << display;
                    if (within == 2) holdsLonger |= !MatesWithin(tp.pos, 1);
                    UnmakeMove(tp.pos, m);
                }
                EXPECT_TRUE(within == 1 || holdsLonger) << display;
                mates++;
            } else if (value == 1 && checked % 8 == 0) {
                // A win: some move leads to a loss for the other side.
                bool found = false;
                for (Move m : LegalMoves(tp.pos)) {
                    MakeMoveUncounted(tp.pos, m);
                    int child = 0;
                    found |= TotalLookup(tp.pos, child) && child >= 3;
                    UnmakeMove(tp.pos, m);
                }
                EXPECT_TRUE(found) << display;
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 5000);
    EXPECT_GT(mates, 50);
}

TEST_F(Generated, DatabaseMovesKeepTheWinUntilMate) {
    // Both sides play the database's move from random won positions: the value stays a win for
    // the winner after each defence, the loser's distance shrinks, and mate comes in time.
    std::mt19937_64 rng(23);
    int games = 0;
    for (const char *display : {"KQKR", "KRKN", "KQK", "KPK"}) {
        const TotalTable t = TotalTables[TableNumber(display)];
        for (int g = 0; g < 5; g++) {
            int value = 0;
            for (;;) {
                TablePlacement pl;
                IndexToPlacement(t, rng() % t.positions, pl);
                if (SetPlacement(tp.pos, t, pl, true) && TotalProbe(tp.pos, value) && value == 1) break;
            }
            int plies = 0, lastLoss = 1000;
            for (;; plies++) {
                ComputeAttackInfo(tp.pos);
                int v = 0;
                ASSERT_TRUE(TotalLookup(tp.pos, v)) << display;
                if (plies % 2 == 0) {
                    ASSERT_EQ(v, 1) << display << " after " << plies << " plies";
                } else {
                    ASSERT_GE(v, 3) << display;
                    ASSERT_LT(v, lastLoss) << display;
                    lastLoss = v;
                    if (v == 3) {
                        EXPECT_TRUE(IsMated(tp.pos));
                        break;
                    }
                }
                Move move;
                int distance;
                ASSERT_TRUE(TotalBestMove(tp.pos, move, distance)) << display;
                ASSERT_NE(move, 0u) << display;
                MakeMoveUncounted(tp.pos, move);
                // Captures and promotions leave the table: the game goes on in the smaller one.
                tp.pos.state->fifty = 0;
                ASSERT_LT(plies, 200) << display;
            }
            games++;
        }
    }
    EXPECT_EQ(games, 20);
}

TEST_F(Generated, VerificationAgreesWithTheTripleBases) {
    std::snprintf(tripleBaseDirectory, sizeof tripleBaseDirectory, "%s", dir.c_str());
    testing::internal::CaptureStdout();
    LoadTripleBases();
    std::string out = testing::internal::GetCapturedStdout();
    for (const auto &codes : {std::vector<int>{7, 0, 0, 0}, {6, 0, 0, 0}, {1, 0, 0, 0}, {9, 0, 0, 0}}) {
        const int code[4] = {codes[0], codes[1], codes[2], codes[3]};
        testing::internal::CaptureStdout();
        const bool agreed = VerifyTriple(tp.pos, code);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(agreed) << out.substr(0, 2000);
        char done[64];
        std::snprintf(done, sizeof done, " %d|%d|%d|%d\n", code[0], code[1], code[2], code[3]);
        EXPECT_NE(out.find("AllDone "), std::string::npos) << out.substr(0, 2000);
        EXPECT_NE(out.find(done), std::string::npos);
        EXPECT_EQ(out.find("TotalBase failed"), std::string::npos) << out.substr(0, 2000);
    }
}

TEST_F(Generated, GamesAgainstAFullStrengthDefender) {
    if (RefereePath().empty()) GTEST_SKIP() << "the referee engine is not installed";
    std::mt19937_64 rng(31);
    auto positionOf = [&](const char *display, int wanted) {
        const TotalTable t = TotalTables[TableNumber(display)];
        for (;;) {
            TablePlacement pl;
            IndexToPlacement(t, rng() % t.positions, pl);
            int value = 0;
            if (!SetPlacement(tp.pos, t, pl, rng() & 1) || !TotalProbe(tp.pos, value) || value != wanted) continue;
            ComputeAttackInfo(tp.pos);
            if (InCheck(tp.pos)) continue;
            char fen[128];
            return std::string(WriteFen(tp.pos, fen));
        }
    };
    const char *won[] = {"KQKR", "KRKN", "KBNK", "KRKN"};
    for (int g = 0; g < 20; g++) {
        const std::string fen = positionOf(won[g % 4], 1);
        EXPECT_EQ(PlayDatabaseGame(tp, fen, {dir, true}).result, "mate") << fen;
    }
    for (int g = 0; g < 10; g++) {
        const std::string fen = positionOf(g % 2 ? "KNKR" : "KRKN", 2);
        EXPECT_EQ(PlayDatabaseGame(tp, fen, {dir, false}).result, "held") << fen;
    }
}

}  // namespace
