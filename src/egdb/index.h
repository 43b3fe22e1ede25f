// The database position key shared by both database families and by the table generator:
// table codes, square orders, board symmetries, king-pair numbers, table shapes, the material
// registry, signatures and the position index. A position's index is found in one frame for
// both families: signature -> registry entry -> the table's slots -> board symmetry -> king
// pair (SignatureToFrame), then the family's numbering of the units (PieceIndexOf);
// IndexToPlacement goes back. Writer and readers go through these routines only, so that they
// cannot disagree on where a position lives in a table.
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

// Fills the inverse orders, the symmetry choice, the king-pair tables and the frame's tables.
// Called at start-up.
void InitDatabaseIndex();

// Long file names (K, then "w"/"b" + letter pairs, as in "Kwqbr") become the short form ("Qr");
// other names stay. The long name "K" alone gives the empty name: the table of the bare kings
// (a single draw), which captures down to two kings look up. False for a malformed long name,
// an empty short name or more than four letters.
bool NormaliseTableName(const char *name, char out[MaxUnits + 1]);

// The two families number a table's positions in the same frame (registry slots, board
// symmetry, king pair) but differ in how a unit's square becomes a number and in which
// identical units share one combined number:
// - Triple: the square orders of the table codes; identical units combine only among the
//   first three slots;
// - Total: plain squares, pawns and Z counted from the second rank; any run of identical
//   units combines.
enum class IndexFamily : uint8_t { Triple, Total };

// The slots of a table as its normalised name gives them, with the radices after identical
// units are combined, and the number of positions of the index range.
struct TableShape {
    uint8_t code[MaxUnits];
    uint32_t radix[MaxUnits];
    // Identical units sharing one combined number: the length of the run at its first slot,
    // 0 at the slots it absorbs, 1 for a unit of its own and for empty slots.
    uint8_t run[MaxUnits];
    IndexFamily family;
    bool pawns;           // a pawn or a Z slot: the pawn symmetries and king numbers
    bool singleValue;     // set by a reader for a table that needs no index
    uint64_t perKingPair; // product of the radices
    uint64_t positions;   // king pairs x perKingPair
};
// False for a name with an unknown letter or more than four letters.
bool TableShapeFromName(const char *normalisedName, IndexFamily family, TableShape &shape);

// Registry: 65536 entries indexed by four table codes (x0 << 12 | x1 << 8 | x2 << 4 | x3), each
// -1 or the table number in bits 0-15 and the slot permutation in bits 16-23 (field i tells
// from which key position slot i of the table takes its unit).
constexpr int RegistrySize = 65536;
struct DbRegistry {
    int32_t entry[RegistrySize];
};
void ClearRegistry(DbRegistry &registry);
inline int RegistryKey(const uint8_t code[MaxUnits]) {
    return code[0] << 12 | code[1] << 8 | code[2] << 4 | code[3];
}
// Writes the entries of a table: every order of its first three slots (Triple, the fourth
// stays last) or of all four (Total), in lexicographic order of the slots, so that a later
// order wins where identical units give one key twice.
void RegisterTable(DbRegistry &registry, int table, const TableShape &shape);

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
// The frame's tables, filled at start-up from the routines above: squares under each
// transform, the number of a square by family and table code (NoSquareNumber where the unit
// cannot stand), and the binomials of combined numbers, [k][n] = binom(n, k).
constexpr uint8_t NoSquareNumber = 0xFF;
extern uint8_t TransformedSquare[8][64];
extern uint8_t SquareNumber[2][16][64];
// The square of a number by family and table code (-1 for numbers no square has).
extern int8_t NumberSquare[2][16][64];
extern uint32_t SmallBinom[MaxUnits + 1][64];

// The board symmetry of the frame: for pawn tables the rank flip when Black is to move and
// the file mirror when the other king stands on files e-h; else SymmetryChoice.
inline int FrameTransform(bool pawns, bool whiteToMove, Square otherKing, Square kingToMove) {
    if (pawns) return (whiteToMove ? 0 : 2) | (FileOf(otherKing) >= 4 ? 4 : 0);
    return SymmetryChoice[otherKing][kingToMove];
}

