// Staged move picker, sort helper, evasion keys, history counters and killers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "search/history.h"
#include "search/movepick.h"
#include "shell/report.h"
#include "../support/test_position.h"

namespace {

Square Sq(const char *name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

// A move from its coordinates alone (no flag), whether or not it is playable.
Move Coord(const std::string &text) { return MakeMoveWord(Sq(text.c_str()), Sq(text.c_str() + 2)); }

std::string Text(Move m) {
    char buffer[8];
    return MoveText(m & MoveMask, buffer);
}

std::vector<std::string> Texts(const std::vector<Move> &moves) {
    std::vector<std::string> texts;
    for (Move m : moves) texts.push_back(Text(m));
    return texts;
}

// The 15-bit move with that text among the position's generated moves.
Move Parse(Position &pos, const std::string &text) {
    Move list[MaxMoves];
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++)
        if (Text(*m) == text) return *m & MoveMask;
    ADD_FAILURE() << "no move " << text;
    return 0;
}

MovePicker Picker(PickStage stage, Move hashMove, Bitboard targets) {
    MovePicker picker;
    picker.stage = stage;
    picker.hashMove = int(hashMove);
    picker.targets = targets;
    picker.badCount = 0;
    picker.index = 0;
    picker.gainThreshold = 0;
    return picker;
}

Bitboard Opponents(const Position &pos) { return pos.pieceBB[pos.whiteToMove ? 8 : 0]; }

struct Drained {
    std::vector<Move> words;
    std::vector<int> stages;  // the picker's stage right after each move
};

// Every word up to the first 0; the picker must keep answering 0 after that.
Drained Drain(Position &pos, MovePicker &picker) {
    Drained out;
    for (int guard = 0; guard < 600; guard++) {
        const Move m = NextMove(pos, picker);
        if (!m) {
            EXPECT_EQ(NextMove(pos, picker), 0u);
            EXPECT_EQ(NextMove(pos, picker), 0u);
            return out;
        }
        out.words.push_back(m);
        out.stages.push_back(picker.stage);
    }
    ADD_FAILURE() << "picker never ran dry";
    return out;
}

void SetKillers(Position &pos, Move killer1, Move killer2) {
    pos.state->killer1 = uint16_t(killer1);
    pos.state->killer2 = uint16_t(killer2);
}

uint16_t &History(int piece, const char *to) { return HistoryTable[0][piece * 64 + Sq(to)]; }

// Good captures: Nxg5 (even trade) and exd5. Losing captures of class 0: Nxe5 (d6 defends) and
// Rxd5 (c6 defends). Eighteen quiet moves for the rook, king and knight.
const char *const OrderFen = "7k/8/2pp4/3pp1n1/4P3/5N2/8/3R3K w - - 0 1";

}  // namespace

TEST(MovePicker, FullOrderingStages) {
    ResetHistory();
    TestPosition t(OrderFen);
    Position &pos = t.pos;
    History(WRook, "a1") = 9000;
    History(WKing, "h2") = 7000;
    SetKillers(pos, Parse(pos, "f3h4"), Parse(pos, "h1g2"));
    MovePicker picker = Picker(StageFull, Parse(pos, "d1d4"), Opponents(pos));
    const Drained got = Drain(pos, picker);

    const std::vector<std::string> head = {"d1d4", "f3g5", "e4d5", "f3h4", "h1g2", "d1a1", "h1h2"};
    const std::vector<int> headStages = {StageGenCaptures, StageGoodCaptures, StageGoodCaptures,
                                         StageKiller2,     StageQuiets,       StageQuiets,
                                         StageQuiets};
    const std::vector<std::string> tail = {"f3e5", "d1d5"};
    const size_t quietCount = 18 - 3;  // without the hash move and the two killers
    ASSERT_EQ(got.words.size(), 5 + quietCount + tail.size());
    const std::vector<std::string> texts = Texts(got.words);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7), head);
    EXPECT_EQ(std::vector<int>(got.stages.begin(), got.stages.begin() + 7), headStages);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), tail);
    EXPECT_EQ(got.stages.back(), StageBadCaptures);

    // The quiet part is the generator's quiet list in decreasing word order, keys intact.
    Move list[MaxMoves];
    std::vector<Move> quiet(list, GenQuiet(pos, list, HistoryTable[0]));
    quiet.erase(std::remove_if(quiet.begin(), quiet.end(),
                               [&](Move m) {
                                   const std::string s = Text(m);
                                   return s == "d1d4" || s == "f3h4" || s == "h1g2";
                               }),
                quiet.end());
    std::sort(quiet.begin(), quiet.end(), [](Move a, Move b) { return a > b; });
    ASSERT_EQ(quiet.size(), quietCount);
    EXPECT_EQ(std::vector<Move>(got.words.begin() + 5, got.words.begin() + 5 + quietCount), quiet);
    for (size_t i = 5; i < 5 + quietCount; i++) EXPECT_EQ(got.stages[i], StageQuiets);
    // Losing captures keep their generated keys.
    EXPECT_EQ(got.words.back() & ~MoveMask, 0xAD000000u);
    ResetHistory();
}

