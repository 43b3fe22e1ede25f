// King-shelter parameters: for every king file, the three files that shelter the king and the
// penalties for the own pawns on them, the enemy pawns storming them and the own pawns on the
// king's diagonals toward the other wing.
#pragma once

#include <cstdint>

#include "board/types.h"

// Rows are indexed by a pawn's rank counted from the own back rank: 1 = the own second rank,
// ..., 7 = the own eighth rank; 0 = no such pawn.
struct ShelterRecord {
    Bitboard outerFile;  // the shelter file toward the nearer board edge
    Bitboard centreFile; // the king's file, moved onto b..g
    Bitboard innerFile;  // the shelter file toward the centre
    uint8_t ownOuter[8], ownCentre[8], ownInner[8];
    uint8_t stormOuter[8], stormCentre[8], stormInner[8];
    uint8_t diagonal[8];
    uint8_t fullSum;     // the own rows' sum with all three pawns on the own second rank
    uint8_t fullReplace; // the penalty used instead of fullSum
};

// Indexed by the king's file, a = 0.
extern ShelterRecord ShelterTable[8];

// The two diagonal rays of a king square that run toward the other wing (toward the h-file for
// a king on files a-d, toward the a-file for files e-h), to the board edge, the square excluded.
extern Bitboard ShelterRays[64];

// Fills ShelterTable and ShelterRays; needs the attack tables.
void BuildShelterTable();
