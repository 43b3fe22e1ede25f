// The static evaluation: cache, lazy estimate, full evaluation and the attack information it
// leaves behind.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "eval/pawns.h"
#include "eval/psq.h"

// Scale of the king-danger term in 1/1024 (the KingSafetyWeighting option).
extern int32_t kingSafetyWeighting;

// The full window of the searches, from the mover's point of view.
constexpr int EvalFullWindow = 0x7FFF0000;

// Scores the current position into its state: evalScore (side to move), evalMargin (positional
// part, white's view), evalFinal, evalPartial, materialFlags and the attack information.
// lower and upper bound the window of interest from the point of view of the side that made
// move (the move that led here; 0 after a null move or at the root).
void EvalEvaluation(Position &pos, int lower, int upper, Move move);

// Shared evaluation cache: 32768 entries of two words, key-checked, lock-free.
constexpr int EvalCacheSize = 32768;
struct EvalCacheEntry {
    std::atomic<uint32_t> word0;  // key bits 16-31 << 16 | score
    std::atomic<uint32_t> word1;  // key bits 32-63
};
extern EvalCacheEntry EvalCache[EvalCacheSize];
void ClearEvalCache();
// The material option handler: the material table from the current options, and an empty
// cache, whose scores hold the old material values. Returns 0.
int RebuildMaterialTable();
void StoreEvalCache(uint64_t key, int score);
bool ProbeEvalCache(uint64_t key, int &score);

// The key a state's score is cached under. Past 50 reversible plies the score scales with the
// fifty-move counter, so such scores are kept apart by their counter.
inline uint64_t EvalCacheKey(const PlyState *st) {
    return st->fifty > 50 ? st->key ^ (uint64_t(st->fifty) * 0x9E3779B97F4A7C15ULL) : st->key;
}

// Material of the current position: the table entry, or the fallback for material the table
// cannot index. Clears unusualMaterial in the state when the counts turn out to be in range.
struct MaterialInfo {
    int value;  // white's view
    int token;
    int flags;
    bool fromTable;
};
MaterialInfo LookUpMaterial(Position &pos);

// Working values of one full evaluation, shared by its terms.
struct EvalWork {
    const PawnEntry *pawns;
    Bitboard pawnAttacks[2];
    Bitboard attacks[2];
    Bitboard kingZone[2];
    Bitboard checkers[2];  // pieces giving check to the king of that colour
    Bitboard blockers[2];  // blockers of the king of that colour
    int32_t kingAttackCount[2];  // on the king of that colour: (attackers, weight) packed
    int goodAttacks[2];
    int flags;
};

// The positional terms of both sides, white's view; fills the attack information. With Trace,
// every term is printed as the eval command shows it.
template <bool Trace> PackedScore EvaluatePieces(Position &pos, EvalWork &work);

// Blend, scaling and draw rules of a full evaluation: returns the final score, white's view.
template <bool Trace>
int FinishEvaluation(Position &pos, PackedScore v, int material, int token, const PawnEntry &pawns);

// Positions with kings and pawns only; writes evalScore and the attack information.
template <Color Us> void EvaluatePawnEnding(Position &pos, int material, int token, PawnEntry &pawns);
