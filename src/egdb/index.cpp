#include "egdb/index.h"

#include <algorithm>
#include <cstring>

const uint8_t PieceOrder[64] = {
     0,  8,  1,  9, 16, 24, 17, 25,  2, 10,  3, 11, 18, 26, 19, 27,  // a1 a2 b1 b2 a3 a4 b3 b4 c1 c2 d1 d2 c3 c4 d3 d4
    56, 48, 57, 49, 40, 32, 41, 33, 58, 50, 59, 51, 42, 34, 43, 35,  // a8 a7 b8 b7 a6 a5 b6 b5 c8 c7 d8 d7 c6 c5 d6 d5
     7, 15,  6, 14, 23, 31, 22, 30,  5, 13,  4, 12, 21, 29, 20, 28,  // h1 h2 g1 g2 h3 h4 g3 g4 f1 f2 e1 e2 f3 f4 e3 e4
    63, 55, 62, 54, 47, 39, 46, 38, 61, 53, 60, 52, 45, 37, 44, 36,  // h8 h7 g8 g7 h6 h5 g6 g5 f8 f7 e8 e7 f6 f5 e6 e5
};

// The 32 dark squares first, then the light ones.
const uint8_t BishopOrder[64] = {
     0, 16,  9,  2, 32, 25, 18, 11,  4, 48, 41, 34, 27, 20, 13,  6,  // a1 a3 b2 c1 a5 b4 c3 d2 e1 a7 b6 c5 d4 e3 f2 g1
    57, 50, 43, 36, 29, 22, 15, 59, 52, 45, 38, 31, 61, 54, 47, 63,  // b8 c7 d6 e5 f4 g3 h2 d8 e7 f6 g5 h4 f8 g7 h6 h8
     7, 23, 14,  5, 39, 30, 21, 12,  3, 55, 46, 37, 28, 19, 10,  1,  // h1 h3 g2 f1 h5 g4 f3 e2 d1 h7 g6 f5 e4 d3 c2 b1
    62, 53, 44, 35, 26, 17,  8, 60, 51, 42, 33, 24, 58, 49, 40, 56,  // g8 f7 e6 d5 c4 b3 a2 e8 d7 c6 b5 a4 c8 b7 a6 a8
};

// a2 .. h7 in square order.
const uint8_t PawnOrderUp[48] = {
     8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
};

// Rank 7 first, down to rank 2, each rank from the a-file.
const uint8_t PawnOrderDown[48] = {
    48, 49, 50, 51, 52, 53, 54, 55, 40, 41, 42, 43, 44, 45, 46, 47,
    32, 33, 34, 35, 36, 37, 38, 39, 24, 25, 26, 27, 28, 29, 30, 31,
    16, 17, 18, 19, 20, 21, 22, 23,  8,  9, 10, 11, 12, 13, 14, 15,
};

// The lower pawn of a pair, a2 .. h6.
const uint8_t PairOrder[40] = {
     8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
    40, 41, 42, 43, 44, 45, 46, 47,
};

uint8_t PieceOrderIndex[64];
uint8_t BishopOrderIndex[64];
uint8_t PawnOrderUpIndex[64];
uint8_t PawnOrderDownIndex[64];
uint8_t PairOrderIndex[64];

uint8_t SymmetryChoice[64][64];
uint8_t SquareNumber[2][16][64];
int8_t NumberSquare[2][16][64];
uint8_t TransformedSquare[8][64];
uint32_t SmallBinom[MaxUnits + 1][64];
int16_t PawnlessKings[64][64];
int16_t PawnKings[64][64];
uint8_t PawnlessKingSquares[PawnlessKingPairs][2];
uint8_t PawnKingSquares[PawnKingPairs][2];

namespace {

bool IsPawnLike(int code) {
    return code == CodePair || (code & 7) == CodePawn;
}

bool Adjacent(Square a, Square b) {
    int df = FileOf(a) - FileOf(b), dr = RankOf(a) - RankOf(b);
    return df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}

// Other king in the a1-d1-d4 triangle.
bool InTriangle(Square s) { return FileOf(s) <= 3 && RankOf(s) <= FileOf(s); }

void BuildInverse(const uint8_t *order, int n, uint8_t inverse[64]) {
    std::memset(inverse, 0, 64);
    for (int i = 0; i < n; ++i) inverse[order[i]] = uint8_t(i);
}

}  // namespace

int CodeOfPiece(int pieceCode) {
    if (pieceCode == WDarkBishop) return CodeBishop;
    if (pieceCode == BDarkBishop) return CodeBishop | CodeOpponent;
    return pieceCode;
}

int CodeOfLetter(char letter) {
    switch (letter) {
    case 'P': return CodePawn;
    case 'N': return CodeKnight;
    case 'B': return CodeBishop;
    case 'R': return CodeRook;
    case 'Q': return CodeQueen;
    case 'Z': case 'z': return CodePair;
    case 'p': return CodePawn | CodeOpponent;
    case 'n': return CodeKnight | CodeOpponent;
    case 'b': return CodeBishop | CodeOpponent;
    case 'r': return CodeRook | CodeOpponent;
    case 'q': return CodeQueen | CodeOpponent;
    default: return CodeEmpty;
    }
}

