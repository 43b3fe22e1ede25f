/*
 * Scores a position for the side to move by trying the cheaper sources first: the evaluation
 * cache, the TripleBase tables, the pawn-ending code, an estimate from the previous ply, and last
 * the full evaluation. Results go into the current ply state: evalScore is seen from the side to
 * move, evalMargin from White and without material. The estimate and the gain update read the ply
 * state before it, so that one must have been evaluated already. evalPartial is 0 after a full or
 * cached score and tells the next ply how far it can build on this one.
 */
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdlib>

#include "board/attacks.h"
#include "board/tables.h"
#include "egdb/triple.h"
#include "eval/material_table.h"
#include "search/history.h"

// Direct-mapped: the low key bits pick the slot and a new score overwrites what is there.
EvalCacheEntry EvalCache[EvalCacheSize];

void ClearEvalCache() {
    for (EvalCacheEntry &e : EvalCache) {
        e.word0.store(0, std::memory_order_relaxed);
        e.word1.store(0, std::memory_order_relaxed);
    }
}

// Cached scores contain the old material values, so the cache must be emptied once the table has
// changed.
int RebuildMaterialTable() {
    const int result = BuildMaterialTable();
    ClearEvalCache();
    return result;
}

void StoreEvalCache(uint64_t key, int score) {
    EvalCacheEntry &e = EvalCache[key & (EvalCacheSize - 1)];
    // The score shares the word with key bits 16 to 31 and must fit in 16 signed bits: -5 is kept
    // as 0xFFFB, and the int16_t cast in the probe restores the sign.
    e.word0.store((uint32_t(key) & 0xFFFF0000u) | (uint32_t(score) & 0xFFFF), std::memory_order_relaxed);
    e.word1.store(uint32_t(key >> 32), std::memory_order_relaxed);
}

bool ProbeEvalCache(uint64_t key, int &score) {
    const EvalCacheEntry &e = EvalCache[key & (EvalCacheSize - 1)];
    const uint32_t word0 = e.word0.load(std::memory_order_relaxed);
    if (e.word1.load(std::memory_order_relaxed) != uint32_t(key >> 32)) return false;
    if ((word0 ^ uint32_t(key)) & 0xFFFF0000u) return false;
    score = int16_t(word0 & 0xFFFF);
    return true;
}

MaterialInfo LookUpMaterial(Position &pos) {
    PlyState *st = pos.state;
    // The mark can outlive its cause, for instance after an extra queen has been captured, so the
    // pieces are recounted and the mark is removed once the counts fit the table again.
    if (st->materialIndex & UnusualMaterial) {
        const Bitboard *bb = pos.pieceBB;
        auto inRange = [&](int base) {
            return PopCount(bb[base + Queen]) <= 1 && PopCount(bb[base + Rook]) <= 2 &&
                   PopCount(bb[base + LightBishop]) <= 1 && PopCount(bb[base + DarkBishop]) <= 1 &&
                   PopCount(bb[base + Knight]) <= 2;
        };
        if (inRange(0) && inRange(8)) {
            st->materialIndex &= ~UnusualMaterial;
        } else {
            auto hasPieces = [&](int base) {
                return (bb[base] & ~bb[base + Pawn] & ~bb[base + King]) != 0;
            };
            const int flags = (hasPieces(0) ? MaterialFlag::whitePieces : 0) |
                              (hasPieces(8) ? MaterialFlag::blackPieces : 0);
            // Token 128 means no scaling. Flags for single minors or the bishop and knight mate
            // are not set here, so those rules stay off.
            return {FallbackMaterialValue(bb), 128, flags, false};
        }
    }
    const MaterialEntry &e = MaterialTable[(st->materialIndex >> 8) & 0x7FFFF];
    return {e.value, e.token, e.flags, true};
}