TEST(MovePicker, HashAndKillerEdgeCases) {
    struct Case {
        const char *hash, *killer1, *killer2;  // coordinates, "" for none
        std::vector<std::string> head;
    };
    const Case cases[] = {
        // A hash move with no piece on its from-square (a collision) is skipped.
        {"a1a8", "", "", {"f3g5", "e4d5", "d1a1"}},
        // A capture as hash move is not returned again among the captures.
        {"f3g5", "", "", {"f3g5", "e4d5", "d1a1"}},
        // A killer that has become a capture is left to the capture stage.
        {"", "f3g5", "f3h4", {"f3g5", "e4d5", "f3h4", "d1a1"}},
        // Killers that cannot be played here: empty from-square, blocked line.
        {"", "a2a3", "d1d7", {"f3g5", "e4d5", "d1a1"}},
        // A killer equal to the hash move comes only once; the second killer still follows.
        {"d1d4", "d1d4", "h1g2", {"d1d4", "f3g5", "e4d5", "h1g2", "d1a1"}},
        {"", "h1g2", "d1d4", {"f3g5", "e4d5", "h1g2", "d1d4", "d1a1"}},
    };
    for (const Case &c : cases) {
        ResetHistory();
        TestPosition t(OrderFen);
        Position &pos = t.pos;
        History(WRook, "a1") = 9000;
        auto word = [](const char *s) { return *s ? Coord(s) : 0; };
        SetKillers(pos, word(c.killer1), word(c.killer2));
        MovePicker picker = Picker(StageFull, word(c.hash), Opponents(pos));
        std::vector<std::string> texts = Texts(Drain(pos, picker).words);
        ResetHistory();
        ASSERT_GE(texts.size(), c.head.size());
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + c.head.size()), c.head)
            << c.hash << " " << c.killer1 << " " << c.killer2;
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
    }
}

TEST(MovePicker, EveryMoveExactlyOnceFromStageZero) {
    const char *const fens[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
        "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
        OrderFen,
    };
    for (const char *fen : fens) {
        ResetHistory();
        TestPosition t(fen);
        Position &pos = t.pos;
        ASSERT_FALSE(InCheck(pos)) << fen;
        Move list[MaxMoves];
        std::vector<Move> all(list, GenPseudoLegalMoves(pos, list));
        for (Move &m : all) m &= MoveMask;
        std::sort(all.begin(), all.end());
        // Killers are moves that were quiet where they were found: no en passant, no promotion.
        // Here they may be captures as well.
        std::vector<Move> killers;
        for (Move m : all)
            if (!(m & 0x6000)) killers.push_back(m);
        const int n = int(all.size()), k = int(killers.size());
        // Every move as hash move, with other moves as killers; then an unplayable hash move
        // and unplayable killers.
        for (int h = 0; h <= n; h++) {
            const Move hash = h < n ? all[h] : Coord("a1a1") | (FlagPromoQueen << 12);
            const Move k1 = h < n ? killers[(h + 1) % k] : Coord("h4h5");
            const Move k2 = h < n ? killers[(h + 5) % k] : Coord("a3b5");
            SetKillers(pos, k1, k2);
            MovePicker picker = Picker(StageFull, hash, Opponents(pos));
            std::vector<Move> got = Drain(pos, picker).words;
            for (Move &m : got) m &= MoveMask;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, all) << fen << " hash " << Text(hash) << " killers " << Text(k1) << " "
                                << Text(k2);
        }
    }
    ResetHistory();
}