char LetterOfCode(int code) {
    static const char letters[] = "?PN?B?RQZpn?b?rq";
    return (code > 0 && code < 16) ? letters[code] : '?';
}

int SquareRadix(int code) {
    if (code == CodeEmpty) return 1;
    if (code == CodePair) return 40;
    if ((code & 7) == CodePawn) return 48;
    return 64;
}

int OrderIndexOf(int code, Square s) {
    switch (code) {
    case CodeEmpty: return 0;
    case CodePawn: return PawnOrderUpIndex[s];
    case CodePawn | CodeOpponent: return PawnOrderDownIndex[s];
    case CodePair: return PairOrderIndex[s];
    case CodeBishop: case CodeBishop | CodeOpponent: return BishopOrderIndex[s];
    default: return PieceOrderIndex[s];
    }
}

Square OrderSquareOf(int code, int index) {
    switch (code) {
    case CodeEmpty: return -1;
    case CodePawn: return PawnOrderUp[index];
    case CodePawn | CodeOpponent: return PawnOrderDown[index];
    case CodePair: return PairOrder[index];
    case CodeBishop: case CodeBishop | CodeOpponent: return BishopOrder[index];
    default: return PieceOrder[index];
    }
}

Square TransformSquare(Square s, int t) {
    int file = FileOf(s), rank = RankOf(s);
    if (t & 4) file = 7 - file;
    if (t & 2) rank = 7 - rank;
    if (t & 1) {
        int f = file;
        file = rank;
        rank = f;
    }
    return rank * 8 + file;
}

void InitDatabaseIndex() {
    BuildInverse(PieceOrder, 64, PieceOrderIndex);
    BuildInverse(BishopOrder, 64, BishopOrderIndex);
    BuildInverse(PawnOrderUp, 48, PawnOrderUpIndex);
    BuildInverse(PawnOrderDown, 48, PawnOrderDownIndex);
    BuildInverse(PairOrder, 40, PairOrderIndex);
    for (int t = 0; t < 8; ++t)
        for (Square s = 0; s < 64; ++s)
            TransformedSquare[t][s] = uint8_t(TransformSquare(s, t));
    for (int k = 0; k <= MaxUnits; ++k)
        for (uint64_t n = 0; n < 64; ++n)
            SmallBinom[k][n] = uint32_t(Binom(n, k));
    const int triple = int(IndexFamily::Triple), total = int(IndexFamily::Total);
    for (int code = 0; code < 16; ++code) {
        const int radix = SquareRadix(code);
        for (Square s = 0; s < 64; ++s) {
            SquareNumber[triple][code][s] = uint8_t(OrderIndexOf(code, s));
            // Plain squares; pawns and pairs from the second rank (none below it).
            const bool pawnLike = code != CodeEmpty && IsPawnLike(code);
            SquareNumber[total][code][s] = code == CodeEmpty ? 0
                                           : !pawnLike       ? uint8_t(s)
                                           : s >= 8          ? uint8_t(s - 8)
                                                             : NoSquareNumber;
            NumberSquare[triple][code][s] = int8_t(s < radix ? OrderSquareOf(code, s) : -1);
            NumberSquare[total][code][s] = int8_t(code == CodeEmpty ? -1
                                                  : pawnLike        ? (s + 8 < 64 ? s + 8 : -1)
                                                                    : s);
        }
    }

    for (Square other = 0; other < 64; ++other)
        for (Square toMove = 0; toMove < 64; ++toMove) {
            int t = 0;
            Square k1 = other, k2 = toMove;
            if (FileOf(k1) >= 4) {
                t |= 4;
                k1 = TransformSquare(k1, 4);
                k2 = TransformSquare(k2, 4);
            }
            if (RankOf(k1) >= 4) {
                t |= 2;
                k1 = TransformSquare(k1, 2);
                k2 = TransformSquare(k2, 2);
            }
            if (RankOf(k1) > FileOf(k1) || (RankOf(k1) == FileOf(k1) && RankOf(k2) > FileOf(k2)))
                t |= 1;
            SymmetryChoice[other][toMove] = uint8_t(t);
        }

    int pawnless = 0, pawn = 0;
    for (Square k1 = 0; k1 < 64; ++k1)
        for (Square k2 = 0; k2 < 64; ++k2) {
            PawnlessKings[k1][k2] = -1;
            PawnKings[k1][k2] = -1;
            if (k1 == k2 || Adjacent(k1, k2)) continue;
            if (InTriangle(k1) && (FileOf(k1) != RankOf(k1) || FileOf(k2) >= RankOf(k2))) {
                PawnlessKingSquares[pawnless][0] = uint8_t(k1);
                PawnlessKingSquares[pawnless][1] = uint8_t(k2);
                PawnlessKings[k1][k2] = int16_t(pawnless++);
            }
            if (FileOf(k1) <= 3) {
                PawnKingSquares[pawn][0] = uint8_t(k1);
                PawnKingSquares[pawn][1] = uint8_t(k2);
                PawnKings[k1][k2] = int16_t(pawn++);
            }
        }
}

