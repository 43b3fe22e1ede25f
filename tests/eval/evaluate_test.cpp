// The evaluation: colour symmetry, the attack information it leaves, the cache and the lazy
// estimate, and the scaling rules that end it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/evaluate.h"
#include "eval/explain.h"
#include "eval/material_table.h"
#include "support/legal_moves.h"
#include "support/test_position.h"

namespace {

int FullEval(Position &pos) {
    ClearEvalCache();
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    return pos.state->evalScore;
}

// Positions from random games over a spread of material: promotions, pawn endings, minor-piece
// endings, out-of-range material.
std::vector<std::string> RandomPositions(int count) {
    static const char *starts[] = {
        "startpos",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "4k3/1P4P1/8/3pP3/8/8/1p4p1/4K3 w - d6 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "4k3/pp3ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1",
        "4k3/p5p1/8/2b5/8/5N2/P5PP/4K3 w - - 0 1",
        "8/8/4k3/8/8/2BNK3/8/8 w - - 0 1",
        "1n2k3/1PP5/8/8/8/8/5pp1/4K1N1 w - - 0 1",
        "4k3/7p/8/8/8/8/B6P/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
        "r3k3/8/8/8/8/8/3P4/4K2R w - - 0 1",
        "2q1k3/8/8/8/8/8/3P4/3QK3 w - - 0 1",
    };
    std::mt19937 rng(4242);
    std::vector<std::string> fens;
    for (int game = 0; int(fens.size()) < count; game++) {
        TestPosition t;
        const char *start = starts[game % (sizeof starts / sizeof *starts)];
        EXPECT_TRUE(t.Set(start)) << start;
        const int plies = int(rng() % 120);
        for (int ply = 0; ply < plies; ply++) {
            std::vector<Move> moves = LegalMoves(t.pos);
            if (moves.empty()) break;
            MakeMove(t.pos, moves[rng() % moves.size()]);
        }
        char fen[128];
        WriteFen(t.pos, fen);
        TestPosition check;
        if (check.Set(fen)) fens.push_back(fen);
    }
    return fens;
}

}  // namespace

