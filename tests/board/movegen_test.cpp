// Move generation keys and order, evasions, checking moves, pseudo-legality and the exchange test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "shell/report.h"
#include "../support/test_position.h"

namespace {

// The generators order by tables the caller hands in; most checks here need no ordering
// (NoHistory).

std::vector<Move> ToVector(const Move *list) {
    std::vector<Move> moves;
    for (; *list; list++) moves.push_back(*list);
    return moves;
}

std::string Text(Move m) {
    char buffer[8];
    return MoveText(m, buffer);
}

Move Find(const std::vector<Move> &moves, const std::string &text) {
    for (Move m : moves)
        if (Text(m) == text) return m;
    return 0;
}

std::vector<std::string> Texts(const std::vector<Move> &moves) {
    std::vector<std::string> texts;
    for (Move m : moves) texts.push_back(Text(m));
    return texts;
}

Move Parse(const Position &pos, const std::string &text) {
    Move list[MaxMoves];
    Move *end = pos.whiteToMove
                    ? GenQuiet<White>(pos, GenCaptures<White>(pos, list, pos.pieceBB[8]), NoHistory)
                    : GenQuiet<Black>(pos, GenCaptures<Black>(pos, list, pos.pieceBB[0]), NoHistory);
    for (Move *m = list; m < end; m++)
        if (Text(*m) == text) return *m & MoveMask;
    return 0;
}

}  // namespace

TEST(MoveGen, PromotionsAcrossCapturesAndQuietMoves) {
    // Black king on d6: the knight promotion on e8 checks.
    TestPosition t("8/4P3/3k4/8/8/8/8/4K3 w - - 0 1");
    Move list[MaxMoves];
    std::vector<Move> captures = ToVector((GenCaptures(t.pos, list, ~0ULL), list));
    ASSERT_EQ(Texts(captures), (std::vector<std::string>{"e7e8q", "e7e8n"}));
    EXPECT_EQ(captures[0] & ~MoveMask, 0xD8000000u);
    EXPECT_EQ(captures[1] & ~MoveMask, 0xC2000000u);
    std::vector<Move> quiet = ToVector((GenQuiet(t.pos, list, NoHistory), list));
    EXPECT_TRUE(Find(quiet, "e7e8r") && Find(quiet, "e7e8b"));
    EXPECT_FALSE(Find(quiet, "e7e8n"));

    // Without the check the knight promotion is a quiet move.
    TestPosition u("8/4P3/8/8/8/k7/8/4K3 w - - 0 1");
    captures = ToVector((GenCaptures(u.pos, list, ~0ULL), list));
    EXPECT_EQ(Texts(captures), (std::vector<std::string>{"e7e8q"}));
    quiet = ToVector((GenQuiet(u.pos, list, NoHistory), list));
    EXPECT_TRUE(Find(quiet, "e7e8n") && Find(quiet, "e7e8r") && Find(quiet, "e7e8b"));

    // A bishop promotion on a light square is the light-square bishop, on a dark one the dark.
    TestPosition b("3r1n2/4P3/8/8/8/k7/8/4K3 w - - 0 1");
    MakeMove(b.pos, MakeMoveWord(52, 60, FlagPromoBishop));
    EXPECT_EQ(b.pos.board[60], WLightBishop);  // e8
    UnmakeMove(b.pos, MakeMoveWord(52, 60, FlagPromoBishop));
    MakeMove(b.pos, MakeMoveWord(52, 59, FlagPromoBishop));
    EXPECT_EQ(b.pos.board[59], WDarkBishop);  // d8
}

TEST(MoveGen, CaptureKeysAndTargets) {
    TestPosition t("4k3/8/8/2q1r3/3P4/8/8/4K3 w - - 0 1");
    Move list[MaxMoves];
    std::vector<Move> captures = ToVector((GenCaptures(t.pos, list, ~0ULL), list));
    ASSERT_EQ(Texts(captures), (std::vector<std::string>{"d4c5", "d4e5"}));
    EXPECT_EQ(captures[0] & ~MoveMask, 0xD0200000u);
    EXPECT_EQ(captures[1] & ~MoveMask, 0xC8200000u);
    // En passant and quiet queen promotions do not depend on the target set.
    TestPosition e("4k3/6P1/8/3pP3/8/8/8/4K3 w - d6 0 1");
    captures = ToVector((GenCaptures<White>(e.pos, list, 0), list));
    EXPECT_EQ(Texts(captures), (std::vector<std::string>{"e5d6", "g7g8q"}));
    // In a chained list the only zero word is the terminator.
    TestPosition s("startpos");
    Move *end = GenQuiet(s.pos, GenCaptures(s.pos, list, ~0ULL), NoHistory);
    EXPECT_EQ(end - list, 20);
    EXPECT_EQ(std::count(list, end, 0u), 0);
}

