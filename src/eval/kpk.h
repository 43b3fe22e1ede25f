// King and pawn against king: the exact result of every position, built by retrograde analysis.
#pragma once

#include <cstdint>

constexpr int KpkPawnSideToMove = 0;
constexpr int KpkDefenderToMove = 1;

// Seen from the pawn's side as white, its pawn moving up. First index: side to move (the two
// constants above). Entry [whiteKing * 64 + blackKing][rank - 1], rank the pawn's rank index
// 1..6, holds one bit per pawn file: set when the pawn's side wins, clear when it is a draw.
// A win is a forced promotion on a square the defending king cannot take; taking the pawn and
// stalemate are draws. Impossible positions (kings touching, two men on a square, the defender
// in check with the pawn's side to move) hold 0.
extern uint8_t KpkTable[2][64 * 64][6];

void BuildKpkTable();
