// Codes of a slot while its table is generated. A decided slot holds its value as the tables
// hold it (wins near MateValue, losses near -MateValue, draws 0, Illegal); an undecided one holds
// a small positive code: CannotLose when a capture or promotion draws, else Pending + count +
// CountSpan x exit, with count its distinct in-table successors not yet known as won by the
// opponent and exit the plies in which its slowest capture or promotion loses (0 without any,
// RescanExit when too long to keep: the moves are then looked at again). Two bytes a slot in all.
#pragma once

#include "tbgen/values.h"

namespace tbgen {

constexpr int Pending = 1, CountSpan = 128, KeptExits = 216, RescanExit = KeptExits + 1;
constexpr int CannotLose = Pending + CountSpan * (RescanExit + 1);
constexpr int MaxPlies = 2048;
static_assert(CannotLose < MateValue - MaxPlies, "undecided codes stay below the values");

inline bool IsPending(int v) { return v >= Pending && v < CannotLose; }
inline int CountOf(int v) { return (v - Pending) % CountSpan; }
inline int ExitOf(int v) { return (v - Pending) / CountSpan; }
inline bool IsUndecided(int v) { return v >= Pending && v <= CannotLose; }
// Plies of a decided win or loss, or -1.
inline int DecidedPlies(int v) {
    return v == Illegal || v == 0 || IsUndecided(v) ? -1 : PliesOf(v);
}

} // namespace tbgen