namespace {

bool UpdatesGain(const PlyState *st, Move move) {
    // A gain compares two positions, so the previous score must not be an estimate, and a capture
    // would mix in the material change.
    return move && (st - 1)->evalPartial == 0 && st->captured == 0;
}

// The positional part of the previous evaluation moved on by the piece-square change of the
// move; when it lies far outside the window the full evaluation is not needed.
bool LazyExit(Position &pos, const MaterialInfo &material, int lower, int upper, Move move) {
    PlyState *st = pos.state;
    const PlyState *prev = st - 1;
    const int k = prev->evalPartial;
    PackedScore delta = 0;
    if (move) {
        const Square from = FromSq(move), to = ToSq(move);
        // The move has already been made, so the piece is found on its target square.
        const uint8_t piece = pos.board[to];
        delta = PieceSquare[piece][to] - PieceSquare[piece][from];
        if (st->captured) delta -= PieceSquare[st->captured][to];
    }
    const int q = std::min(int(st->materialIndex & 0xFF), 32);
    const int estimate = prev->evalMargin + (q * OpeningOf(delta) + (32 - q) * EndgameOf(delta)) / 32;
    const int total = estimate + material.value;
    const int moverView = pos.whiteToMove ? -total : total;
    // k counts the inexact steps since the last full score, and each widens the window by 16. With
    // k 2 and a window of 10 to 50, the estimate must lie below -22 or above 82 to be accepted.
    if (moverView >= lower - 16 * k && moverView <= upper + 16 * k) return false;
    st->evalPartial = uint8_t(k + 1);
    st->evalScore = pos.whiteToMove ? total : -total;
    // Passing the estimate on lets the next ply continue the chain. It is not cached, because it
    // depends on the path and the window.
    st->evalMargin = estimate;
    ComputeAttackInfo(pos);
    return true;
}

// Few men left: the TripleBase value, when a table covers the position, is final. Wins score
// higher the fewer men remain and the nearer the root, so that the search heads for them.
bool TripleBaseScore(Position &pos, int material) {
    const Bitboard blocked = pos.pieceBB[WPawn] & (pos.pieceBB[BPawn] >> 8);
    // A white pawn with a black pawn directly in front counts as one man with it, so six men
    // including one such pair still qualify.
    if (PopCount(pos.occupied & ~blocked) > 5) return false;
    ComputeAttackInfo(pos);
    int r;
    if (!TripleLookup(pos, r)) return false;
    PlyState *st = pos.state;
    if (r == 0) {
        st->evalScore = 0;
    } else {
        // At height 6 a win with 4 men scores 21000 - 64 * 14 = 20104 before material, and with 5
        // men 19976.
        const int s = 64 * (pos.height + 2 * PopCount(pos.occupied));
        st->evalScore = (r > 0 ? 21000 - s : s - 21000) + (pos.whiteToMove ? material : -material);
    }
    st->evalPartial = 1;
    st->evalMargin = 0;
    StoreEvalCache(st->key, st->evalScore);
    st->evalFinal = 1;
    return true;
}

}  // namespace

void EvalEvaluation(Position &pos, int lower, int upper, Move move) {
    PlyState *st = pos.state;
    st->evalFinal = 0;
    const MaterialInfo material = LookUpMaterial(pos);
    st->materialFlags = uint8_t(material.flags);

    int cached;
    if (ProbeEvalCache(EvalCacheKey(st), cached)) {
        st->evalPartial = 0;
        ComputeAttackInfo(pos);
        // Reverses the side-to-move view and takes the material out, so that the next ply can
        // estimate from a cached score too.
        st->evalMargin = (pos.whiteToMove ? cached : -cached) - material.value;
        st->evalScore = cached;
        if (UpdatesGain(st, move)) UpdateGain(pos, move);
        // Restores the final mark for decisive table scores, which the cache entry does not carry.
        if (std::abs(cached) > 15000) st->evalFinal = 1;
        return;
    }
    if (tripleBasesLoaded && dbInEval && TripleBaseScore(pos, material.value)) return;

    PawnEntry pawns;
    if ((st->materialIndex & 0xFF) == 0) {
        if (pos.whiteToMove) EvaluatePawnEnding<White>(pos, material.value, material.token, pawns);
        else EvaluatePawnEnding<Black>(pos, material.value, material.token, pawns);
        // A nonzero value keeps the next ply from computing a gain against this score.
        st->evalPartial = 1;
        st->evalMargin = 0;
        StoreEvalCache(EvalCacheKey(st), st->evalScore);
        return;
    }

    // No lazy exit where the draw and mating rules need the full evaluation.
    bool lazy = !(material.flags & MaterialFlag::bnMate);
    bool pawnsReady = false;
    if (lazy && (material.flags & (MaterialFlag::whiteSingleMinor | MaterialFlag::blackSingleMinor))) {
        ProbePawnHash(pos, pawns);
        pawnsReady = true;
        // With pawns on at most one file the wrong-bishop and knight draws are possible, and an
        // estimate would miss them.
        if ((material.flags & MaterialFlag::whiteSingleMinor) && pawns.whitePawnFiles <= 1) lazy = false;
        if ((material.flags & MaterialFlag::blackSingleMinor) && pawns.blackPawnFiles <= 1) lazy = false;
    }
    if (lazy && LazyExit(pos, material, lower, upper, move)) return;

    if (!pawnsReady) ProbePawnHash(pos, pawns);
    EvalWork work;
    work.pawns = &pawns;
    work.flags = material.flags;
    PackedScore v = st->pstScore + pawns.pawnScore;
    v += EvaluatePieces<false>(pos, work);
    const int e = FinishEvaluation<false>(pos, v, material.value, material.token, pawns);
    st->evalScore = pos.whiteToMove ? e : -e;
    st->evalMargin = e - material.value;
    st->evalPartial = 0;
    StoreEvalCache(EvalCacheKey(st), st->evalScore);
    if (UpdatesGain(st, move)) UpdateGain(pos, move);
}
