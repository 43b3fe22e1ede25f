// Quiescence search: captures, some checks and, on PV lines, quiet moves with a large
// positional gain, until the position is quiet enough for the static evaluation.
#include "search/search_common.h"

#include "board/evasions.h"

using namespace search_detail;

namespace {

// A child's score at a zero-window node: raises best; true (stored) when it fails high.
inline bool RaiseZeroWindow(const PlyState *st, Move move, int score, int beta, int &best) {
    // On a fail high best is left as it was, because the callers return the score itself.
    if (score <= best) return false;
    if (score >= beta) {
        StoreLower(st->key, move, 1, score, 0);
        return true;
    }
    best = score;
    return false;
}

// A child's score at a PV node: raises best and alpha, stores every new lower bound; true when
// it fails high.
inline bool RaisePv(const PlyState *st, Move move, int score, int beta, int &best, int &alpha,
                    Move &bestMove) {
    if (score <= best) return false;
    best = score;
    if (score <= alpha) return false;
    // Stored before the beta test, so both a raised alpha and a cutoff leave a lower bound in the
    // table. bestMove is not set on a cutoff, since the caller then returns without ClosePv.
    StoreLower(st->key, move, 1, score, 0);
    if (score >= beta) return true;
    bestMove = move;
    alpha = score;
    return false;
}

// The end of a PV node: exact with a best move, else an upper bound.
inline int ClosePv(const PlyState *st, Move bestMove, int best) {
    // The bound is stored with depth 1, while the quiescence probes ask for depth 0, so these
    // entries are deep enough for them.
    if (bestMove) StoreExact(st->key, bestMove, 1, best, TT_EXACT);
    else StoreUpper(st->key, 1, best, 0);
    return best;
}

// Picks the largest remaining word of the list (selection, one scan per call).
inline Move SelectBest(Move *list, int &index) {
    // The list ends with a zero word, and index counts the words already handed out. Each call
    // swaps the largest of the rest into place, so a node that cuts off early never pays for a
    // full sort. Comparing whole words lets the key in the upper half decide.
    Move *best = list + index;
    if (!*best) return 0;
    for (Move *m = best + 1; *m; m++)
        if (*m > *best) std::swap(*m, *best);
    index++;
    return *best;
}

// Opponent pieces worth capturing when the evaluation is far below the bound.
template <Color Us> Bitboard CaptureTargets(const Position &pos, int margin, bool &droppedPawns) {
    // The margin is how far the stand-pat score lies below the bound. Above 160 pawns are left
    // out, above 500 the minor pieces too, and above 800 the rooks. A margin of 600 thus keeps
    // rooks and queens as targets. droppedPawns tells the caller that captures were skipped, so
    // that it can raise best to allow for them.
    constexpr int Opp = ColorBase<Opposite(Us)>;
    const Bitboard *bb = pos.pieceBB;
    Bitboard targets = bb[Opp];
    droppedPawns = false;
    if (margin > 160) {
        targets &= ~bb[Opp + Pawn];
        droppedPawns = true;
        if (margin > 500) {
            targets &= ~(bb[Opp + Knight] | bb[Opp + LightBishop] | bb[Opp + DarkBishop]);
            if (margin > 800) targets &= ~bb[Opp + Rook];
        }
    }
    return targets;
}

// The side to move attacks an enemy pawn.
template <Color Us> bool AttacksEnemyPawn(const Position &pos) {
    const Bitboard ownAttacks = Us == White ? pos.state->whiteAttacks : pos.state->blackAttacks;
    return ownAttacks & pos.pieceBB[ColorBase<Opposite(Us)> + Pawn];
}

// The hash move gets the given key so that SelectBest returns it first. If the generator did not
// produce it, the list stays as it is and the move is not tried.
template <Color Us> inline void KeyHashMove(Move *list, Move hashMove, Move key) {
    if (!hashMove) return;
    for (Move *m = list; *m; m++)
        if ((*m & MoveMask) == hashMove) *m = key | hashMove;
}

// Child of a zero-window quiescence node.
template <Color Us> inline int ZeroWindowChild(Position &pos, int beta, int qdepth) {
    // The window of one point, beta - 1 to beta, turns into a child bound of 1 - beta. With beta
    // 50 the child gets -49: if it reaches that, our score is at most 49 and fails low. A final
    // evaluation needs no search and is only negated.
    constexpr Color Them = Opposite(Us);
    if (pos.state->evalFinal) return -pos.state->evalScore;
    return GivesCheck<Us>(pos) ? -QuiesceCheck<Them>(pos, 1 - beta, qdepth)
                               : -Quiesce<Them>(pos, 1 - beta, qdepth);
}

// The same step with an open window, which is negated and swapped for the child.
template <Color Us> inline int PvChild(Position &pos, int alpha, int beta, int qdepth) {
    constexpr Color Them = Opposite(Us);
    if (pos.state->evalFinal) return -pos.state->evalScore;
    return GivesCheck<Us>(pos) ? -QuiescePvCheck<Them>(pos, -beta, -alpha, qdepth)
                               : -QuiescePv<Them>(pos, -beta, -alpha, qdepth);
}

}  // namespace

