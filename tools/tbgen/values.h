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

// What the moves pass keeps of a position's captures without promotion for its TripleBase file:
// the best outcome they reach for the side to move, or that the file never needs the position's
// value (in check with five or more men: the readers search those). Two bits a position.
enum CaptureOutcome : uint8_t { CaptureLosesOrNone = 0, CaptureDraws = 1, CaptureWins = 2,
                                CaptureUnneeded = 3 };
inline uint64_t CaptureOutcomeBytes(uint64_t positions) { return (positions + 3) / 4; }
// Sets the outcome of an entry still 0; entries sharing a byte may be set by other threads.
inline void SetCaptureOutcome(uint8_t *bytes, uint64_t i, int outcome) {
    __atomic_fetch_or(&bytes[i >> 2], uint8_t(outcome << (2 * (i & 3))), __ATOMIC_RELAXED);
}
inline int CaptureOutcomeAt(const uint8_t *bytes, uint64_t i) {
    return __atomic_load_n(&bytes[i >> 2], __ATOMIC_RELAXED) >> (2 * (i & 3)) & 3;
}

}  // namespace tbgen
