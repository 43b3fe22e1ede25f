/*
 * Precomputes shelter data per king file and diagonal masks per king square. BuildShelterTable
 * copies the constant rows into ShelterTable, then cuts BishopRays down to one wing for
 * ShelterRays. FileMask, FilesLeft and BishopRays must hold their values before it runs.
 */
#include "eval/shelter.h"

#include <algorithm>
#include <cstring>

#include "board/tables.h"

ShelterRecord ShelterTable[8];
Bitboard ShelterRays[64];

namespace {

using Row = uint8_t[8];

// In the own rows a missing pawn, index 0, costs at least as much as the furthest advanced one.
const Row OwnOuterRow = {30, 0, 5, 15, 20, 25, 25, 25};
const Row OwnCentreRow = {55, 0, 15, 40, 50, 55, 55, 55};
const Row OwnInnerRow = {30, 0, 10, 20, 25, 30, 30, 30};
const Row StormOuterRow = {5, 0, 35, 15, 5, 0, 0, 0};
const Row StormCentreRow = {10, 0, 50, 20, 10, 0, 0, 0};
const Row StormInnerRow = {10, 0, 50, 20, 10, 0, 0, 0};

// By distance of the king's file from the nearer edge: a/h, b/g, c/f, d/e.
const Row DiagonalRows[4] = {
    {10, 0, 2, 4, 6, 8, 10, 10},
    {8, 0, 2, 4, 6, 7, 8, 8},
    {6, 0, 2, 3, 4, 5, 6, 6},
    {4, 0, 1, 2, 3, 4, 4, 4},
};

} // namespace

void BuildShelterTable() {
    for (int k = 0; k < 8; k++) {
        ShelterRecord &rec = ShelterTable[k];
        // Clamping keeps both neighbour files on the board: k = 0 gives m = 1 and files 0, 1, 2,
        // the same three as k = 1.
        const int m = std::clamp(k, 1, 6);
        const int toEdge = k < 4 ? -1 : 1;
        rec.outerFile = FileMask[m + toEdge];
        rec.centreFile = FileMask[m];
        rec.innerFile = FileMask[m - toEdge];
        std::memcpy(rec.ownOuter, OwnOuterRow, 8);
        std::memcpy(rec.ownCentre, OwnCentreRow, 8);
        std::memcpy(rec.ownInner, OwnInnerRow, 8);
        std::memcpy(rec.stormOuter, StormOuterRow, 8);
        std::memcpy(rec.stormCentre, StormCentreRow, 8);
        std::memcpy(rec.stormInner, StormInnerRow, 8);
        std::memcpy(rec.diagonal, DiagonalRows[std::min(k, 7 - k)], 8);
        // Summed from the copied rows so that it follows edits to them; the total must fit in a
        // byte.
        rec.fullSum = uint8_t(rec.ownOuter[1] + rec.ownCentre[1] + rec.ownInner[1]);
        rec.fullReplace = 10;
    }
    for (Square s = 0; s < 64; s++) {
        const int f = FileOf(s);
        // Files strictly beyond the king's file on the side away from its own wing.
        const Bitboard otherWing = f < 4 ? ~(FilesLeft[f] | FileMask[f]) : FilesLeft[f];
        ShelterRays[s] = BishopRays[s] & otherWing;
    }
}
