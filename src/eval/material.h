// Per-piece increments of the material index kept in every ply state.
#pragma once

#include <cstdint>

// Bits 8-26 of a material index hold the material table index (a mixed-radix count of pieces),
// bits 0-7 the game phase (minors 1, rooks 3, queens 6).
constexpr uint32_t MaterialIncrement[16] = {
    0,                 // empty
    5184u << 8,        // white pawn
    (576u << 8) + 1,   // white knight
    0,                 // white king
    (36u << 8) + 1,    // white light-square bishop
    (72u << 8) + 1,    // white dark-square bishop
    (4u << 8) + 3,     // white rook
    (1u << 8) + 6,     // white queen
    0,                 // unused
    46656u << 8,       // black pawn
    (1728u << 8) + 1,  // black knight
    0,                 // black king
    (144u << 8) + 1,   // black light-square bishop
    (288u << 8) + 1,   // black dark-square bishop
    (12u << 8) + 3,    // black rook
    (2u << 8) + 6,     // black queen
};
