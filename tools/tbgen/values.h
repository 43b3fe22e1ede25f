// Values of the generator's tables, from the side to move: a win in n plies is MateValue - n, a
// loss in n plies -(MateValue - n), a draw 0. Illegal marks index entries that are no position.
#pragma once

#include <cstdint>

namespace tbgen {

constexpr int MateValue = 30000;
constexpr int16_t Illegal = 0x7FFE;

inline bool IsWin(int v) { return v > 0 && v != Illegal; }
inline bool IsLoss(int v) { return v < 0; }
inline int PliesOf(int v) { return v > 0 ? MateValue - v : MateValue + v; }
// The value of a move for the mover, from the value of the position it leads to.
inline int Parent(int child) {
    int p = -child;
    return p > 0 ? p - 1 : p < 0 ? p + 1 : 0;
}

}  // namespace tbgen