// Fail-soft search for a side not in check: the score returned may lie outside the window.
// Checking moves stop once qdepth falls below -1; from there on only captures are followed.
template <Color Us> int Quiesce(Position &pos, int beta, int qdepth) {
    if (beta < -29999) return -29999;
    if (beta > 29999) return 29999;
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::Quiesce>(pos, st->key, 0, beta - 1, beta, false);
    if (probe.cut) return probe.value;

    // Stand pat.
    int best = st->evalScore + 5;
    // Standing pat is allowed because the side to move is not forced to capture. This exit stores
    // nothing in the table.
    if (best >= beta) return best;
    bool droppedPawns;
    const Bitboard targets = CaptureTargets<Us>(pos, beta - best, droppedPawns);
    // The skipped pawn captures could have gained something, so the upper bound must allow for
    // them. The margin was above 160 over evalScore + 5, which means that evalScore + 165 is still
    // below beta and no false cutoff can follow.
    if (droppedPawns && AttacksEnemyPawn<Us>(pos)) best = st->evalScore + 165;

    Move list[MaxMoves];
    GenCaptures<Us>(pos, list, targets);
    KeyHashMove<Us>(list, probe.hashMove, 0xFFFF0000);
    int index = 0;
    for (Move word; (word = SelectBest(list, index));) {
        const Move move = word & MoveMask;
        // Losing captures are dropped, except the hash move and possible discoveries. The exchange
        // test stands last so that it runs only when the cheaper tests have not settled the
        // matter.
        if (!(word & 0x300000) && move != probe.hashMove && !DiscoveryCandidate<Us>(pos, move) &&
            !SeeOk<Us>(pos, move))
            continue;
        if (!MakeEvaluated<Us>(pos, move, beta - 150, beta + 150)) continue;
        const int score = ZeroWindowChild<Us>(pos, beta, qdepth - 1);
        UnmakeMove<Us>(pos, move);
        // The stop flag is tested after the move is taken back and before the score is used, since
        // a stopped child returns 0.
        if (pos.stopFlag) return 0;
        if (RaiseZeroWindow(st, move, score, beta, best)) return score;
    }

    // Checking moves near the bound.
    if (qdepth >= -1 && st->evalScore >= beta - (12 << (qdepth + 4)) - 100) {
        GenChecks<Us>(pos, list, targets);
        for (Move *m = list; *m; m++) {
            const Move move = *m & MoveMask;
            if (!MakeEvaluated<Us>(pos, move, beta - 150, beta + 150)) continue;
            // The generator yields checks, so the child goes straight to the in-check search
            // without a GivesCheck test.
            const int score = pos.state->evalFinal ? -pos.state->evalScore
                                                   : -QuiesceCheck<Opposite(Us)>(pos, 1 - beta, qdepth - 1);
            UnmakeMove<Us>(pos, move);
            if (pos.stopFlag) return 0;
            if (RaiseZeroWindow(st, move, score, beta, best)) return score;
        }
    }
    StoreUpper(st->key, 1, best, 0);
    return best;
}

