// Pseudo-legal move generation with ordering keys in the upper bits of each move word.
#pragma once

#include "board/position.h"

// [attacker code][victim code]: ordering keys of captures (victim 0: quiet destinations).
extern uint32_t CaptureOrder[16][16];
void InitCaptureOrder();

// Lists end with a zero word; each generator returns the position of the zero it wrote.
template <Color Us> Move *GenCaptures(const Position &pos, Move *list, Bitboard targets);
// Quiet moves are keyed by history[piece code * 64 + to-square]; the gain moves are the quiet
// moves whose gain[(piece code * 64 + from) * 64 + to] reaches the threshold, keyed by it. The
// search hands in its own thread's tables.
template <Color Us> Move *GenQuiet(const Position &pos, Move *list, const uint16_t *history);
// All-zero history for callers that need every quiet move but no ordering (perft, databases).
extern const uint16_t NoHistory[16 * 64];
template <Color Us>
Move *GenGainMoves(const Position &pos, Move *list, const int16_t *gain, int threshold);
template <Color Us> bool MoveIsPseudoLegal(const Position &pos, Move move);

inline Move *GenCaptures(const Position &pos, Move *list, Bitboard targets) {
    return pos.whiteToMove ? GenCaptures<White>(pos, list, targets & pos.pieceBB[8])
                           : GenCaptures<Black>(pos, list, targets & pos.pieceBB[0]);
}
inline Move *GenQuiet(const Position &pos, Move *list, const uint16_t *history) {
    return pos.whiteToMove ? GenQuiet<White>(pos, list, history)
                           : GenQuiet<Black>(pos, list, history);
}
inline Move *GenGainMoves(const Position &pos, Move *list, const int16_t *gain, int threshold) {
    return pos.whiteToMove ? GenGainMoves<White>(pos, list, gain, threshold)
                           : GenGainMoves<Black>(pos, list, gain, threshold);
}
inline bool MoveIsPseudoLegal(const Position &pos, Move move) {
    return pos.whiteToMove ? MoveIsPseudoLegal<White>(pos, move)
                           : MoveIsPseudoLegal<Black>(pos, move);
}

constexpr int MaxMoves = 256;