TEST(MoveGen, QuietKeysCarryHistoryAndCheckHint) {
    TestPosition t("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
    uint16_t history[16 * 64];
    std::fill(history, history + 16 * 64, uint16_t(2048));
    history[WRook * 64 + 3] = 3000;  // d1
    Move list[MaxMoves];
    std::vector<Move> quiet = ToVector((GenQuiet(t.pos, list, history), list));
    ASSERT_FALSE(quiet.empty());
    EXPECT_EQ(Text(quiet[0]), "e1c1");  // castling first
    EXPECT_EQ(FlagOf(quiet[0]), FlagCastle);
    const Move rookCheck = Find(quiet, "a1a8");
    ASSERT_TRUE(rookCheck);
    EXPECT_EQ(rookCheck >> 16, 2048u);
    EXPECT_TRUE(rookCheck & CheckHint);
    EXPECT_FALSE(Find(quiet, "a1a2") & CheckHint);
    EXPECT_EQ(Find(quiet, "a1d1") >> 16, 3000u);
    // Castling through an attacked square is not listed.
    TestPosition a("4k3/8/8/8/8/8/5r2/4K2R w K - 0 1");
    quiet = ToVector((GenQuiet(a.pos, list, history), list));
    EXPECT_FALSE(Find(quiet, "e1g1"));
}

TEST(MoveGen, GainMovesAreFilteredAndSorted) {
    TestPosition t("4k3/8/8/8/8/8/4P3/4K1N1 w - - 0 1");
    Position &pos = t.pos;
    static int16_t gain[16 * 64 * 64] = {};
    auto at = [&](int piece, const char *from, const char *to) -> int16_t & {
        return gain[(piece * 64 + (from[0] - 'a') + 8 * (from[1] - '1')) * 64 +
                    (to[0] - 'a') + 8 * (to[1] - '1')];
    };
    at(WKnight, "g1", "f3") = 30;
    at(WPawn, "e2", "e4") = 50;
    at(WKing, "e1", "d1") = 30;
    at(WKnight, "g1", "h3") = -5;
    Move list[MaxMoves];
    std::vector<Move> moves = ToVector((GenGainMoves(pos, list, gain, 0), list));
    // Zero gains pass a zero threshold; larger gains first, ties by from- then to-square.
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(Text(moves[0]), "e2e4");
    EXPECT_EQ(moves[0] >> 16, 50u);
    EXPECT_EQ(Text(moves[1]), "g1f3");
    EXPECT_EQ(Text(moves[2]), "e1d1");
    EXPECT_FALSE(Find(moves, "g1h3"));
}

TEST(Evasions, KingMovesCapturesAndInterpositions) {
    // Double check: only king moves, none along the checking rook's line.
    TestPosition d("4k3/8/8/8/8/5n2/8/r3K3 w - - 0 1");
    Move list[MaxMoves];
    std::vector<Move> moves = ToVector((GenEvasions(d.pos, list), list));
    for (Move m : moves) EXPECT_EQ(FromSq(m), 4) << Text(m);
    EXPECT_FALSE(Find(moves, "e1f1"));
    // An adjacent undefended rook may be taken; the square behind the king is no escape.
    TestPosition r("4k3/8/8/8/8/8/8/3rK3 w - - 0 1");
    moves = ToVector((GenEvasions(r.pos, list), list));
    EXPECT_TRUE(Find(moves, "e1d1"));
    EXPECT_FALSE(Find(moves, "e1f1"));
    // Check by a pawn keeps the square diagonally behind the king.
    TestPosition p("4k3/8/8/8/8/8/3p4/4K3 w - - 0 1");
    moves = ToVector((GenEvasions(p.pos, list), list));
    EXPECT_TRUE(Find(moves, "e1f2"));
    EXPECT_TRUE(Find(moves, "e1d2"));
    // En passant answers a check by the pawn that just made the double step, and only that check.
    TestPosition e("8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1");
    moves = ToVector((GenEvasions(e.pos, list), list));
    EXPECT_TRUE(Find(moves, "e4d3"));
    // Interposition on the promotion rank: four promotions, the queen first.
    TestPosition i("r3K2k/1P6/8/8/8/8/8/8 w - - 0 1");
    moves = ToVector((GenEvasions(i.pos, list), list));
    std::vector<std::string> promotions;
    for (Move m : moves)
        if (IsPromotion(m)) promotions.push_back(Text(m));
    // Taking the checker first, then the interposition.
    EXPECT_EQ(promotions, (std::vector<std::string>{"b7a8q", "b7a8n", "b7a8r", "b7a8b", "b7b8q",
                                                    "b7b8n", "b7b8r", "b7b8b"}));
    EXPECT_EQ(Find(moves, "b7a8q") & ~MoveMask, 0xE8200000u);
    EXPECT_EQ(Find(moves, "b7a8n") & ~MoveMask, 0u);
    EXPECT_EQ(Find(moves, "b7b8q") & ~MoveMask, 0x06008000u);
    EXPECT_EQ(Find(moves, "b7b8r") & ~MoveMask, 0u);
}

TEST(Checks, DirectAndDiscoveredChecks) {
    Move list[MaxMoves];
    // A queen between an own rook and the enemy king uncovers nothing: only its direct checks.
    TestPosition q("4k3/8/8/8/4Q3/8/8/K3R3 w - - 0 1");
    std::vector<Move> moves = ToVector((GenChecks(q.pos, list, q.pos.pieceBB[8]), list));
    for (Move m : moves) {
        ASSERT_TRUE(MakeLegalMove(q.pos, m)) << Text(m);
        EXPECT_TRUE(InCheck(q.pos)) << Text(m);
        UnmakeMove(q.pos, m);
    }
    ComputeAttackInfo(q.pos);
    // A knight blocking a rook line gives discovered checks with every move; the two that also
    // check directly are listed again.
    TestPosition n("4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1");
    moves = ToVector((GenChecks(n.pos, list, n.pos.pieceBB[8]), list));
    int knightMoves = 0;
    for (Move m : moves) knightMoves += FromSq(m) == 28;
    EXPECT_EQ(knightMoves, 10);
    // A checking pawn step onto an undefended square with nothing behind the pawn is not listed.
    TestPosition p("8/8/3k4/8/8/4P3/8/K7 w - - 0 1");
    moves = ToVector((GenChecks(p.pos, list, p.pos.pieceBB[8]), list));
    EXPECT_FALSE(Find(moves, "e3e4"));
    // With a rook behind it on its file the step is backed and listed.
    TestPosition r("8/8/8/3k4/8/4P3/8/K3R3 w - - 0 1");
    moves = ToVector((GenChecks(r.pos, list, r.pos.pieceBB[8]), list));
    EXPECT_TRUE(Find(moves, "e3e4"));
}

TEST(Checks, RandomPositionsGiveOnlyPseudoLegalMovesOffTheExcludedSet) {
    std::mt19937 rng(7);
    for (int game = 0; game < 40; game++) {
        TestPosition t(game % 2 ? "startpos"
                                : "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
        Position &pos = t.pos;
        for (int ply = 0; ply < 80; ply++) {
            Move list[MaxMoves];
            Move *end = GenPseudoLegalMoves(pos, list);
            std::vector<Move> legal;
            for (Move *m = list; m < end; m++)
                if (MakeLegalMove(pos, *m & MoveMask)) {
                    legal.push_back(*m & MoveMask);
                    UnmakeMove(pos, *m & MoveMask);
                }
            ComputeAttackInfo(pos);
            if (legal.empty()) break;
            if (!InCheck(pos)) {
                const Bitboard excluded = pos.pieceBB[pos.whiteToMove ? 8 : 0];
                Move checks[MaxMoves];
                int directChecks = 0, directGiven = 0;
                for (Move *c = checks, *ce = GenChecks(pos, checks, excluded); c < ce; c++) {
                    EXPECT_TRUE(MoveIsPseudoLegal(pos, *c)) << Text(*c);
                    const bool candidate =
                        (pos.whiteToMove ? pos.state->blackKingBlockers : pos.state->whiteKingBlockers) &
                        Bit(FromSq(*c));
                    if (!candidate) {
                        directChecks++;
                        if (MakeLegalMove(pos, *c)) {
                            directGiven += InCheck(pos);
                            UnmakeMove(pos, *c);
                        } else {
                            directGiven++;
                        }
                        ComputeAttackInfo(pos);
                    }
                }
                EXPECT_EQ(directChecks, directGiven);
            }
            MakeMove(pos, legal[rng() % legal.size()]);
        }
    }
}

TEST(PseudoLegal, HashMoveTests) {
    TestPosition t("r3k2r/8/8/3pP3/8/8/3P4/R3K2R w KQkq d6 0 1");
    Position &pos = t.pos;
    struct Case {
        Move move;
        bool expected;
    };
    const Case cases[] = {
        {MakeMoveWord(36, 43, FlagEnPassant), true},   // e5xd6 en passant
        {MakeMoveWord(36, 43), false},                  // the same without the flag: d6 is empty
        {MakeMoveWord(36, 44), true},                   // e5e6
        {MakeMoveWord(11, 27), true},                   // d2d4
        {MakeMoveWord(4, 6, FlagCastle), true},         // e1g1
        {MakeMoveWord(4, 2, FlagCastle), true},         // e1c1
        {MakeMoveWord(7, 6, FlagCastle), false},        // the rook cannot castle
        {MakeMoveWord(11, 19, FlagPromoQueen), false},  // no promotion off the last rank
        {MakeMoveWord(0, 3, FlagPromoQueen), false},    // pieces carry no promotion flag
        {MakeMoveWord(60, 59), false},                  // an enemy piece
        {MakeMoveWord(0, 7), false},                    // blocked rook
        {MakeMoveWord(20, 28), false},                  // empty from-square
    };
    for (const Case &c : cases) EXPECT_EQ(MoveIsPseudoLegal(pos, c.move), c.expected) << Text(c.move);
    // A double step onto an enemy piece, or over an occupied square, is rejected.
    TestPosition b("4k3/8/8/8/3p4/8/3P4/4K3 w - - 0 1");
    EXPECT_FALSE(MoveIsPseudoLegal(b.pos, MakeMoveWord(11, 27)));
    TestPosition c("4k3/8/8/8/8/3n4/3P4/4K3 w - - 0 1");
    EXPECT_FALSE(MoveIsPseudoLegal(c.pos, MakeMoveWord(11, 27)));
    // Every generated move is pseudo-legal.
    Move list[MaxMoves];
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++)
        EXPECT_TRUE(MoveIsPseudoLegal(pos, *m)) << Text(*m);
}

TEST(See, ExchangeCases) {
    struct Case {
        const char *fen;
        const char *move;
        bool expected;
    };
    const Case cases[] = {
        // Rook takes a pawn defended by a pawn.
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", false},
        // Knight takes a pawn defended only by a bishop pinned off the destination's line.
        {"8/8/k2b3R/4p3/8/3N4/8/4K3 w - - 0 1", "d3e5", true},
        {"8/8/k2b4/4p3/8/3N4/8/4K3 w - - 0 1", "d3e5", false},
        // The pinner itself captures: the pinned bishop may recapture.
        {"8/8/k2b3R/8/8/8/7p/4K3 w - - 0 1", "h6h2", false},
        // A queen takes a pawn defended by a rook, with a rook behind the queen.
        {"3rk3/8/8/3p4/8/8/3Q4/3RK3 w - - 0 1", "d2d5", false},
        // A knight to a square attacked by an enemy pawn.
        {"4k3/8/2p5/8/8/8/8/4KN2 w - - 0 1", "f1e3", true},
        {"4k3/8/4p3/8/8/4N3/8/4K3 w - - 0 1", "e3d5", false},
        // Pawn takes a defended queen: fine.
        {"4k3/8/2p5/3q4/4P3/8/8/4K3 w - - 0 1", "e4d5", true},
        // An undefended piece may be taken by anything.
        {"4k3/8/8/3n4/8/8/8/3QK3 w - - 0 1", "d1d5", true},
    };
    for (const Case &c : cases) {
        TestPosition t(c.fen);
        ComputeAttackInfo(t.pos);
        const Move m = Parse(t.pos, c.move);
        ASSERT_TRUE(m) << c.fen << " " << c.move;
        EXPECT_EQ(SeeOk(t.pos, m), c.expected) << c.fen << " " << c.move;
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(AttackInfo, BlockersAndPinners) {
    // Rook and queen behind it on the king's file: the single piece between is a blocker pinned
    // by the rook.
    TestPosition t("4k3/8/4n3/8/8/4R3/8/K3Q3 w - - 0 1");
    ComputeAttackInfo(t.pos);
    EXPECT_EQ(t.pos.state->blackKingBlockers, Bit(44));
    EXPECT_EQ(t.pos.pinnerBlackKing[44], 20);
    // Two pieces between a slider and the king make no blocker.
    TestPosition u("4k3/4p3/4n3/8/8/4R3/8/K7 w - - 0 1");
    ComputeAttackInfo(u.pos);
    EXPECT_EQ(u.pos.state->blackKingBlockers, 0u);
    // Checkers of both kinds.
    TestPosition c("4k3/8/8/8/8/8/3p4/4K2r w - - 0 1");
    ComputeAttackInfo(c.pos);
    EXPECT_EQ(c.pos.state->whiteKingCheckers, Bit(11) | Bit(7));
}
