// The database position key shared by both database families and by the table generator:
// table codes, square orders, board symmetries, king-pair numbers, the material registry,
// signatures and the position index. Writer and readers go through these routines only, so
// that they cannot disagree on where a position lives in a table.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "board/types.h"

// Table codes of the units besides the kings, seen from the side to move: upper case (0-8) is
// the side to move, lower case (+8) its opponent. Z is a blocked pawn pair, shared by both sides.
constexpr int CodeEmpty = 0, CodePawn = 1, CodeKnight = 2, CodeBishop = 4, CodeRook = 6,
              CodeQueen = 7, CodePair = 8, CodeOpponent = 8;

constexpr int MaxUnits = 4;         // units besides the kings in one table
constexpr int PawnlessKingPairs = 462;
constexpr int PawnKingPairs = 1806;

// Colour flip of a table code; empty and Z stay.
constexpr int FlipCode(int code) { return (code == CodeEmpty || code == CodePair) ? code : code ^ 8; }
// Table code of a piece code (both bishop kinds give the one bishop code of their colour).
int CodeOfPiece(int pieceCode);
// Table code of a name letter (PNBRQZ, pnbrqz: z is Z); 0 for anything else.
int CodeOfLetter(char letter);
// Name letter of a table code ('?' for codes without one).
char LetterOfCode(int code);
// The binomial coefficient n over k (0 when n < k), for the combined indices of identical units.
inline uint64_t Binom(uint64_t n, int k) {
    uint64_t r = 1;
    for (int i = 0; i < k; i++) {
        if (n < uint64_t(k)) return 0;
        r = r * (n - uint64_t(i)) / uint64_t(i + 1);
    }
    return r;
}
// Squares a unit can occupy: 48 for pawns, 40 for Z, 64 for pieces, 1 for an empty slot.
int SquareRadix(int code);

// Square orders: entry i is the square with index i. The inverse maps give a square's index
// (0 for squares not in the list).
extern const uint8_t PieceOrder[64];
extern const uint8_t BishopOrder[64];
extern const uint8_t PawnOrderUp[48];
extern const uint8_t PawnOrderDown[48];
extern const uint8_t PairOrder[40];
extern uint8_t PieceOrderIndex[64];
extern uint8_t BishopOrderIndex[64];
extern uint8_t PawnOrderUpIndex[64];
extern uint8_t PawnOrderDownIndex[64];
extern uint8_t PairOrderIndex[64];

// Index of a square in the order used for a unit code, and the square of an index.
int OrderIndexOf(int code, Square s);
Square OrderSquareOf(int code, int index);

// Board symmetry t (0-7): bit 2 mirrors the file, bit 1 flips the rank, bit 0 swaps file and
// rank, applied in that order.
Square TransformSquare(Square s, int t);

// Transform for pawnless positions, [other king][king to move].
extern uint8_t SymmetryChoice[64][64];
// King-pair numbers, [other king][king to move]; -1 where the pair has no number.
extern int16_t PawnlessKings[64][64];
extern int16_t PawnKings[64][64];
// The pairs of each number: [n][0] the other king, [n][1] the king to move.
extern uint8_t PawnlessKingSquares[PawnlessKingPairs][2];
extern uint8_t PawnKingSquares[PawnKingPairs][2];

// Fills the inverse orders, the symmetry choice and the king-pair tables. Called at start-up.
void InitDatabaseIndex();

// Long file names (K, then "w"/"b" + letter pairs, as in "Kwqbr") become the short form ("Qr");
// other names stay. The long name "K" alone gives the empty name: the table of the bare kings
// (a single draw), which captures down to two kings look up. False for a malformed long name,
// an empty short name or more than four letters.
bool NormaliseTableName(const char *name, char out[MaxUnits + 1]);

// The slots of a table as its normalised name gives them, with the radices after identical
// units are combined, and the number of positions of the index range.
struct TableShape {
    uint8_t code[MaxUnits];
    uint32_t radix[MaxUnits];
    bool pawns;          // a pawn or a Z slot: the pawn symmetries and king numbers
    bool singleValue;    // set by a reader for a table that needs no index
    uint64_t positions;  // king pairs x product of the radices
};
// False for a name with an unknown letter.
bool TableShapeFromName(const char *normalisedName, TableShape &shape);

// Registry: 65536 entries indexed by four table codes (x0 << 12 | x1 << 8 | x2 << 4 | x3), each
// -1 or the table number in bits 0-15 and the slot permutation in bits 16-23 (field i tells
// from which key position slot i of the table takes its unit).
constexpr int RegistrySize = 65536;
struct DbRegistry {
    int32_t entry[RegistrySize];
};
void ClearRegistry(DbRegistry &registry);
// Writes the six entries of a table (the orders of the first three codes, the fourth last).
void RegisterTable(DbRegistry &registry, int table, const uint8_t code[MaxUnits]);

// Material of a position as the databases see it: the units besides the kings in increasing
// square order, with colour codes (not yet flipped to the side to move).
struct Signature {
    uint8_t code[MaxUnits];
    uint8_t square[MaxUnits];  // for Z, the white pawn's square
    int count;
    bool whiteToMove;
    bool pawns;  // a pawn or a Z unit occurs
    Square whiteKing, blackKing;
};

// White pawns of blocked pairs that are candidates for Z: in each horizontal chain of pairs the
// first and third from the west.
Bitboard PairCandidates(const Position &pos);
// The same rule on bare pawn sets.
Bitboard PairCandidatesOf(Bitboard whitePawns, Bitboard blackPawns);
// Builds the signature treating the white pawns in pairSet (each with a black pawn in front) as
// Z units; false when more than four units remain.
bool BuildSignature(const Position &pos, Bitboard pairSet, Signature &sig);
// Table and index of a signature; false without a registry entry or a king-pair number.
// shapes[table] describes each registered table; a single-value table gives index 0.
bool SignatureToTable(const DbRegistry &registry, const TableShape *shapes, const Signature &sig,
                      int &table, uint64_t &index);

// A position of a table in its own frame: the side to move is White (the pawn symmetry flips
// black-to-move positions, and a table's upper-case units are the side to move), in the
// canonical symmetry. square[i] is the square of slot i (for Z the side-to-move pawn's square;
// the opponent pawn stands in front of it); empty slots hold -1.
struct TablePlacement {
    Square otherKing;
    Square kingToMove;
    int square[MaxUnits];
};
// The placement of an index of the table (0 <= index < shape.positions). Combined identical
// units come back in descending square-index order. Overlapping squares are returned as
// they are: the caller decides whether the placement is a legal position.
void IndexToPlacement(const TableShape &shape, uint64_t index, TablePlacement &placement);
