// Piece-square table: telling values and the colour mirror.
#include <gtest/gtest.h>

#include "eval/psq.h"
#include "support/test_position.h"

TEST(PieceSquare, TellingValuesAndMirror) {
    InitEngine();
    struct Case {
        int piece;
        const char *square;
        // Both are signed from White's side: a badly placed black knight on h1 counts +120, the
        // white one on a8 -120.
        int opening, endgame;
    };
    const Case cases[] = {
        {WPawn, "d2", 2, -13},   {WPawn, "d7", 8, -8},    {WPawn, "a2", -23, -7},
        {BPawn, "a7", 23, 7},    {WKnight, "a1", -58, -22}, {WKnight, "d4", 20, 8},
        {WKnight, "a8", -120, -15}, {BKnight, "h1", 120, 15}, {WKing, "g1", 49, -50},
        {WKing, "a1", 44, -73},  {WKing, "e4", -10, 22},  {WQueen, "a1", -16, -15},
        {WLightBishop, "a1", -7, 0}, {WDarkBishop, "a1", -7, 0},
    };
    for (const Case &c : cases) {
        // Squares run file first from a1 = 0, so d2 is 3 + 8 * 1 = 11.
        const Square s = (c.square[0] - 'a') + 8 * (c.square[1] - '1');
        const PackedScore v = PieceSquare[c.piece][s];
        EXPECT_EQ(OpeningOf(v), c.opening) << c.piece << " " << c.square;
        EXPECT_EQ(EndgameOf(v), c.endgame) << c.piece << " " << c.square;
    }
    for (Square s = 0; s < 64; s++) {
        EXPECT_EQ(PieceSquare[WLightBishop][s], PieceSquare[WDarkBishop][s]);
        // Black codes are the white ones plus 8. 63 - s turns both file and rank, so black's a7
        // (48) is checked against white's h2 (15).
        for (int p = 1; p <= 7; p++) EXPECT_EQ(PieceSquare[p + 8][s], -PieceSquare[p][63 - s]);
    }
    // Packing: (5, 20) and (100, 100), and unpacking of a negative endgame.
    EXPECT_EQ(Pack(5, 20), 327700);
    // The opening half counts in units of 65536: 100 * 65536 + 100.
    EXPECT_EQ(Pack(100, 100), 6553700);
    // As a plain sum, 7 * 65536 - 3 leaves 6 in the upper 16 bits, so unpacking must make up for
    // the borrow.
    EXPECT_EQ(OpeningOf(Pack(7, -3)), 7);
    EXPECT_EQ(EndgameOf(Pack(7, -3)), -3);
}
