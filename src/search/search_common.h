// Conventions shared by the node searches: draws, making and evaluating a move, the hash-move
// slot, the move-back rule and the passed-pawn test of the extensions.
#pragma once

#include <algorithm>
#include <cstring>

#include "board/attacks.h"
#include "board/colour_masks.h"
#include "board/evasions.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "eval/evaluate.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/search.h"
#include "search/search_limits.h"
#include "search/search_options.h"
#include "search/tt.h"
#include "smp/threads.h"

namespace search_detail {

// Fifty-move rule or a repetition of a position since the last irreversible move.
inline bool IsDraw(const Position &pos) {
    const PlyState *st = pos.state;
    if (st->fifty >= 100) return true;
    if (st->fifty <= 3) return false;
    const uint64_t key = st->key;
    for (uint64_t i = 4; i <= st->fifty && i <= pos.repCount; i += 2)
        if (pos.repKeys[(pos.repCount - i) & (RepKeyCount - 1)] == key) return true;
    return false;
}

// The move field one entry above the node: holds the hash move, then the last move made.
inline uint16_t &HashMoveSlot(Position &pos) { return (pos.state + 1)->move; }

// The entry of a zero-window node above the low depths: a beta outside the score range, a stop
// or a draw ends it (true, with its result); otherwise the hash-move slot is cleared.
inline bool ZeroWindowNodeEnds(Position &pos, int beta, int &result) {
    if (beta < -29999 || beta > 29999) {
        result = beta < 0 ? -29999 : 29999;
        return true;
    }
    HashMoveSlot(pos) = 0;
    result = 0;
    return pos.stopFlag || IsDraw(pos);
}

// Makes the move and evaluates the child with the window seen from the mover; false (move
// taken back) when the own king is left attacked.
template <Color Us> inline bool MakeEvaluated(Position &pos, Move move, int lower, int upper) {
    MakeMove<Us>(pos, move);
    // The child probes the transposition table right after this evaluation: fetch its bucket
    // while the evaluation runs (a miss there is a trip to main memory).
    __builtin_prefetch(TransBucket(pos.state->key));
    // A node limit ends the search where it stands (every thread's count, when there are
    // several, is summed now and then).
    if (limits.nodeLimit && pos.nodes >= limits.nodeLimit / uint64_t(threadCount) &&
        (threadCount == 1 || (pos.nodes & 255) == 0) && TotalNodes() >= limits.nodeLimit)
        StopAllSearches();
    EvalEvaluation(pos, lower, upper, move);
    const PlyState *st = pos.state;
    if (Us == White ? st->whiteKingCheckers : st->blackKingCheckers) {
        UnmakeMove<Us>(pos, move);
        return false;
    }
    return true;
}

// After MakeEvaluated: does the move give check?
template <Color Us> inline bool GivesCheck(const Position &pos) {
    return Us == White ? pos.state->blackKingCheckers != 0 : pos.state->whiteKingCheckers != 0;
}

// A move that takes the piece the side moved two plies ago straight back, capturing nothing.
inline bool MovesBack(const Position &pos, Move move) {
    const uint16_t previous = (pos.state - 1)->move;
    if (!previous || pos.board[ToSq(move)]) return false;
    return FromSq(move) == ToSq(previous) && ToSq(move) == FromSq(previous) &&
           pos.state->fifty >= 2 && !FlagOf(move);
}

// A pawn of the side that moved with no enemy pawn ahead on its own or the adjacent files.
template <Color Us> inline bool PassedPawnMove(const Position &pos, Move move) {
    const Square to = ToSq(move);
    return pos.board[to] == ColorBase<Us> + Pawn &&
           !(PassedSpan<Us>(to) & pos.pieceBB[ColorBase<Opposite(Us)> + Pawn]);
}

// Quiet for the history tables: nothing captured, no en passant, no promotion.
inline bool IsQuiet(const PlyState *child, Move move) {
    return !child->captured && !(move & 0x6000);
}

// The side to move may try a null move (its material-flags bit).
template <Color Us> inline bool MayNullMove(const Position &pos) {
    return pos.state->materialFlags & (Us == White ? 2 : 1);
}

// The moving piece stands between the enemy king and an own slider: a possible discovered check.
template <Color Us> inline bool DiscoveryCandidate(const Position &pos, Move move) {
    const Bitboard blockers = Us == White ? pos.state->blackKingBlockers : pos.state->whiteKingBlockers;
    return blockers & pos.pieceBB[ColorBase<Us>] & Bit(FromSq(move));
}

// The key of a search without one move keeps its entries apart from the normal ones.
template <Color Us> inline uint64_t ExclusionKey(const Position &pos, Move excluded) {
    return pos.state->key ^ PieceKey[ColorBase<Us> + King][FromSq(excluded)] ^
           PieceKey[ColorBase<Opposite(Us)> + King][ToSq(excluded)];
}

// The singular extension of an expected-cut node's hash move: 1 or 2 half-plies when no other
// move comes within depth of beta, more when none comes within twice that. Returns -1 when the
// search was stopped.
template <Color Us, bool InCheck> int CutNodeSingularity(Position &pos, int beta, int depth, Move hashMove) {
    auto exclude = [&](int bound, int reduced) {
        return InCheck ? SearchExcludeCheck<Us>(pos, bound, reduced, hashMove)
                       : SearchExclude<Us>(pos, bound, reduced, hashMove);
    };
    const int reduced = depth - std::min(depth / 2, 12);
    int singular = 0;
    if (exclude(beta - depth, reduced) < beta - depth) {
        if (pos.stopFlag) return -1;
        singular = depth >= 4 * pos.height ? 2 : 1;
        if (exclude(beta - 2 * depth, reduced) < beta - 2 * depth) singular += depth >= 8 * pos.height ? 2 : 1;
    }
    return pos.stopFlag ? -1 : singular;
}

// The captures an in-check quiescence node looks at, by how far its evaluation is below the
// bound, and the score it starts from: when the evaluation reaches the bound, every evasion is
// needed and only a proved mate keeps the score below it.
template <Color Us> inline Bitboard InCheckTargets(const Position &pos, int bound, int &best) {
    constexpr int Opp = ColorBase<Opposite(Us)>;
    const Bitboard *bb = pos.pieceBB;
    const int eval = pos.state->evalScore;
    best = eval + 10;
    if (best >= bound) {
        best = pos.height - MateScore;
        return ~0ULL;
    }
    Bitboard targets = bb[Opp];
    if (best < bound - 200) {
        best = eval + 210;
        targets &= ~bb[Opp + Pawn];
        if (best < bound - 500) targets &= ~(bb[Opp + Knight] | bb[Opp + LightBishop] | bb[Opp + DarkBishop]);
    }
    return targets;
}

inline int FloorLog2(unsigned n) { return n ? 31 - __builtin_clz(n) : 0; }

// The moves of an in-check node: the hash move first, then the evasions by their ordering keys
// without the hash move's copy. list needs MaxMoves + 1 words; returns the first move, and end
// receives the position after the last.
template <Color Us>
inline Move *EvasionList(const Position &pos, Move *list, Move hashMove, bool lowDepth, Move *&end) {
    end = GenEvasions<Us>(pos, list + 1, ~0ULL);
    OrderEvasions(pos, list + 1, lowDepth);
    end = SortRemoving(list + 1, end, hashMove, 0, 0);
    if (!hashMove) return list + 1;
    list[0] = hashMove;
    return list;
}

// Result of walking the four entries of a bucket for a node.
struct Probe {
    bool cut = false;
    int value = 0;
    Move hashMove = 0;
    int hashDepth = -1;  // lowerDepth of the entry the hash move came from
    int maxDepth = 0;    // deepest bound of any matching entry
};

// The acceptance rules of the table differ by node kind.
enum class Kind { Pv, Cut, CutCheck, All, AllCheck, Exclude, ExcludeCheck, Low, LowCheck,
                  Quiesce, QuiesceCheck, QuiescePv, QuiescePvCheck };

extern bool infiniteAnalysis;  // an infinite search: exact entries do not end PV nodes

template <Kind K>
inline Probe ProbeTable(const Position &pos, uint64_t key, int depth, int alpha, int beta,
                        bool mayNull, bool pvInCheck = false) {
    constexpr bool InCheckKind = K == Kind::CutCheck || K == Kind::AllCheck ||
                                 K == Kind::LowCheck || K == Kind::QuiesceCheck ||
                                 K == Kind::QuiescePvCheck;
    constexpr bool Exclusion = K == Kind::Exclude || K == Kind::ExcludeCheck;
    constexpr bool Refresh = K == Kind::Cut || K == Kind::CutCheck || K == Kind::All ||
                             K == Kind::AllCheck || Exclusion;
    constexpr bool Quiescence = K == Kind::Quiesce || K == Kind::QuiesceCheck ||
                                K == Kind::QuiescePv || K == Kind::QuiescePvCheck;
    Probe p;
    TransSlot *bucket = TransBucket(key);
    const uint32_t check = uint32_t(key >> 32);
    const int mated = pos.height - MateScore;
    for (int i = 0; i < 4; i++) {
        const TransEntry e = LoadTransEntry(bucket[i]);
        if (e.check != check) continue;
        if (!Exclusion && (e.flags & TT_NO_MOVES)) {
            p.cut = true;
            p.value = InCheckKind || (K == Kind::Pv && pvInCheck) ? mated : 0;
            return p;
        }
        const int entryDepth = e.lowerDepth > e.upperDepth ? e.lowerDepth : e.upperDepth;
        if (entryDepth > p.maxDepth) p.maxDepth = entryDepth;
        if (e.hashMove && e.lowerDepth > p.hashDepth) {
            p.hashMove = e.hashMove;
            p.hashDepth = e.lowerDepth;
        }
        const bool hasMove = e.hashMove != 0;
        bool lowerCut, upperCut;
        if constexpr (K == Kind::Pv) {
            if ((e.flags & TT_EXACT) && entryDepth >= depth && !(infiniteAnalysis && tryPvInAnalysis)) {
                RefreshTransAge(bucket[i]);
                p.cut = true;
                p.value = e.lowerValue;
                return p;
            }
            if (e.upperDepth < e.lowerDepth && (e.flags & TT_PV_LOWER) && e.lowerDepth >= depth &&
                e.lowerValue >= beta) {
                p.cut = true;
                p.value = beta;
                return p;
            }
            if (e.upperDepth >= e.lowerDepth && (e.flags & TT_PV_UPPER) && e.upperDepth >= depth &&
                e.upperValue <= alpha) {
                p.cut = true;
                p.value = alpha;
                return p;
            }
            continue;
        } else if constexpr (K == Kind::QuiescePv || K == Kind::QuiescePvCheck) {
            if (e.flags & TT_EXACT) {
                p.cut = true;
                p.value = e.upperValue;
                return p;
            }
            lowerCut = e.lowerDepth && e.lowerValue >= beta;
            upperCut = e.upperDepth && e.upperValue <= alpha;
        } else if constexpr (Quiescence || K == Kind::LowCheck) {
            lowerCut = e.lowerDepth && e.lowerDepth >= depth && e.lowerValue >= beta;
            upperCut = e.upperDepth && e.upperDepth >= depth && e.upperValue < beta;
        } else {
            lowerCut = e.lowerDepth >= depth && e.lowerValue >= beta;
            upperCut = e.upperDepth >= depth && e.upperValue < beta;
            if constexpr (K == Kind::Cut || K == Kind::CutCheck) lowerCut = lowerCut && !(e.flags & TT_ALL_LOWER);
            if constexpr (K == Kind::All || K == Kind::AllCheck) upperCut = upperCut && !(e.flags & TT_CUT_UPPER);
            if constexpr (K == Kind::Cut || K == Kind::All || K == Kind::Exclude || K == Kind::Low)
                lowerCut = lowerCut && (mayNull || hasMove || K == Kind::Low);
        }
        if (lowerCut || upperCut) {
            if constexpr (Refresh) RefreshTransAge(bucket[i]);
            p.cut = true;
            p.value = lowerCut ? e.lowerValue : e.upperValue;
            if (lowerCut) {
                p.hashMove = e.hashMove;
                p.hashDepth = e.lowerDepth;
            }
            return p;
        }
    }
    return p;
}

}  // namespace search_detail
