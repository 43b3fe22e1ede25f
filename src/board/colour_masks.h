// Colour-relative views of the square masks: "ahead" and "behind" as the side's pawns move.
#pragma once

#include "board/tables.h"

template <Color Us> inline Bitboard FrontSpan(Square s) {
    return Us == White ? WhiteFrontSpan[s] : BlackFrontSpan[s];
}
template <Color Us> inline Bitboard PassedSpan(Square s) {
    return Us == White ? WhitePassedSpan[s] : BlackPassedSpan[s];
}
// Every rank strictly ahead of, or strictly behind, the given rank.
template <Color Us> inline Bitboard RanksAhead(int rank) {
    return Us == White ? RanksAbove[rank] : RanksBelow[rank];
}
template <Color Us> inline Bitboard RanksBehind(int rank) {
    return Us == White ? RanksBelow[rank] : RanksAbove[rank];
}
// Squares attacked by the given pawns of side Us.
template <Color Us> inline Bitboard PawnAttackSet(Bitboard pawns) {
    const Bitboard notA = ~FileMask[0], notH = ~FileMask[7];
    return Us == White ? ((pawns & notA) << 7) | ((pawns & notH) << 9)
                       : ((pawns & notA) >> 9) | ((pawns & notH) >> 7);
}
// The square of the set nearest to Us's own back rank, or farthest from it.
template <Color Us> inline Square Nearest(Bitboard b) { return Us == White ? Lsb(b) : 63 - __builtin_clzll(b); }
template <Color Us> inline Square Farthest(Bitboard b) { return Us == White ? 63 - __builtin_clzll(b) : Lsb(b); }