// Zero-window search for a side in check. There is no stand pat, since the check has to be
// answered; InCheckTargets gives both the first value of best and the squares worth generating
// for.
template <Color Us> int QuiesceCheck(Position &pos, int beta, int qdepth) {
    if (beta < -29999) return -29999;
    if (beta > 29999) return 29999;
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::QuiesceCheck>(pos, st->key, 0, beta - 1, beta, false);
    if (probe.cut) return probe.value;

    int best;
    const Bitboard targets = InCheckTargets<Us>(pos, beta, best);

    Move list[MaxMoves];
    Move *end = GenEvasions<Us>(pos, list, targets);
    // A single evasion is forced, so it costs no depth, and the checks that follow it are still
    // looked at.
    const int childDepth = end - list == 1 ? qdepth : qdepth - 1;
    KeyHashMove<Us>(list, probe.hashMove, 0xFFF00000);
    const int16_t *gain = GainTable[pos.threadIndex];
    bool pruned = false;
    int index = 0;
    for (Move word; (word = SelectBest(list, index));) {
        const Move move = word & MoveMask;
        // The hash move is never pruned, and with beta at -25000 or below nothing is, so that a
        // mate is claimed only after trying the generated evasions.
        if (move != probe.hashMove && beta > -25000) {
            if ((word & CheckHint) && !SeeOk<Us>(pos, move)) {
                pruned = true;
                continue;
            }
            // A quiet evasion is skipped when its recorded gain cannot lift the evaluation to beta
            // + 25. With beta 100 and an evaluation of 60, a gain of 50 gives 110, below 125, and
            // the move goes. The table has one slot for each piece and low twelve bits of the
            // move.
            if (!pos.board[ToSq(move)] && !(move & 0x6000) && MayNullMove<Us>(pos) &&
                gain[pos.board[FromSq(move)] * 4096 + (move & 0xFFF)] + st->evalScore < beta + 25) {
                pruned = true;
                continue;
            }
        }
        if (!MakeEvaluated<Us>(pos, move, beta - 150, beta + 150)) continue;
        const int score = ZeroWindowChild<Us>(pos, beta, childDepth);
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        if (RaiseZeroWindow(st, move, score, beta, best)) return score;
    }
    // Evasions were skipped, so a mate-like score is not proved. It is replaced by a plain fail
    // low just under beta.
    if (pruned && best < -25000) best = beta - 1;
    StoreUpper(st->key, 1, best, 0);
    return best;
}

