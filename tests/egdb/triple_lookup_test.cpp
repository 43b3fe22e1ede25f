// TripleLookup on generated five-man tables against a plain look-up that tries every capture
// and every evasion, in the order the generators give them, before it answers; and the
// decoder's start from the jump table against a decode from the block's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "egdb/triple.h"
#include "support/generated_tables.h"
#include "support/test_position.h"
#include "triple_files.h"

namespace {

// Every evasion (with five or more men in check) or every capture and then the direct value;
// any failure fails the whole.
bool PlainLookup(Position &pos, int &value) {
    const PlyState *st = pos.state;
    const bool white = pos.whiteToMove;
    if (st->castling || st->epSquare) return false;
    if (white ? st->blackKingCheckers : st->whiteKingCheckers) return false;
    const bool evasions = InCheck(pos) && PopCount(pos.occupied) > 4;
    Move list[MaxMoves];
    const Move *end = evasions ? GenEvasions(pos, list)
                               : GenCaptures(pos, list, pos.pieceBB[white ? 8 : 0]);
    int best = -1;
    for (const Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMove(pos, move);
        ComputeAttackInfo(pos);
        const bool legal = !(white ? pos.state->whiteKingCheckers : pos.state->blackKingCheckers);
        int childValue = 0;
        const bool found = !legal || PlainLookup(pos, childValue);
        UnmakeMove(pos, move);
        ComputeAttackInfo(pos);
        if (!found) return false;
        if (legal) best = std::max(best, -childValue);
    }
    if (!evasions) {
        int direct;
        if (!TripleProbe(pos, direct)) return false;
        best = std::max(best, direct);
    }
    value = best;
    return true;
}

std::string Fen(const Position &pos) {
    char buffer[128];
    return WriteFen(pos, buffer);
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// A KQK file (29568 positions) of random blocks: start entries in order with repeats (blocks
// that hold no position), random start states, and run bytes that may end a block early, run
// past its last position or stop inside a continuation; every seventh block is one short run
// and zero bytes, whose switches decide the rest of its positions.
std::vector<uint8_t> RandomBlocksFile(uint32_t seed, uint16_t blockSize, uint32_t blocks) {
    std::mt19937 random(seed);
    const uint32_t positions = 462 * 64;
    std::vector<uint32_t> firsts(blocks, 0);
    for (uint32_t b = 1; b < blocks; b++) firsts[b] = random() % positions;
    std::sort(firsts.begin(), firsts.end());
    for (uint32_t b = 1; b + 1 < blocks; b += 5) firsts[b + 1] = firsts[b];
    std::vector<uint8_t> file = {1, 2, 3, 0};
    Put32(file, blockSize * blocks);
    Put32(file, positions);
    file.insert(file.end(), {uint8_t(blockSize), uint8_t(blockSize >> 8), 0, 0});
    for (uint32_t b = 0; b < blocks; b++) Put32(file, firsts[b] << 2 | (1 + random() % 3));
    for (uint32_t i = 0; i < blockSize * blocks; i++) {
        const uint32_t r = random();
        if ((i / blockSize) % 7 == 3 && i % blockSize > 0) {
            file.push_back(0);
            continue;
        }
        // Mostly short runs and single positions, some continuations, some zero padding.
        file.push_back(r % 13 == 0 ? 0 : uint8_t((r >> 8) & (r % 5 == 0 ? 0xFF : 0x7F)));
    }
    return file;
}

TEST_F(TripleFiles, JumpTableDecodesAsTheBlockStartDoes) {
    struct Case {
        uint32_t seed;
        uint16_t blockSize;
        uint32_t blocks;
    } cases[] = {{1, 8, 600}, {2, 64, 300}, {3, 64, 40}, {4, 100, 25}, {5, 16, 2000}};
    for (const Case &c : cases) {
        Write("TRIPLE.Q", RandomBlocksFile(c.seed, c.blockSize, c.blocks));
        const std::string out = LoadTripleBasesFrom(dir);
        ASSERT_EQ(tripleTableCount, 1) << out;
        const TripleTable &t = TripleTables[0];
        int wrong = 0;
        for (uint32_t x = 0; x < t.positions; x++) {
            const int plain = DecodeTripleBlock(t, TripleBlockOf(t, x), x);
            if (DecodeTripleValue(t, x) != plain && ++wrong < 5)
                ADD_FAILURE() << "seed " << c.seed << " index " << x;
        }
        EXPECT_EQ(wrong, 0) << "seed " << c.seed;
        // Both ways of decoding occur: buckets read from the jump table and buckets sent back
        // to their block's start.
        const uint32_t buckets = ((t.positions - 1) >> t.jumpShift) + 1;
        uint32_t longWay = 0;
        for (uint32_t i = 0; i < buckets; i++) longWay += (t.jump[i].info >> 18) == 0;
        EXPECT_GT(longWay, 0u) << "seed " << c.seed;
        EXPECT_LT(longWay, buckets) << "seed " << c.seed;
    }
}

struct TripleLookupFiveMan : testing::Test {
    TestPosition test;
    std::string dir;

    void SetUp() override {
        std::string error;
        dir = FiveManTables(error);
        if (dir.empty()) GTEST_SKIP() << error;
        LoadTripleBasesFrom(dir);
        dbInEval = false;  // setting up a position evaluates it: no look-ups there
    }
    void TearDown() override {
        UnloadTripleBases();
        dbInEval = true;
    }

    // A random legal placement of the pieces (white's upper case), either side to move; false
    // when the placement is no legal position.
    bool Place(const char *pieces, std::mt19937 &rng) {
        Position &pos = test.pos;
        // One state below the position's, as the evaluation reads the previous ply's.
        pos.state = pos.stateStack + 1;
        std::memset(pos.state, 0, sizeof *pos.state);
        std::memset(pos.board, 0, sizeof pos.board);
        for (const char *p = pieces; *p; p++) {
            Square s;
            do s = Square(rng() % 64);
            while (pos.board[s]);
            const char *letter = std::strchr(PieceLetters, *p);
            int piece = int(letter - PieceLetters);
            if ((piece & 7) == LightBishop && IsDark(s)) piece++;
            pos.board[s] = uint8_t(piece);
        }
        pos.whiteToMove = uint8_t(rng() & 1);
        PlyState *st = pos.state;
        st->castling = st->epSquare = st->fifty = 0;
        if (!SetupPosition(pos).ok) return false;
        ComputeAttackInfo(pos);
        return !(pos.whiteToMove ? st->blackKingCheckers : st->whiteKingCheckers);
    }
};

TEST_F(TripleLookupFiveMan, InCheckLookupsMatchThePlainOne) {
    // Both colourings of the five-man material, and the four-man one (in check it is resolved
    // through captures and the direct value); a share of positions not in check compares the
    // capture path too.
    const char *const materials[] = {"KRRkr", "KRkrr", "KRkr"};
    std::mt19937 rng(27);
    for (const char *material : materials) {
        int inCheck = 0, other = 0, values[3] = {0, 0, 0};
        for (int tries = 0; inCheck < 1500 && tries < 200000; tries++) {
            if (!Place(material, rng)) continue;
            Position &pos = test.pos;
            const bool check = InCheck(pos);
            if (!check && other >= 300) continue;
            (check ? inCheck : other)++;
            int plain, value;
            ASSERT_TRUE(PlainLookup(pos, plain)) << material << " " << Fen(pos);
            ASSERT_TRUE(TripleLookup(pos, value)) << material << " " << Fen(pos);
            ASSERT_EQ(value, plain) << material << " " << Fen(pos);
            values[value + 1]++;
        }
        EXPECT_EQ(inCheck, 1500) << material;
        // Wins, draws and losses all occur, so that every way of ending the search is met.
        for (int v = 0; v < 3; v++) EXPECT_GT(values[v], 20) << material << " value " << v - 1;
    }
}

TEST_F(TripleLookupFiveMan, MissingTablesOnlyWhereTheyDecide) {
    struct Case {
        const char *what;
        const char *fen;
        bool found;
        int value;
    } cases[] = {
        // The king's moves lead to KRRvKP, which is not there; taking the pawn with the rook
        // wins whatever those positions hold.
        {"a win beside evasions without a table", "1R6/8/8/k7/8/8/3p3R/4K3 w - - 0 1", true, 1},
        // Taking the pawn with the rook loses the rook; what the king's moves give is not
        // known, and decides.
        {"evasions without a table that decide", "8/8/8/8/8/1k6/r2p3R/4K3 w - - 0 1", false, 0},
        {"no table for the material", "8/8/8/8/8/1k6/8/r3K1QR w - - 0 1", false, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(test.Set(c.fen)) << c.what;
        ComputeAttackInfo(test.pos);
        int value = 99;
        EXPECT_EQ(TripleLookup(test.pos, value), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.what;
        }
    }
}

}  // namespace
