// The engine's use of the TripleBase tables: the evaluation's database scores and the root move
// filter, with made-up tables whose values the tests choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "search/root_filter.h"
#include "search/search.h"
#include "shell/reports.h"
#include "support/test_position.h"
#include "triple_files.h"

namespace {

using TripleEvaluation = TripleFiles;
using TripleRootFilter = TripleFiles;

int Material(Position &pos) { return LookUpMaterial(pos).value; }

TEST_F(TripleEvaluation, ScoresFollowTheValueTheMenAndTheHeight) {
    // Single-value tables: KQRvKR won, its black-to-move form lost, KRvKB drawn, and with a
    // blocked pawn pair KZRvKR won.
    Write("TRIPLE.QRr", SingleValueFile(1).bytes);
    Write("TRIPLE.Rqr", SingleValueFile(3).bytes);
    Write("TRIPLE.Rb", SingleValueFile(2).bytes);
    Write("TRIPLE.ZRr", SingleValueFile(1).bytes);
    LoadTripleBasesFrom(dir);
    ASSERT_EQ(tripleTableCount, 4);
    struct Case {
        const char *fen;
        int height;
        int result;  // +1, 0, -1 for the side to move; 9: no database score
    } cases[] = {
        // Five men at height 3: 21000 - 64 x 13 plus the material term.
        {"8/8/8/3k4/8/7r/8/QR2K3 w - - 0 1", 3, 1},
        {"8/8/8/3k4/8/7r/8/QR2K3 w - - 0 1", 0, 1},
        {"8/8/8/3k4/8/7r/8/QR2K3 b - - 0 1", 5, -1},
        {"8/8/8/3k4/8/2b5/8/R3K3 w - - 0 1", 2, 0},
        // Six men, one of them the white pawn of a blocked pair: still probed, all six count.
        {"8/8/8/3k4/4p3/2r1P3/8/R3K3 w - - 0 1", 1, 1},
        // Six men without a pair: the ordinary evaluation.
        {"8/8/8/3k4/4p3/2r5/4P3/R3K3 w - - 0 1", 1, 9},
        // No table for KQvKR: the ordinary evaluation.
        {"8/8/8/3k4/8/2r5/8/Q3K3 w - - 0 1", 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fen);
        TestPosition tp(c.fen);
        Position &pos = tp.pos;
        pos.height = uint8_t(c.height);
        ClearEvalCache();
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
        const PlyState *st = pos.state;
        if (c.result == 9) {
            EXPECT_EQ(st->evalFinal, 0);
            EXPECT_LT(std::abs(st->evalScore), 15000);
            continue;
        }
        const int s = 64 * (c.height + 2 * PopCount(pos.occupied));
        const int m = pos.whiteToMove ? Material(pos) : -Material(pos);
        const int expected = c.result > 0 ? 21000 - s + m : c.result < 0 ? s - 21000 + m : 0;
        EXPECT_EQ(st->evalScore, expected);
        EXPECT_EQ(st->evalFinal, 1);
        EXPECT_EQ(st->evalPartial, 1);
        EXPECT_EQ(st->evalMargin, 0);
        // The attack information is left for the move generators.
        const Bitboard whiteAttacks = st->whiteAttacks, blackAttacks = st->blackAttacks;
        ComputeAttackInfo(pos);
        EXPECT_EQ(whiteAttacks, st->whiteAttacks);
        EXPECT_EQ(blackAttacks, st->blackAttacks);
        // The score went to the cache: the next evaluation is a hit with the same score.
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
        EXPECT_EQ(pos.state->evalScore, expected);
        EXPECT_EQ(pos.state->evalPartial, 0);
    }
    // The edge case in figures: 21000 - 832 plus the material term.
    TestPosition tp("8/8/8/3k4/8/7r/8/QR2K3 w - - 0 1");
    tp.pos.height = 3;
    ClearEvalCache();
    EvalEvaluation(tp.pos, -EvalFullWindow, EvalFullWindow, 0);
    EXPECT_EQ(tp.pos.state->evalScore, 21000 - 832 + Material(tp.pos));
}

TEST_F(TripleEvaluation, NoDatabaseScoreWithoutTheFlagOrTheButton) {
    Write("TRIPLE.Rb", SingleValueFile(1).bytes);
    TestPosition tp("8/8/8/3k4/8/2b5/8/R3K3 w - - 0 1");
    auto evaluate = [&] {
        ClearEvalCache();
        EvalEvaluation(tp.pos, -EvalFullWindow, EvalFullWindow, 0);
        return tp.pos.state->evalFinal;
    };
    EXPECT_EQ(evaluate(), 0);  // nothing loaded
    LoadTripleBasesFrom(dir);
    EXPECT_EQ(evaluate(), 1);
    dbInEval = false;
    EXPECT_EQ(evaluate(), 0);
}

// The legal moves of the position, as the root list holds them.
void FillRoot(Position &pos) {
    Move list[MaxMoves];
    Move *end = GenCaptures(pos, list, ~0ULL);
    end = GenQuiet(pos, end, NoHistory);
    int n = 0;
    for (Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMove(pos, move);
        ComputeAttackInfo(pos);
        const bool legal = !pos.state->whiteKingCheckers;
        UnmakeMove(pos, move);
        if (legal) rootMoves[n++] = {move, 0, 0};
    }
    rootMoves[n] = {0, 0, 0};
    ComputeAttackInfo(pos);
}

std::set<std::string> RootMoveTexts() {
    std::set<std::string> moves;
    for (RootMove *r = rootMoves; r->move; r++) {
        char text[8];
        moves.insert(MoveText(r->move & MoveMask, text));
    }
    return moves;
}

// Index of a position in a table of the given name (registered alone).
uint64_t IndexIn(const char *name, Position &pos) {
    static DbRegistry registry;
    TableShape shape[1];
    EXPECT_TRUE(TableShapeFromName(name, IndexFamily::Triple, shape[0]));
    ClearRegistry(registry);
    RegisterTable(registry, 0, shape[0]);
    Signature sig;
    int table;
    uint64_t index = 0;
    EXPECT_TRUE(BuildSignature(pos, 0, sig));
    EXPECT_TRUE(SignatureToTable(registry, shape, sig, table, index));
    return index;
}

TEST_F(TripleRootFilter, KeepsMovesThatHoldTheRootsValue) {
    // KQK with the black king in the corner. The root's value sits in table Q, the values after
    // white's moves in table q; every other position is drawn. From b1, after Qh7 black takes
    // the queen, and bare kings have no table: that move's value is unknown and it stays.
    const char *corner = "7k/8/8/8/8/8/8/1Q2K3 w - - 0 1";
    // From c1 the queen reaches no square next to the black king: every value is known.
    const char *known = "7k/8/8/8/8/8/8/2Q1K3 w - - 0 1";
    struct Case {
        const char *what;
        const char *root;
        uint8_t rootValue;                   // for white
        std::vector<const char *> moves;     // moves whose positions get childValue
        uint8_t childValue;                  // for black
        std::vector<const char *> expected;  // the list after the filter; "!m": all but m; {}: all
    } cases[] = {
        {"won root keeps the winning moves", corner, 1, {"b1b8", "e1d2"}, 3, {"b1b8", "e1d2", "b1h7"}},
        {"drawn root drops the losing moves", corner, 2, {"b1b8", "e1d2"}, 1, {"!b1b8", "!e1d2"}},
        {"drawn root with a winning move keeps only it", corner, 2, {"b1a1"}, 3, {"b1a1", "b1h7"}},
        {"lost root keeps every move", corner, 3, {}, 2, {}},
        {"lost root with a drawing move drops the losing ones", known, 3, {"c1c8", "e1f2"}, 2,
         {"c1c8", "e1f2"}},
        {"a won root without a winning move keeps the unknown one", corner, 1, {}, 2, {"b1h7"}},
        {"tables that contradict themselves leave the list alone", known, 1, {}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestPosition tp(c.root);
        Position &pos = tp.pos;
        // Lost for black everywhere but where the case says (the last case: drawn).
        const uint8_t others = c.rootValue == 3 ? 1 : 2;
        std::vector<uint8_t> rootTable(462 * 64, 2), childTable(462 * 64, others);
        rootTable[IndexIn("Q", pos)] = c.rootValue;
        for (const char *text : c.moves) {
            TestPosition child(std::string(c.root) + " moves " + text);
            childTable[IndexIn("q", child.pos)] = c.childValue;
        }
        Write("TRIPLE.Q", EncodeTripleFile(rootTable, 32, StandardStates).bytes);
        Write("TRIPLE.q", EncodeTripleFile(childTable, 32, StandardStates).bytes);
        LoadTripleBasesFrom(dir);
        ASSERT_EQ(tripleTableCount, 2);
        FillRoot(pos);
        const std::set<std::string> all = RootMoveTexts();
        TripleBaseRootFilter<White>(pos);
        std::set<std::string> expected;
        for (const char *e : c.expected)
            if (e[0] != '!') expected.insert(e);
        if (c.expected.empty() || c.expected[0][0] == '!') {
            expected = all;
            for (const char *e : c.expected) expected.erase(e + 1);
        }
        EXPECT_EQ(RootMoveTexts(), expected);
    }
}

}  // namespace
