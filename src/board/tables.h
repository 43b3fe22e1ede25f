// Square-indexed lookup tables, rotated-bitboard slider attacks and hash keys, built once at start-up.
#pragma once

#include "board/position.h"
#include "board/types.h"

// Rotation maps: square -> bit index in the rotated occupancy, and back.
extern uint8_t FilesMap[64], AntiDiagonalMap[64], DiagonalMap[64];
extern int32_t FilesInverse[64], AntiDiagonalInverse[64], DiagonalInverse[64];

// Shift that brings the six inner squares of a square's line to bits 0-5.
extern int32_t RankShift[64], FileShift[64], AntiDiagonalShift[64], DiagonalShift[64];

// Slider attacks along one line, index square * 64 + inner occupancy of the line.
extern Bitboard RankAttacks[64 * 64], FileAttacks[64 * 64];
extern Bitboard AntiDiagonalAttacks[64 * 64], DiagonalAttacks[64 * 64];

extern Bitboard SquareBit[64], SquareClear[64];
extern Bitboard FilesBit[64], FilesClear[64];
extern Bitboard AntiDiagonalBit[64], AntiDiagonalClear[64];
extern Bitboard DiagonalBit[64], DiagonalClear[64];

extern Bitboard KnightAttacks[64], KingAttacks[64];
extern Bitboard WhitePawnAttacks[64], BlackPawnAttacks[64];
extern Bitboard RookRays[64], BishopRays[64], QueenRays[64], BishopRaysClear[64];

extern Bitboard InterposeMask[64 * 64];
extern Bitboard KingEvasionMask[64 * 64];

// Line joining two squares: 0 anti-diagonal, 1 diagonal, 2 rank, 3 file, LineNone otherwise.
enum LineKind : uint8_t { LineAntiDiagonal = 0, LineDiagonal = 1, LineRank = 2, LineFile = 3 };
constexpr uint8_t LineNone = 37;
extern uint8_t LineType[64 * 64];

// Pawn-structure and king masks.
extern Bitboard FileExcluding[64];  // the square's file without the square
extern Bitboard OneLeft[64], OneRight[64], TwoLeft[64], TwoRight[64];
extern Bitboard SideNeighbours[64];
extern Bitboard UpRight[64], UpLeft[64], DownRight[64];
extern Bitboard WhiteFrontSpan[64], BlackFrontSpan[64];
extern Bitboard WhitePassedSpan[64], BlackPassedSpan[64];
extern Bitboard AdjacentWithinTwoRanks[64];
extern Bitboard AdjacentUpToRank[64];
extern Bitboard AdjacentNextTwoAhead[64];
extern Bitboard AdjacentFiles[8], FileMask[8], RankMask[8];
extern Bitboard RanksAbove[8], RanksBelow[8], RanksAboveClear[8], RanksBelowClear[8];
extern Bitboard FilesLeft[8];

// Hash keys.
extern uint64_t PieceKey[16][64];
extern uint64_t CastleKey[16];
extern uint64_t EpKey[8];
extern uint64_t SideKey;
extern uint64_t NoiseSeeds[8];  // starting states of the per-thread evaluation noise

constexpr uint64_t PawnKeyConstant = 0x74D3C012A8BF965EULL;

void InitAttackTables();

inline Bitboard RankAttacksOf(const Position &pos, Square s) {
    return RankAttacks[s * 64 + ((pos.occupied >> RankShift[s]) & 63)];
}
inline Bitboard FileAttacksOf(const Position &pos, Square s) {
    return FileAttacks[s * 64 + ((pos.occupiedFiles >> FileShift[s]) & 63)];
}
inline Bitboard AntiDiagonalAttacksOf(const Position &pos, Square s) {
    return AntiDiagonalAttacks[s * 64 + ((pos.occupiedAntiDiagonals >> AntiDiagonalShift[s]) & 63)];
}
inline Bitboard DiagonalAttacksOf(const Position &pos, Square s) {
    return DiagonalAttacks[s * 64 + ((pos.occupiedDiagonals >> DiagonalShift[s]) & 63)];
}
inline Bitboard RookAttacksOf(const Position &pos, Square s) {
    return RankAttacksOf(pos, s) | FileAttacksOf(pos, s);
}
inline Bitboard BishopAttacksOf(const Position &pos, Square s) {
    return AntiDiagonalAttacksOf(pos, s) | DiagonalAttacksOf(pos, s);
}
inline Bitboard QueenAttacksOf(const Position &pos, Square s) {
    return RookAttacksOf(pos, s) | BishopAttacksOf(pos, s);
}
// Attacks along the one line of the given kind through the square.
inline Bitboard LineAttacksOf(const Position &pos, Square s, int kind) {
    switch (kind) {
    case LineAntiDiagonal: return AntiDiagonalAttacksOf(pos, s);
    case LineDiagonal: return DiagonalAttacksOf(pos, s);
    case LineRank: return RankAttacksOf(pos, s);
    default: return FileAttacksOf(pos, s);
    }
}

template <Color C> inline Bitboard PawnAttacks(Square s) {
    return C == White ? WhitePawnAttacks[s] : BlackPawnAttacks[s];
}

// Toggles one square in the occupancy and its three rotated copies.
inline void ToggleOccupancy(Position &pos, Square s) {
    pos.occupied ^= SquareBit[s];
    pos.occupiedFiles ^= FilesBit[s];
    pos.occupiedAntiDiagonals ^= AntiDiagonalBit[s];
    pos.occupiedDiagonals ^= DiagonalBit[s];
}