// The position of a signature in its table's frame (colours flipped so that the side to move
// is White, slots in the table's order, the board symmetry applied). SignatureToTable and
// TotalIndex are: the registry entry, the frame, a family's piece index.
struct FramePosition {
    int table;
    int count;              // units: the slots below count hold them, the others are empty
    int kingPair;           // -1 when the kings have no pair number
    uint8_t code[MaxUnits]; // the table's slot codes
    int square[MaxUnits];   // transformed squares (Z: the side-to-move pawn); 0 when empty
};

// The key of a signature: its unit codes in walk order, seen from the side to move.
struct SignatureKey {
    uint8_t code[MaxUnits];
};
inline SignatureKey KeyOf(const Signature &sig) {
    SignatureKey key;
    for (int i = 0; i < MaxUnits; ++i)
        key.code[i] = uint8_t(i >= sig.count    ? CodeEmpty
                              : sig.whiteToMove ? sig.code[i]
                                                : FlipCode(sig.code[i]));
    return key;
}
// The registry entry of a key (-1 when no table has it).
inline int32_t RegistryEntryOf(const DbRegistry &registry, const SignatureKey &key) {
    return registry.entry[RegistryKey(key.code)];
}

// Slots, symmetry and king pair of a signature under the registry entry of its key; false
// when the kings have no pair number.
inline bool SignatureToFrame(const Signature &sig, const SignatureKey &key, int32_t entry,
                             FramePosition &frame) {
    frame.table = entry & 0xFFFF;
    const bool white = sig.whiteToMove;
    Square otherKing = white ? sig.blackKing : sig.whiteKing;
    Square kingToMove = white ? sig.whiteKing : sig.blackKing;
    const int t = FrameTransform(sig.pawns, white, otherKing, kingToMove);
    const uint8_t *transformed = TransformedSquare[t];
    otherKing = transformed[otherKing];
    kingToMove = transformed[kingToMove];
    frame.kingPair =
        sig.pawns ? PawnKings[otherKing][kingToMove] : PawnlessKings[otherKing][kingToMove];
    // A table's units fill its first slots; the others are empty.
    frame.count = sig.count;
    for (int i = 0; i < MaxUnits; ++i) {
        if (i >= sig.count) {
            frame.code[i] = CodeEmpty;
            frame.square[i] = 0;
            continue;
        }
        const int from = (entry >> (16 + 2 * i)) & 3;
        const int code = key.code[from];
        frame.code[i] = uint8_t(code);
        // With Black to move the flipped pair's side-to-move pawn is the lower one.
        frame.square[i] = transformed[sig.square[from]] - (code == CodePair && !white ? 8 : 0);
    }
    return frame.kingPair >= 0;
}

// The index below the king pair from the square numbers of a table's slots (0 in empty slots,
// which follow the count units): each run of identical units becomes
// binom(x, n) + binom(y, n - 1) + ... of its numbers in descending order, and the slots are
// read in mixed radix. Reorders u.
inline uint64_t CombinedPieceIndex(const TableShape &shape, int count, uint32_t u[MaxUnits]) {
    auto order = [](uint32_t &a, uint32_t &b) {
        if (a < b) {
            const uint32_t c = a;
            a = b;
            b = c;
        }
    };
    for (int i = 0; i < count - 1; ++i) {
        switch (shape.run[i]) {
        case 2:
            order(u[i], u[i + 1]);
            u[i] = SmallBinom[2][u[i]] + u[i + 1];
            u[i + 1] = 0;
            break;
        case 3:
            order(u[i], u[i + 1]), order(u[i + 1], u[i + 2]), order(u[i], u[i + 1]);
            u[i] = SmallBinom[3][u[i]] + SmallBinom[2][u[i + 1]] + u[i + 2];
            u[i + 1] = u[i + 2] = 0;
            break;
        case 4:
            order(u[0], u[1]), order(u[2], u[3]), order(u[0], u[2]), order(u[1], u[3]);
            order(u[1], u[2]);
            u[0] = SmallBinom[4][u[0]] + SmallBinom[3][u[1]] + SmallBinom[2][u[2]] + u[3];
            u[1] = u[2] = u[3] = 0;
            break;
        }
    }
    const uint32_t *r = shape.radix;
    return ((uint64_t(u[0]) * r[1] + u[1]) * r[2] + u[2]) * r[3] + u[3];
}

