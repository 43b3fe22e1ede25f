// Precomputed material evaluation: one entry for every combination of piece counts that the
// material index can express (0-1 queens, 0-2 rooks, 0-1 bishop per square colour, 0-2 knights,
// 0-8 pawns per side), plus the formula used for material outside that range.
#pragma once

#include <cstdint>

#include "board/types.h"

struct MaterialEntry {
    int16_t value; // centipawns, white's view, after win weighting and MaterialWeighting
    uint8_t token; // scale of the whole evaluation in 1/128; 128 is neutral
    uint8_t flags; // MaterialFlag bits
};

constexpr int MaterialTableSize = 419904;
extern MaterialEntry MaterialTable[MaterialTableSize];

// Bits of MaterialEntry::flags. Kept in a namespace so that the short names cannot be shadowed
// by, or shadow, local variables of the evaluation.
namespace MaterialFlag {
constexpr uint8_t blackPieces = 1;    // black may make a null move
constexpr uint8_t whitePieces = 2;    // white may make a null move
constexpr uint8_t endgameKind = 0x1C; // mask of the EndgameKind code
constexpr int endgameKindShift = 2;
constexpr uint8_t whiteSingleMinor = 0x20;
constexpr uint8_t blackSingleMinor = 0x40;
constexpr uint8_t bnMate = 0x80;
} // namespace MaterialFlag

// Codes held in the endgameKind bits; pawns of either side are allowed unless stated.
enum EndgameKind : int {
    EndgameNone = 0,
    EndgameQueens = 1,          // one queen each, nothing else
    EndgameRooks = 2,           // one rook each
    EndgameSameBishops = 3,     // one bishop each, same square colour
    EndgameOppositeBishops = 4, // one bishop each, opposite square colours
    EndgameKnights = 5,         // one knight each
    EndgameKnightBishop = 6,    // a knight against a bishop
    EndgameSinglePawn = 7,      // white no piece, black no queen or minor, one pawn on the board
};

constexpr int EndgameKindOf(int flags) {
    return (flags & MaterialFlag::endgameKind) >> MaterialFlag::endgameKindShift;
}

// Option values the builder reads; changing any of them requires BuildMaterialTable.
struct MaterialOptionSet {
    int32_t whitePawn, whiteKnight, whiteLightBishop, whiteDarkBishop, whiteRook, whiteQueen;
    int32_t whiteBishopPair;
    int32_t blackPawn, blackKnight, blackLightBishop, blackDarkBishop, blackRook, blackQueen;
    int32_t blackBishopPair;
    int32_t materialWeighting; // 1024 = unscaled
};
extern MaterialOptionSet MaterialOptions;

void SetMaterialDefaults();

// Piece counts of one side.
struct SideMaterial {
    int pawns, knights, lightBishops, darkBishops, rooks, queens;
};

// Both sides' counts, indexed by Color.
struct MaterialCounts {
    SideMaterial side[2];
};

MaterialCounts DecodeMaterialIndex(int index);

// Knights + bishops + 3 * rooks + 6 * queens of both sides.
int MaterialPhase(const MaterialCounts &counts);

// Unweighted material balance of a set of counts under the current options.
struct MaterialBalance {
    int phaseSums[4]; // white's view at phases 0, 8, 24 and 32
    int phase;
    int interpolated; // the sums interpolated at phase
};

MaterialBalance ComputeMaterialBalance(const MaterialCounts &counts);

// Weight 0..10 (in tenths) that the material advantage of the stronger side keeps.
int WinWeight(const SideMaterial &strong, const SideMaterial &other);

void BuildMaterialEntry(int index);
// Every entry from the current options (the evaluation cache is not touched: see
// RebuildMaterialTable).
int BuildMaterialTable();

// Material value of positions the table cannot index, from the 16 piece bitboards (index =
// piece code). The unscaled form ignores MaterialWeighting.
int FallbackMaterialUnscaled(const uint64_t pieceBB[16]);
int FallbackMaterialValue(const uint64_t pieceBB[16]);
