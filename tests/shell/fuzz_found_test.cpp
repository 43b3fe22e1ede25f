// Inputs the fuzz targets (tests/fuzz) found faults with, kept as regression cases.
#include <gtest/gtest.h>

#include <cstring>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "../support/test_position.h"

namespace {

// An en-passant square in the FEN counts only when the square and the one the pawn came from
// are empty; otherwise the capture onto it took the piece standing there off the board for
// good (unmake put back the pawn, not the piece).
struct EnPassantCase {
    const char *fen;
    uint64_t perft2;  // stockfish's count
};

const EnPassantCase enPassantCases[] = {
    {"4k3/8/3q4/3pP3/8/8/8/4K3 w - d6 0 1", 141},  // a queen on the square
    {"4k3/3n4/8/3pP3/8/8/8/4K3 w - d6 0 1", 65},   // a knight where the pawn came from
    {"4k3/8/8/8/3Pp3/3Q4/8/4K3 b - d3 0 1", 141},
    {"4k3/8/8/8/3Pp3/8/3N4/4K3 b - d3 0 1", 65},
};

}  // namespace

TEST(FuzzFound, EnPassantSquareMustBeEmptyWithItsOriginEmpty) {
    for (const EnPassantCase &c : enPassantCases) {
        TestPosition t;
        ASSERT_TRUE(t.Set(c.fen)) << c.fen;
        EXPECT_EQ(t.pos.state->epSquare, 0) << c.fen;
        PerftCount(t.pos, 2);
        EXPECT_EQ(PerftCounters[2], c.perft2) << c.fen;

        // Every legal move is taken back to the same board.
        uint8_t board[64];
        std::memcpy(board, t.pos.board, sizeof board);
        Move list[MaxMoves];
        Move *end = GenPseudoLegalMoves(t.pos, list);
        for (Move *m = list; m < end; m++) {
            const Move move = *m & MoveMask;
            if (MakeLegalMove(t.pos, move)) UnmakeMove(t.pos, move);
            EXPECT_EQ(std::memcmp(board, t.pos.board, sizeof board), 0) << c.fen << " move " << move;
        }
    }
}

// A plausible en-passant square still holds.
TEST(FuzzFound, EnPassantAfterADoubleStepStays) {
    TestPosition t("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_EQ(t.pos.state->epSquare, 43);
    PerftCount(t.pos, 1);
    EXPECT_EQ(PerftCounters[1], 7u);  // e5e6, e5d6 and five king moves
}
