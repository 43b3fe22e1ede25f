// Basic encodings shared by the whole engine: squares, bitboards, piece codes and moves.
#pragma once

#include <cstdint>

using Bitboard = uint64_t;
using Square = int;  // 0..63, rank * 8 + file: a1 = 0, h1 = 7, a8 = 56, h8 = 63
using Move = uint32_t;

enum Color { White = 0, Black = 1 };

constexpr Color Opposite(Color c) { return c == White ? Black : White; }

// Piece codes: bit 3 marks black. Bishops on light and dark squares are distinct kinds.
enum PieceCode : uint8_t {
    Empty = 0,
    WPawn = 1,
    WKnight = 2,
    WKing = 3,
    WLightBishop = 4,
    WDarkBishop = 5,
    WRook = 6,
    WQueen = 7,
    BPawn = 9,
    BKnight = 10,
    BKing = 11,
    BLightBishop = 12,
    BDarkBishop = 13,
    BRook = 14,
    BQueen = 15,
};

constexpr int BlackBit = 8;
constexpr int Pawn = 1, Knight = 2, King = 3, LightBishop = 4, DarkBishop = 5, Rook = 6, Queen = 7;

// Index of the first piece code of a colour: pieceBB[ColorBase] holds all pieces of that colour.
template <Color C> constexpr int ColorBase = C == White ? 0 : BlackBit;

constexpr char PieceLetters[] = "0PNKBBRQ0pnkbbrq";

constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

constexpr int FileOf(Square s) { return s & 7; }
constexpr int RankOf(Square s) { return s >> 3; }
constexpr Bitboard Bit(Square s) { return 1ULL << s; }
constexpr bool IsDark(Square s) { return (DarkSquares >> s) & 1; }

inline int Lsb(Bitboard b) { return __builtin_ctzll(b); }
inline int PopCount(Bitboard b) { return __builtin_popcountll(b); }
inline int PopLsb(Bitboard &b) {
    int s = __builtin_ctzll(b);
    b &= b - 1;
    return s;
}

// Move word: to 0-5, from 6-11, flag 12-14, ordering key 15-31.
enum MoveFlag : int {
    FlagNormal = 0,
    FlagCastle = 1,
    FlagEnPassant = 3,
    FlagPromoKnight = 4,
    FlagPromoBishop = 5,
    FlagPromoRook = 6,
    FlagPromoQueen = 7,
};

constexpr uint32_t MoveMask = 0x7FFF;
constexpr uint32_t PromotionBit = 0x4000;
constexpr uint32_t CheckHint = 0x8000;

constexpr Square ToSq(Move m) { return m & 63; }
constexpr Square FromSq(Move m) { return (m >> 6) & 63; }
constexpr int FlagOf(Move m) { return (m >> 12) & 7; }
constexpr bool IsPromotion(Move m) { return m & PromotionBit; }
constexpr Move MakeMoveWord(Square from, Square to, int flag = 0) {
    return Move(to | (from << 6) | (flag << 12));
}

// Colour-relative helpers for the side "Us".
template <Color Us> constexpr int Forward = Us == White ? 8 : -8;
template <Color Us> constexpr int RelRank(int rank) { return Us == White ? rank : 7 - rank; }
template <Color Us> constexpr Bitboard RankBB(int relRank) {
    return 0xFFULL << (8 * RelRank<Us>(relRank));
}
