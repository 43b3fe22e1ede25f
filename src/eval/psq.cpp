/*
 * Computes PieceSquare from short vectors indexed by file, rank or diagonal distance.
 * BuildPieceSquare fills rows 1 to 7 first, each entry packing an opening and an endgame sum, then
 * derives rows 9 to 15 from them. The table is all zero until it has run.
 */
#include "eval/psq.h"

#include <cstdlib>

PackedScore PieceSquare[16][64];

namespace {

using Vec = int[8];

// Distance-from-long-diagonals term: D[|f - r|] + D[|f + r - 7|].
int Diag(const Vec &d, int f, int r) { return d[std::abs(f - r)] + d[std::abs(f + r - 7)]; }

}  // namespace

void BuildPieceSquare() {
    // Each file vector reads the same in both directions. The black rows are taken from 63 - s,
    // which flips the file as well as the rank, so an uneven file vector would swap wings for
    // Black.
    static const Vec pawnFO = {-20, -8, -2, 5, 5, -2, -8, -20}, pawnRO = {0, -3, -2, -1, 1, 2, 3, 0};
    static const Vec pawnFE = {-4, -6, -8, -10, -10, -8, -6, -4}, pawnRE = {0, -3, -3, -2, -1, 0, 2, 0};
    static const Vec knightFO = {-26, -10, 1, 5, 5, 1, -10, -26};
    static const Vec knightRO = {-32, -10, 6, 15, 21, 19, 10, -11};
    static const Vec knightDE = {2, 1, 0, -1, -2, -4, -7, -10}, knightFE = {-4, -1, 2, 4, 4, 2, -1, -4};
    static const Vec knightRE = {-10, -5, -2, 1, 3, 5, 2, -3};
    static const Vec bishopDO = {10, 5, 1, -3, -5, -7, -8, -12}, bishopRO = {-5, 0, 0, 0, 0, 0, 0, 0};
    static const Vec bishopDE = {3, 2, 0, 0, -2, -2, -3, -3};
    static const Vec rookFO = {-4, 0, 4, 8, 8, 4, 0, -4}, rookRE = {0, 0, 0, 0, 1, 1, 1, -2};
    static const Vec queenDO = {3, 2, 1, 0, -2, -4, -7, -10}, queenDE = {1, 0, -1, -3, -4, -6, -8, -12};
    static const Vec queenFR = {-2, 0, 1, 2, 2, 1, 0, -2};
    static const Vec kingFO = {40, 45, 15, -5, -5, 15, 45, 40};
    static const Vec kingRO = {4, 1, -2, -5, -10, -15, -25, -35};
    static const Vec kingDE = {2, 0, -2, -5, -8, -12, -20, -30};
    static const Vec kingFE = {-15, 0, 10, 15, 15, 10, 0, -15};
    static const Vec kingRE = {-30, -5, 0, 5, 10, 5, 0, -10};

    for (int s = 0; s < 64; s++) {
        int f = s & 7, r = s >> 3;
        bool pawnRank = r > 0 && r < 7;
        PieceSquare[0][s] = PieceSquare[8][s] = 0;
        PieceSquare[1][s] = pawnRank ? Pack(pawnFO[f] + pawnRO[r], pawnFE[f] + pawnRE[r]) : 0;
        // Corners 56 and 63 get a flat -120 in place of the sum -26 - 11 = -37; their endgame half
        // keeps the usual formula.
        int knightOpening = (s == 56 || s == 63) ? -120 : knightFO[f] + knightRO[r];
        PieceSquare[2][s] =
            Pack(knightOpening, Diag(knightDE, f, r) + knightFE[f] + knightRE[r]);
        // On square 0 Diag adds kingDE[0] and kingDE[7], 2 - 30 = -28; with kingFE -15 and kingRE
        // -30 the endgame half is -73.
        PieceSquare[3][s] = Pack(kingFO[f] + kingRO[r], Diag(kingDE, f, r) + kingFE[f] + kingRE[r]);
        PieceSquare[4][s] = PieceSquare[5][s] =
            Pack(Diag(bishopDO, f, r) + bishopRO[r], Diag(bishopDE, f, r));
        PieceSquare[6][s] = Pack(rookFO[f], rookRE[r]);
        PieceSquare[7][s] = Pack(Diag(queenDO, f, r) + queenFR[f] + queenFR[r] - (r == 0 ? 5 : 0),
                                 Diag(queenDE, f, r) + queenFR[f] + queenFR[r]);
    }
    // Black rows are the colour mirror with the sign changed.
    for (int p = 1; p <= 7; p++)
        for (int s = 0; s < 64; s++) PieceSquare[p + 8][s] = -PieceSquare[p][63 - s];
}
