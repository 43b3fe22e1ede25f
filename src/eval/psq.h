// Piece-square table and the packed opening/endgame score convention.
#pragma once

#include <cstdint>

// Opening score in the high 16 bits, endgame score in the low 16 bits; added as plain integers.
using PackedScore = int32_t;

constexpr PackedScore Pack(int opening, int endgame) { return opening * 65536 + endgame; }
constexpr int EndgameOf(PackedScore v) { return int16_t(uint32_t(v) & 0xFFFF); }
constexpr int OpeningOf(PackedScore v) { return (v >> 16) + ((v & 0x8000) ? 1 : 0); }

extern PackedScore PieceSquare[16][64];

void BuildPieceSquare();