// The index below the king pair of a frame position in a table of the shape, from its units'
// square numbers in the family. False when a unit has no number (a pawn on its first rank).
inline bool PieceIndexOf(const TableShape &shape, const FramePosition &frame,
                         uint64_t &pieceIndex) {
    const int family = int(shape.family);
    uint32_t u[MaxUnits] = {0, 0, 0, 0};
    for (int i = 0; i < frame.count; ++i) {
        const unsigned s = unsigned(frame.square[i]);
        if (s > 63) return false;
        u[i] = SquareNumber[family][frame.code[i]][s];
        if (u[i] == NoSquareNumber) return false;
    }
    pieceIndex = CombinedPieceIndex(shape, frame.count, u);
    return true;
}

// Table and index of a signature; false without a registry entry or a king-pair number.
// shapes[table] describes each registered table; a single-value table gives index 0.
inline bool SignatureToTable(const DbRegistry &registry, const TableShape *shapes,
                             const Signature &sig, int &table, uint64_t &index) {
    const SignatureKey key = KeyOf(sig);
    const int32_t entry = RegistryEntryOf(registry, key);
    if (entry < 0) return false;
    table = entry & 0xFFFF;
    const TableShape &shape = shapes[table];
    index = 0;
    if (shape.singleValue) return true;
    FramePosition frame;
    uint64_t pieceIndex;
    if (!SignatureToFrame(sig, key, entry, frame) || !PieceIndexOf(shape, frame, pieceIndex))
        return false;
    index = uint64_t(frame.kingPair) * shape.perKingPair + pieceIndex;
    return true;
}

// A position of a table in its own frame: the side to move is White (the pawn symmetry flips
// black-to-move positions, and a table's upper-case units are the side to move), in the
// canonical symmetry. square[i] is the square of slot i (for Z the side-to-move pawn's square;
// the opponent pawn stands in front of it); empty slots hold -1.
struct TablePlacement {
    Square otherKing;
    Square kingToMove;
    int square[MaxUnits];
};
// Largest x below 64 with binom(x, k) <= value: a binary search, binom(x, k) growing with x (and
// 0 below k).
inline uint32_t InverseBinom(uint32_t value, int k) {
    const uint32_t *binom = SmallBinom[k];
    uint32_t x = 0;
    for (uint32_t step = 32; step; step >>= 1)
        if (binom[x + step] <= value) x += step;
    return x;
}

// The placement of an index of the table (0 <= index < shape.positions), the inverse of
// SignatureToTable / TotalIndex. Combined identical units come back in descending number
// order. Overlapping squares are returned as they are: the caller decides whether the
// placement is a legal position.
inline void IndexToPlacement(const TableShape &shape, uint64_t index, TablePlacement &placement) {
    // The king pair, then the slots in mixed radix (a table has fewer than 2^32 positions
    // per king pair); slots of radix 1 hold 0.
    const uint64_t h = index / shape.perKingPair;
    uint32_t rest = uint32_t(index - h * shape.perKingPair);
    uint32_t u[MaxUnits];
    for (int i = MaxUnits - 1; i > 0; --i) {
        const uint32_t r = shape.radix[i];
        u[i] = 0;
        if (r == 1) continue;
        u[i] = rest % r;
        rest /= r;
    }
    u[0] = rest;
    const uint8_t *kings = shape.pawns ? PawnKingSquares[h] : PawnlessKingSquares[h];
    placement.otherKing = kings[0];
    placement.kingToMove = kings[1];

    uint32_t number[MaxUnits] = {u[0], u[1], u[2], u[3]};
    for (int i = 0; i < MaxUnits; ++i) {
        const int n = shape.run[i];
        uint32_t left = u[i];
        for (int j = 0; n > 1 && j < n; ++j) {
            const uint32_t x = n - j > 1 ? InverseBinom(left, n - j) : left;
            number[i + j] = x;
            left -= SmallBinom[n - j][x];
        }
    }
    const int family = int(shape.family);
    for (int i = 0; i < MaxUnits; ++i)
        placement.square[i] =
            shape.code[i] == CodeEmpty ? -1 : NumberSquare[family][shape.code[i]][number[i]];
}