TEST(MovePicker, CaptureAndCheckStages) {
    // Nxa4 trades evenly, Nxe4 loses the knight to f5; Rd8 is a safe check.
    const char *const knights = "6k1/5ppp/8/5p2/n3p3/2N5/5PPP/3R2K1 w - - 0 1";
    // exd5 checks the king on c6.
    const char *const pawnCheck = "8/8/2k5/3p4/4P3/8/8/4K3 w - - 0 1";

    // The stages of the futility (T) and the quiescence-like (Q) orderings.
    const PickStage TGen = StageGenTargetCaptures, TCaptures = StageTargetCaptures,
                    TChecks = StageTargetChecks;
    const PickStage QGen = StageGenTacticalCaptures, QCaptures = StageTacticalCaptures,
                    QChecks = StageTacticalChecks, QGains = StageGainMoves;
    struct Case {
        const char *fen;
        PickStage stage;
        const char *hash;
        bool dropPawns;
        int gainThreshold;
        std::vector<std::string> moves;
        std::vector<int> stages;
    };
    const Case cases[] = {
        // Captures onto the targets best first, losing ones included, then the checks.
        {knights, StageTargets, "", false, 0, {"c3a4", "c3e4", "d1d8"},
         {TCaptures, TCaptures, TChecks}},
        {knights, StageTargets, "", true, 0, {"c3a4", "d1d8"}, {TCaptures, TChecks}},
        {knights, StageTargets, "g2g3", true, 0, {"g2g3", "c3a4", "d1d8"},
         {TGen, TCaptures, TChecks}},
        {knights, StageTargets, "c3a4", false, 0, {"c3a4", "c3e4", "d1d8"},
         {TGen, TCaptures, TChecks}},
        {knights, StageTargets, "a1a2", true, 0, {"c3a4", "d1d8"}, {TCaptures, TChecks}},
        // A checking capture of a pawn left out of the targets comes with the checks.
        {pawnCheck, StageTargets, "", true, 0, {"e4d5"}, {TChecks}},
        {pawnCheck, StageTargets, "", false, 0, {"e4d5"}, {TCaptures}},
        // All captures whatever the targets, checks, then the moves whose gain reaches 10.
        {knights, StageTactical, "", true, 10, {"c3a4", "c3e4", "d1d8", "d1d5", "h2h3"},
         {QCaptures, QCaptures, QChecks, QGains, QGains}},
        {pawnCheck, StageTactical, "", true, 10, {"e4d5"}, {QCaptures}},
        {knights, StageTactical, "g2g4", false, 10,
         {"g2g4", "c3a4", "c3e4", "d1d8", "d1d5", "h2h3"},
         {QGen, QCaptures, QCaptures, QChecks, QGains, QGains}},
    };
    for (const Case &c : cases) {
        TestPosition t(c.fen);
        Position &pos = t.pos;
        // Set after the position: a new game clears the gains.
        int16_t *gain = GainTable[0];
        gain[WRook * 4096 + (Coord("d1d5") & 0xFFF)] = 40;
        gain[WPawn * 4096 + (Coord("h2h3") & 0xFFF)] = 20;
        gain[WPawn * 4096 + (Coord("g2g3") & 0xFFF)] = 9;
        Bitboard targets = Opponents(pos);
        if (c.dropPawns) targets &= ~pos.pieceBB[BPawn];
        MovePicker picker = Picker(c.stage, *c.hash ? Coord(c.hash) : 0, targets);
        picker.gainThreshold = c.gainThreshold;
        const Drained got = Drain(pos, picker);
        EXPECT_EQ(Texts(got.words), c.moves) << c.fen << " stage " << c.stage << " " << c.hash;
        EXPECT_EQ(got.stages, c.stages) << c.fen << " stage " << c.stage << " " << c.hash;
    }
    ClearGainTables();
}