bool NormaliseTableName(const char *name, char out[MaxUnits + 1]) {
    out[0] = 0;
    size_t length = std::strlen(name);
    if (name[0] == 'K' || name[0] == 'k') {
        // K, then colour + letter pairs: "Kwqbr" is the queen of the side to move against a rook.
        if (length % 2 == 0 || length / 2 > size_t(MaxUnits)) return false;
        size_t n = 0;
        for (size_t i = 1; i + 1 < length; i += 2) {
            char colour = name[i], letter = name[i + 1];
            if (letter < 'a' || letter > 'z') return false;
            if (colour == 'w') out[n++] = char(letter - 'a' + 'A');
            else if (colour == 'b') out[n++] = letter;
            else return false;
        }
        out[n] = 0;
        return true;
    }
    if (length == 0 || length > size_t(MaxUnits)) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

bool TableShapeFromName(const char *normalisedName, IndexFamily family, TableShape &shape) {
    std::memset(&shape, 0, sizeof shape);
    size_t length = std::strlen(normalisedName);
    if (length > size_t(MaxUnits)) return false;
    shape.family = family;
    for (int i = 0; i < MaxUnits; ++i) {
        int code = CodeEmpty;
        if (size_t(i) < length) {
            code = CodeOfLetter(normalisedName[i]);
            if (code == CodeEmpty) return false;
        }
        shape.code[i] = uint8_t(code);
        shape.radix[i] = uint32_t(SquareRadix(code));
        shape.run[i] = 1;
        if (code != CodeEmpty && IsPawnLike(code)) shape.pawns = true;
    }
    // Runs of identical units (names list them next to each other) share one number.
    const int combining = family == IndexFamily::Triple ? 3 : MaxUnits;
    for (int i = 0; i < combining;) {
        int n = 1;
        while (shape.code[i] != CodeEmpty && i + n < combining &&
               shape.code[i + n] == shape.code[i])
            ++n;
        if (n > 1) {
            shape.run[i] = uint8_t(n);
            shape.radix[i] = uint32_t(Binom(shape.radix[i], n));
            for (int j = 1; j < n; ++j)
                shape.run[i + j] = 0, shape.radix[i + j] = 1;
        }
        i += n;
    }
    shape.perKingPair = 1;
    for (int i = 0; i < MaxUnits; ++i)
        shape.perKingPair *= shape.radix[i];
    shape.positions = shape.perKingPair * (shape.pawns ? PawnKingPairs : PawnlessKingPairs);
    return true;
}

void ClearRegistry(DbRegistry &registry) {
    for (int i = 0; i < RegistrySize; ++i) registry.entry[i] = -1;
}

void RegisterTable(DbRegistry &registry, int table, const TableShape &shape) {
    // The key holds slot order[j] at position j; field i of the permutation tells at which key
    // position slot i stands.
    const int permuted = shape.family == IndexFamily::Triple ? 3 : MaxUnits;
    int order[MaxUnits] = {0, 1, 2, 3};
    do {
        uint8_t key[MaxUnits];
        int32_t permutation = 0;
        for (int j = 0; j < MaxUnits; ++j) {
            key[j] = shape.code[order[j]];
            permutation |= j << (2 * order[j]);
        }
        registry.entry[RegistryKey(key)] = (table & 0xFFFF) | permutation << 16;
    } while (std::next_permutation(order, order + permuted));
}

Bitboard PairCandidates(const Position &pos) {
    return PairCandidatesOf(pos.pieceBB[WPawn], pos.pieceBB[BPawn]);
}

Bitboard PairCandidatesOf(Bitboard whitePawns, Bitboard blackPawns) {
    constexpr Bitboard FileA = 0x0101010101010101ULL;
    Bitboard pairs = whitePawns & (blackPawns >> 8);
    auto east = [](Bitboard b) { return (b << 1) & ~FileA; };  // squares whose west neighbour is in b
    Bitboard west1 = east(pairs), west2 = east(west1 & pairs), west3 = east(west2 & pairs);
    // west2 & pairs: the neighbour two squares west is in the chain, through a pair in between.
    return (pairs & ~west1) | (pairs & west1 & west2 & ~west3);
}

bool BuildSignature(const Position &pos, Bitboard pairSet, Signature &sig) {
    std::memset(&sig, 0, sizeof sig);
    sig.whiteToMove = pos.whiteToMove != 0;
    sig.whiteKing = pos.whiteKingSquare;
    sig.blackKing = pos.blackKingSquare;
    Bitboard units = pos.occupied & ~(Bit(pos.whiteKingSquare) | Bit(pos.blackKingSquare));
    while (units) {
        Square s = PopLsb(units);
        if (sig.count == MaxUnits) return false;
        int code;
        if (pairSet & Bit(s)) {
            code = CodePair;
            units &= ~Bit(s + 8);
        } else {
            code = CodeOfPiece(pos.board[s]);
        }
        if (code == CodePair || (code & 7) == CodePawn) sig.pawns = true;
        sig.code[sig.count] = uint8_t(code);
        sig.square[sig.count] = uint8_t(s);
        ++sig.count;
    }
    return true;
}