TEST(Evaluation, ColourMirrorGivesTheSameScoreForTheSideToMove) {
    const std::vector<std::string> fens = RandomPositions(2500);
    int pawnEndings = 0, outOfRange = 0;
    for (const std::string &fen : fens) {
        TestPosition t;
        ASSERT_TRUE(t.Set(fen)) << fen;
        pawnEndings += (t.pos.state->materialIndex & 0xFF) == 0;
        outOfRange += (t.pos.state->materialIndex & UnusualMaterial) != 0;
        const int score = FullEval(t.pos);
        InvertBoard(t.pos);
        EXPECT_EQ(FullEval(t.pos), score) << fen;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(pawnEndings, 50);
    EXPECT_GT(outOfRange, 5);
}

TEST(Evaluation, LeavesTheAttackInformationOfTheAttackRoutine) {
    for (const std::string &fen : RandomPositions(400)) {
        TestPosition t(fen);
        FullEval(t.pos);
        const PlyState got = *t.pos.state;
        uint8_t pinW[64], pinB[64];
        std::memcpy(pinW, t.pos.pinnerWhiteKing, 64);
        std::memcpy(pinB, t.pos.pinnerBlackKing, 64);
        ComputeAttackInfo(t.pos);
        const PlyState &want = *t.pos.state;
        EXPECT_EQ(got.whiteAttacks, want.whiteAttacks) << fen;
        EXPECT_EQ(got.blackAttacks, want.blackAttacks) << fen;
        EXPECT_EQ(got.whiteKingCheckers, want.whiteKingCheckers) << fen;
        EXPECT_EQ(got.blackKingCheckers, want.blackKingCheckers) << fen;
        EXPECT_EQ(got.whiteKingBlockers, want.whiteKingBlockers) << fen;
        EXPECT_EQ(got.blackKingBlockers, want.blackKingBlockers) << fen;
        for (Bitboard b = want.whiteKingBlockers; b;) {
            const Square s = PopLsb(b);
            EXPECT_EQ(pinW[s], t.pos.pinnerWhiteKing[s]) << fen;
        }
        for (Bitboard b = want.blackKingBlockers; b;) {
            const Square s = PopLsb(b);
            EXPECT_EQ(pinB[s], t.pos.pinnerBlackKing[s]) << fen;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Evaluation, CacheHitsReturnTheStoredScore) {
    TestPosition t("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    const int score = FullEval(t.pos);
    t.pos.state->evalPartial = 7;
    EvalEvaluation(t.pos, -EvalFullWindow, EvalFullWindow, 0);
    EXPECT_EQ(t.pos.state->evalScore, score);
    EXPECT_EQ(t.pos.state->evalPartial, 0);
    EXPECT_EQ(t.pos.state->evalFinal, 0);
    // A stored score beyond 15000 is final.
    StoreEvalCache(t.pos.state->key, 20000);
    EvalEvaluation(t.pos, -EvalFullWindow, EvalFullWindow, 0);
    EXPECT_EQ(t.pos.state->evalScore, 20000);
    EXPECT_EQ(t.pos.state->evalFinal, 1);
    ClearEvalCache();
}

TEST(Evaluation, LazyWindowWidensWithConsecutiveLazyExits) {
    TestPosition t("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    Position &pos = t.pos;
    FullEval(pos);
    const Move move = MakeMoveWord(12, 20);  // e2e3... a quiet bishop move: e2 holds a bishop
    ASSERT_TRUE(MakeLegalMove(pos, move));
    ClearEvalCache();
    // The previous evaluation was full: any estimate outside the window exits.
    (pos.state - 1)->evalPartial = 0;
    const int estimate = (pos.state - 1)->evalMargin;
    EvalEvaluation(pos, estimate + 1000, estimate + 1100, move);
    EXPECT_EQ(pos.state->evalPartial, 1);
    // After two lazy exits the window is widened by 32 on each side.
    (pos.state - 1)->evalPartial = 2;
    ClearEvalCache();
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, move);
    EXPECT_EQ(pos.state->evalPartial, 0);
}

TEST(Evaluation, ScalingAndDrawRules) {
    struct Case {
        const char *fen;
        int expected;  // white's view; INT32_MIN: only the sign matters (positive)
    };
    const Case zero[] = {
        // A knight and a rook pawn on the seventh against the king in the corner.
        {"k7/P7/8/8/8/8/8/4K1N1 w - - 0 1", 0},
        // The wrong bishop with h-pawns and the king next to the corner.
        {"6k1/8/8/8/8/8/7P/1B2K3 w - - 0 1", 0},
        // A lone minor piece.
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 0},
        // King and rook pawn against the king in front of it.
        {"7k/8/8/8/8/7P/8/6K1 w - - 0 1", 0},
    };
    auto eval = [](const char *fen) {
        TestPosition t;
        EXPECT_TRUE(t.Set(fen)) << fen;
        return FullEval(t.pos);
    };
    for (const Case &c : zero) EXPECT_EQ(eval(c.fen), c.expected) << c.fen;
    // The exception: an h5 pawn against g7 and h6 keeps winning chances.
    EXPECT_GT(eval("6k1/6p1/7p/7P/8/8/8/1B2K3 w - - 0 1"), 0);
    // King and pawn against king is scored from the exact table (white's view below).
    EXPECT_EQ(eval("8/8/8/4k3/8/4K3/4P3/8 w - - 0 1"), 0);   // opposition: no win
    EXPECT_GT(-eval("8/8/8/4k3/8/4K3/4P3/8 b - - 0 1"), 250);  // black to move loses it
    EXPECT_EQ(eval("8/4p3/4k3/8/4K3/8/8/8 b - - 0 1"), 0);   // the mirror images
    EXPECT_LT(eval("8/4p3/4k3/8/4K3/8/8/8 w - - 0 1"), -250);
    // The fifty-move counter shrinks the score: 100 gives 14/64, 50 leaves it.
    const int fresh = eval("4k3/8/8/8/8/8/8/3QK3 w - - 0 1");
    EXPECT_EQ(eval("4k3/8/8/8/8/8/8/3QK3 w - - 50 1"), fresh);
    EXPECT_NEAR(eval("4k3/8/8/8/8/8/8/3QK3 w - - 100 1"), fresh * 14 / 64, 1);
}

// Past the draw limit the fifty-move scale stays at 14/64 instead of changing the sign, and a
// score cached under one counter is not returned for another (the cache is not cleared here).
TEST(Evaluation, FiftyMoveScaleStopsAtTheDrawLimit) {
    const std::string kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - ";
    TestPosition t(kiwipete + "0 1");
    const int fresh = FullEval(t.pos);
    ASSERT_GT(fresh, 0);
    struct Case {
        int fifty, scale;
    };
    const Case cases[] = {{50, 64}, {51, 63}, {90, 24}, {100, 14}, {101, 14}, {150, 14},
                          {255, 14}, {90, 24}, {0, 64}};
    for (const Case &c : cases) {
        ASSERT_TRUE(t.Set(kiwipete + std::to_string(c.fifty) + " 1"));
        EvalEvaluation(t.pos, -EvalFullWindow, EvalFullWindow, 0);
        EXPECT_EQ(t.pos.state->evalScore, fresh * c.scale / 64) << c.fifty;
    }
}