TEST(MovePicker, FutilityStageCanBeEmpty) {
    struct Case {
        const char *fen;
        bool dropPawns;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", false},
        // The only capture takes a pawn, and pawns are not among the targets.
        {"4k3/8/8/8/8/1p6/P7/4K3 w - - 0 1", true},
        {"4k3/p7/1P6/8/8/8/8/4K3 b - - 0 1", true},
    };
    for (const Case &c : cases) {
        TestPosition t(c.fen);
        Position &pos = t.pos;
        // Set after the position: a new game clears the gains.
        int16_t *gain = GainTable[0];
        gain[WRook * 4096 + (Coord("d1d5") & 0xFFF)] = 40;
        gain[WPawn * 4096 + (Coord("h2h3") & 0xFFF)] = 20;
        gain[WPawn * 4096 + (Coord("g2g3") & 0xFFF)] = 9;
        Bitboard targets = Opponents(pos);
        if (c.dropPawns) targets &= ~pos.pieceBB[pos.whiteToMove ? BPawn : WPawn];
        MovePicker picker = Picker(StageTargets, 0, targets);
        EXPECT_EQ(NextMove(pos, picker), 0u) << c.fen;
        EXPECT_EQ(NextMove(pos, picker), 0u) << c.fen;
    }
}

TEST(MovePicker, NodeFilledListAndFinishedPicker) {
    TestPosition t(OrderFen);
    Position &pos = t.pos;
    // StageGiven hands out the node's own list unchanged, in its order.
    MovePicker picker = Picker(StageGiven, 0, 0);
    picker.moves[0] = 0x01000000u | Coord("h1g1");
    picker.moves[1] = 0x7F000000u | Coord("h1h2");
    picker.moves[2] = 0;
    EXPECT_EQ(Drain(pos, picker).words,
              (std::vector<Move>{0x01000000u | Coord("h1g1"), 0x7F000000u | Coord("h1h2")}));
    // A split point marks a used-up picker with StageDone.
    MovePicker done = Picker(StageFull, 0, Opponents(pos));
    ASSERT_NE(NextMove(pos, done), 0u);
    done.stage = StageDone;
    EXPECT_EQ(NextMove(pos, done), 0u);
}

TEST(SortRemoving, DropsListedMovesAndSortsTheRest) {
    const Move a = Coord("e2e4"), b = Coord("g1f3"), c = Coord("b1c3");
    const Move h = Coord("d2d4"), k1 = Coord("c2c4"), k2 = Coord("f2f4");
    struct Case {
        std::vector<Move> list;
        Move m1, m2, m3;
        std::vector<Move> expected;
    };
    const Case cases[] = {
        // Trailing hash and killer words: the list ends after the first other word.
        {{0x30000000 | a, 0x50000000 | h, 0x60000000 | k1, 0x70000000 | k2}, h, k1, k2,
         {0x30000000 | a}},
        // Only the move bits are compared; the check hint and key do not matter.
        {{0x10000000 | a, 0x40008000 | h, 0x20000000 | b, 0x00008000 | k2, 0x30000000 | c}, h, k1,
         k2, {0x30000000 | c, 0x20000000 | b, 0x10000000 | a}},
        // No move to drop: a plain sort; equal keys fall back on the move bits.
        {{0x10000000 | a, 0x10000000 | b, 0x20000000 | c}, 0, 0, 0,
         {0x20000000 | c, 0x10000000 | a, 0x10000000 | b}},
        {{0x10000000 | h, 0x20000000 | k1}, h, k1, k2, {}},
        {{}, h, k1, k2, {}},
    };
    for (const Case &cs : cases) {
        Move list[16];
        std::copy(cs.list.begin(), cs.list.end(), list);
        list[cs.list.size()] = 0;
        list[cs.list.size() + 1] = 0xDEAD;
        Move *end = SortRemoving(list, list + cs.list.size(), cs.m1, cs.m2, cs.m3);
        EXPECT_EQ(std::vector<Move>(list, end), cs.expected);
        EXPECT_EQ(*end, 0u);
        EXPECT_EQ(list[cs.list.size() + 1], 0xDEADu);  // nothing written past the old end
    }
}