// Open-window search for a side not in check. It looks at more than Quiesce does: losing captures
// are put off instead of dropped, checks go one step deeper, and quiet moves with a large recorded
// gain are tried last.
template <Color Us> int QuiescePv(Position &pos, int alpha, int beta, int qdepth) {
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    if (beta < -MateScore) return -MateScore;
    if (alpha > MateScore) return MateScore;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::QuiescePv>(pos, st->key, 0, alpha, beta, false);
    if (probe.cut) return probe.value;

    int best = st->evalScore + 5;
    if (best >= beta) return best;
    Bitboard targets = pos.pieceBB[ColorBase<Opposite(Us)>];
    if (best > alpha) {
        // Once standing pat beats alpha the whole set of targets is kept; the set is cut down only
        // when the evaluation is at or below alpha.
        alpha = best;
    } else {
        bool droppedPawns;
        targets = CaptureTargets<Us>(pos, alpha - best, droppedPawns);
        // The margin above 160 puts this value still below alpha, so it loosens the upper bound
        // without looking like an improvement.
        if (droppedPawns) best = st->evalScore + 165;
    }

    Move list[MaxMoves], deferred[MaxMoves];
    int deferredCount = 0;
    Move bestMove = 0;
    // Searches one move; true when it failed high.
    auto search = [&](Move move, int &result) {
        if (!MakeEvaluated<Us>(pos, move, -EvalFullWindow, EvalFullWindow)) return false;
        const int score = PvChild<Us>(pos, alpha, beta, qdepth - 1);
        UnmakeMove<Us>(pos, move);
        // False covers an illegal move, a move that did not fail high and a stop alike, so each
        // caller tests stopFlag after a false result.
        if (pos.stopFlag) return false;
        if (score > best) {
            best = score;
            if (score > alpha) {
                if (score >= beta) {
                    StoreLower(st->key, move, 1, score, 0);
                    result = score;
                    return true;
                }
                bestMove = move;
                alpha = score;
            }
        }
        return false;
    };

    GenCaptures<Us>(pos, list, targets);
    KeyHashMove<Us>(list, probe.hashMove, 0xFFFF0000);
    int index = 0, result = 0;
    for (Move word; (word = SelectBest(list, index));) {
        const Move move = word & MoveMask;
        if (!(word & 0x300000) && move != probe.hashMove && !SeeOk<Us>(pos, move)) {
            // These moves need an array of their own, because list is still being scanned and is
            // later reused. They are bare moves without a closing zero, hence the count.
            deferred[deferredCount++] = move;
            continue;
        }
        if (search(move, result)) return result;
        if (pos.stopFlag) return 0;
    }
    // The put-off captures are searched at qdepth 1, the value the main search enters with, and no
    // longer at its children.
    if (qdepth > 0)
        for (int i = 0; i < deferredCount; i++) {
            if (search(deferred[i], result)) return result;
            if (pos.stopFlag) return 0;
        }

    // The margins are twice as wide in their shifted part as in Quiesce: 868 at qdepth 1, 484 at
    // 0, 292 at -1 and 196 at -2. Alpha may have been raised by the captures, which makes the test
    // stricter.
    if (qdepth >= -2 && st->evalScore >= alpha - (12 << (qdepth + 5)) - 100) {
        GenChecks<Us>(pos, list, targets);
        for (Move *m = list; *m; m++) {
            if (search(*m & MoveMask, result)) return result;
            if (pos.stopFlag) return 0;
        }
    }

    // Quiet moves that have gained much positionally before.
    if (qdepth >= 0 && st->evalScore + 150 >= alpha) {
        // The least gain asked for is the distance from the evaluation to alpha.
        GenGainMoves<Us>(pos, list, GainTable[pos.threadIndex], alpha - st->evalScore);
        for (Move *m = list; *m; m++) {
            const Move move = *m & MoveMask;
            if (!MakeEvaluated<Us>(pos, move, -EvalFullWindow, EvalFullWindow)) continue;
            // The real evaluation after the move must reach alpha, whatever the table promised.
            // Checks are left out: the checking pass above has run whenever this one does, as its
            // margin is at least 484 at these depths against 150 here.
            if (-pos.state->evalScore < alpha || GivesCheck<Us>(pos)) {
                UnmakeMove<Us>(pos, move);
                continue;
            }
            // The move gives no check, so the child is an ordinary PV node. It gets qdepth 0
            // whatever the depth here, which still allows it a gain pass.
            const int score = pos.state->evalFinal ? -pos.state->evalScore
                                                   : -QuiescePv<Opposite(Us)>(pos, -beta, -alpha, 0);
            UnmakeMove<Us>(pos, move);
            if (pos.stopFlag) return 0;
            if (RaisePv(st, move, score, beta, best, alpha, bestMove)) return score;
        }
    }
    return ClosePv(st, bestMove, best);
}

// Unlike QuiesceCheck this prunes no generated evasion by exchange or gain, because a PV score
// should be exact. The forced-reply rule for the depth is the same.
template <Color Us> int QuiescePvCheck(Position &pos, int alpha, int beta, int qdepth) {
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    if (beta < -MateScore) return -MateScore;
    if (alpha > MateScore) return MateScore;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::QuiescePvCheck>(pos, st->key, 0, alpha, beta, false);
    if (probe.cut) return probe.value;

    int best;
    const Bitboard targets = InCheckTargets<Us>(pos, alpha, best);
    Move list[MaxMoves];
    Move *end = GenEvasions<Us>(pos, list, targets);
    const int childDepth = end - list == 1 ? qdepth : qdepth - 1;
    KeyHashMove<Us>(list, probe.hashMove, 0xFFF00000);
    Move bestMove = 0;
    int index = 0;
    for (Move word; (word = SelectBest(list, index));) {
        const Move move = word & MoveMask;
        if (!MakeEvaluated<Us>(pos, move, -EvalFullWindow, EvalFullWindow)) continue;
        const int score = PvChild<Us>(pos, alpha, beta, childDepth);
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        if (RaisePv(st, move, score, beta, best, alpha, bestMove)) return score;
    }
    return ClosePv(st, bestMove, best);
}

// The template bodies are visible only in this source file, so both colours are instantiated here
// for callers elsewhere.
#define INSTANTIATE(Us)                                                                            \
    template int Quiesce<Us>(Position &, int, int);                                                \
    template int QuiesceCheck<Us>(Position &, int, int);                                           \
    template int QuiescePv<Us>(Position &, int, int, int);                                         \
    template int QuiescePvCheck<Us>(Position &, int, int, int);
INSTANTIATE(White)
INSTANTIATE(Black)