TEST(OrderEvasions, KeysAndOrder) {
    // The rook on e5 checks: Nxe5 captures it; Ne3, Be4 and Re3 interpose; the king steps aside.
    ResetHistory();
    TestPosition t("7k/8/8/4r3/2N5/3R4/6B1/4K3 w - - 0 1");
    Position &pos = t.pos;
    ASSERT_TRUE(InCheck(pos));
    History(WKing, "d1") = 5001;
    History(WKnight, "e3") = 3000;
    SetKillers(pos, Coord("d3e3"), Coord("e1f2"));

    for (bool lowDepth : {false, true}) {
        for (bool pvHash : {false, true}) {
            Move list[MaxMoves];
            Move *end = GenEvasions(pos, list);
            if (pvHash)
                for (Move *m = list; m < end; m++)
                    if ((*m & MoveMask) == Coord("e1f1")) *m = 0xFFFF0000u | Coord("e1f1");
            OrderEvasions(pos, list, lowDepth);
            const uint32_t kd1 = lowDepth ? 5000u << 15 : 5001u << 15;
            std::vector<Move> expected = {
                0xC7200000u | Coord("c4e5"), 0x7FFF8000u | Coord("d3e3"),
                0x7FFF0000u | Coord("e1f2"), kd1 | Coord("e1d1"),
                (3000u << 15) | Coord("c4e3"), (2048u << 15) | Coord("e1d2"),
                (2048u << 15) | Coord("g2e4"), (2048u << 15) | Coord("e1f1")};
            if (pvHash) expected.back() = 0xFFFF0000u | Coord("e1f1");
            std::sort(expected.begin(), expected.end(), [](Move a, Move b) { return a > b; });
            EXPECT_EQ(std::vector<Move>(list, end), expected) << lowDepth << pvHash;
            EXPECT_EQ(*end, 0u);
        }
    }
    // An empty list stays empty.
    Move empty[1] = {0};
    OrderEvasions(pos, empty, false);
    EXPECT_EQ(empty[0], 0u);
    ResetHistory();
}

TEST(History, BonusAndPenalty) {
    struct Case {
        bool bonus;
        uint16_t start;
        int depth;
        uint16_t expected;
    };
    const Case cases[] = {
        {true, 2048, 0, 2048},    // depth 0 changes nothing
        {true, 2048, 16, 6000},   // 2048 + (63232 * 16 >> 8)
        {true, 0, 255, 65025},    // approaches 0xFF00 from below
        {true, 0xFF00, 200, 0xFF00},
        {true, 0, 300, 65025},    // deeper nodes count as depth 255
        {false, 0, 30, 0},        // an empty counter stays empty
        {false, 2048, 0, 2048},
        {false, 6000, 16, 5625},  // 6000 - (6000 * 16 >> 8)
        {false, 1000, 255, 4},
        {false, 1000, 300, 4},    // never wraps below 0
    };
    TestPosition t(OrderFen);
    Position &pos = t.pos;
    pos.threadIndex = 3;
    const Square to = Sq("c4");
    for (const Case &c : cases) {
        ResetHistory();
        HistoryTable[3][WKnight * 64 + to] = c.start;
        if (c.bonus)
            HistoryBonus(pos, WKnight, to, c.depth);
        else
            HistoryPenalty(pos, WKnight, to, c.depth);
        EXPECT_EQ(HistoryTable[3][WKnight * 64 + to], c.expected)
            << (c.bonus ? "bonus " : "penalty ") << c.start << " " << c.depth;
        // Only the position's own thread row and entry change.
        EXPECT_EQ(HistoryTable[0][WKnight * 64 + to], 2048);
        EXPECT_EQ(HistoryTable[3][BKnight * 64 + to], 2048);
    }
    // Repeated bonuses never pass 0xFF00.
    ResetHistory();
    for (int i = 0; i < 50; i++) HistoryBonus(pos, WQueen, to, 255);
    EXPECT_LE(HistoryTable[3][WQueen * 64 + to], 0xFF00);
    EXPECT_GT(HistoryTable[3][WQueen * 64 + to], 0xFE00);
    ResetHistory();
}

TEST(History, KillerUpdate) {
    PlyState state{};
    const Move a = Coord("g1f3"), b = Coord("e2e4");
    UpdateKillers(&state, 0x12340000u | a);  // key bits are not stored
    EXPECT_EQ(state.killer1, a);
    EXPECT_EQ(state.killer2, 0);
    UpdateKillers(&state, a);  // the first killer again: nothing moves
    EXPECT_EQ(state.killer1, a);
    EXPECT_EQ(state.killer2, 0);
    UpdateKillers(&state, b);
    EXPECT_EQ(state.killer1, b);
    EXPECT_EQ(state.killer2, a);
    UpdateKillers(&state, a);  // the second killer is promoted, the first demoted
    EXPECT_EQ(state.killer1, a);
    EXPECT_EQ(state.killer2, b);
}
