// The last plies before quiescence (depth 2..9, zero window): light nodes that prune hard.
#include "search/search_common.h"

#include "board/evasions.h"
#include "search/movepick.h"

using namespace search_detail;

namespace {

// The child of a low-depth node; extra adds the in-check extension of SearchLowCheck.
template <Color Us> int LowChild(Position &pos, int beta, int depth, int extra) {
    // Expects the move to be made already and returns the score from the mover's side. With extra
    // 0, a quiet reply at depth 4 goes to SearchLow at depth 2, while depth 3 leaves 1 and drops
    // into quiescence. A checking move loses only one half-ply.
    constexpr Color Them = Opposite(Us);
    if (pos.state->evalFinal) return -pos.state->evalScore;
    if (GivesCheck<Us>(pos)) return -SearchLowCheck<Them>(pos, 1 - beta, extra + depth - 1);
    const int d = extra + depth - 2;
    return d > 1 ? -SearchLow<Them>(pos, 1 - beta, d) : -Quiesce<Them>(pos, 1 - beta, 0);
}

}  // namespace

template <Color Us> int SearchLow(Position &pos, int beta, int depth) {
    constexpr Color Them = Opposite(Us);
    constexpr int Opp = ColorBase<Them>, Own = ColorBase<Us>;
    // Step 1-2. Bounds and the hopeless case.
    if (beta < -29999) return -29999;
    if (beta > 29999) return 29999;
    HashMoveSlot(pos) = 0;
    int best = beta - 1;
    PlyState *st = pos.state;
    const int eval = st->evalScore;
    // More than 1125 below beta the node fails low at once, before the draw test and the table
    // probe.
    if (eval + 1125 < beta) return beta - 1;

    // Step 3-4. Stop, draws, table.
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    const Probe probe = ProbeTable<Kind::Low>(pos, st->key, depth, beta - 1, beta, MayNullMove<Us>(pos));
    if (probe.cut) {
        // The move is published only for a score at or above beta; otherwise the slot keeps the 0
        // written above.
        if (probe.value >= beta && probe.hashMove) HashMoveSlot(pos) = uint16_t(probe.hashMove);
        return probe.value;
    }
    const Move hashMove = probe.hashMove;

    // Step 5-6. Far above beta: the evaluation stands.
    if (eval - 10 * depth - 70 >= beta) return eval;
    // best starts from the evaluation rather than a mate score, because moves skipped below are
    // never proved bad. It stays under beta.
    best = std::min(best, eval);

    // Step 7. Null move, straight into quiescence.
    if (eval >= beta && MayNullMove<Us>(pos)) {
        // The reply is searched by quiescence alone, with the window negated for the other side.
        MakeNullMove(pos);
        int v = -Quiesce<Them>(pos, 1 - beta, 0);
        UnmakeNullMove(pos);
        if (pos.stopFlag) return 0;
        bool cut = v >= beta;
        if (cut && verifyNullMove) {
            // The two low flag bits are cleared only for the verifying search of the same side and
            // must be restored before st is used again. Its score needs no negation and replaces
            // v.
            const uint8_t flags = st->materialFlags;
            st->materialFlags = uint8_t(flags & ~3);
            v = Quiesce<Us>(pos, beta, 0);
            st->materialFlags = flags;
            cut = v >= beta;
        }
        if (cut) {
            // A bound without a move is stored only when the table gave no hash move.
            if (!hashMove) StoreLower(st->key, 0, depth, v, 0);
            return v;
        }
    }

    // Step 8. Picker, with futility margins when the evaluation is below beta.
    MovePicker picker;
    picker.stage = StageFull;
    picker.hashMove = int(hashMove);
    picker.targets = pos.pieceBB[Opp];
    picker.badCount = 0;
    picker.index = 0;
    const Bitboard *bb = pos.pieceBB;
    if (eval + 8 * depth + 50 < beta) {
        picker.stage = StageTargets;
        // Each step drops targets whose capture could not lift the evaluation to beta, and raises
        // best by an allowance for the skipped gain. At depth 2 the steps need beta to exceed eval
        // by 139, 464 and 664, while best reaches at most eval + 125, 425 and 625, so it stays
        // below beta.
        if (beta >= eval + 32 * depth + 75) {
            picker.targets &= ~bb[Opp + Pawn];
            const Bitboard ownAttacks = Us == White ? st->whiteAttacks : st->blackAttacks;
            if (ownAttacks & bb[Opp + Pawn]) best += 125;
            if (depth <= 3 && beta >= eval + 32 * depth + 400) {
                picker.targets &= ~(bb[Opp + Knight] | bb[Opp + LightBishop] | bb[Opp + DarkBishop]);
                best += 300;
                if (beta >= eval + 32 * depth + 600) {
                    picker.targets &= ~bb[Opp + Rook];
                    best += 200;
                }
            }
        }
    } else if (depth <= 3 && eval + 4 * depth < beta) {
        picker.stage = StageTactical;
        // Quiet moves must promise to close the gap. At depth 3 with beta 20 above eval, the
        // threshold is 12 + 20 + 5 = 37.
        picker.gainThreshold = 4 * depth + beta - eval + 5;
    }
    // NextMove advances picker.stage, so the starting stage is kept for the stalemate test at the
    // end.
    const PickStage startStage = picker.stage;

    // Step 9-10. The moves.
    int counted = 0;
    const int16_t *gain = GainTable[pos.threadIndex];
    const bool hasPieces = bb[Own] != (bb[Own + Pawn] | bb[Own + King]);
    for (;;) {
        const Move word = NextMove<Us>(pos, picker);
        if (!word) break;
        const Move move = word & MoveMask;
        const int k = beta + 40 + 2 * counted, lateThreshold = beta + counted;
        if (beta > 0 && MovesBack(pos, move)) {
            counted++;
            best = std::max(best, 0);
            continue;
        }
        const uint8_t piece = pos.board[FromSq(move)];
        const bool candidate = DiscoveryCandidate<Us>(pos, move);
        // Skips a late quiet move before making it when evaluation plus learned gain falls short.
        // At depth 4 with beta 100 and four moves counted, k is 148; eval 100 and gain 30 give
        // 138, so the move is skipped.
        if (counted >= depth && picker.stage == StageQuiets && !(word & 0xE000) && !candidate &&
            hasPieces && 2 * depth + gain[piece * 4096 + (move & 0xFFF)] + eval < k) {
            counted++;
            continue;
        }
        const bool capture = pos.board[ToSq(move)] != 0;
        // The exchange test comes last so that it runs only when no cheaper condition keeps the
        // move.
        const bool keep = (capture && (depth > 5 || (word & 0x300000))) || candidate ||
                          move == hashMove || FlagOf(move) == FlagEnPassant || SeeOk<Us>(pos, move);
        if (!keep) {
            counted++;
            continue;
        }
        if (!MakeEvaluated<Us>(pos, move, beta - 150, beta + 150)) continue;
        PlyState *child = pos.state;
        // Checking moves already came from StageTacticalChecks, so a repeat among the gain moves
        // is dropped and not counted.
        if (picker.stage == StageGainMoves && GivesCheck<Us>(pos)) {
            UnmakeMove<Us>(pos, move);
            continue;
        }
        const bool quiet = IsQuiet(child, move);
        // The same idea with the real evaluation after the move, negated because it is the
        // opponent's view. At depth 4 with beta 100 and five moves counted, a child score of -90
        // gives 98, below 105, and the move is dropped.
        if (!child->evalFinal && !GivesCheck<Us>(pos) && counted >= depth &&
            2 * depth - child->evalScore < lateThreshold) {
            UnmakeMove<Us>(pos, move);
            counted++;
            continue;
        }
        const int v = LowChild<Us>(pos, beta, depth, 0);
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        counted++;
        if (v >= beta) {
            if (quiet) {
                HistoryBonus(pos, piece, ToSq(move), depth);
                UpdateKillers(st, move);
            }
            StoreLower(st->key, move, depth, v, 0);
            return v;
        }
        best = std::max(best, v);
        // A failed quiet move is penalised only when the evaluation was above beta - 50.
        if (quiet && beta - 50 < eval) HistoryPenalty(pos, piece, ToSq(move), depth);
    }
    // Only the full ordering offers every move, so only there does a zero count prove that none
    // can be played.
    if (!counted && startStage == StageFull) return 0;  // stalemate
    StoreUpper(st->key, depth, best, 0);
    return best;
}

template <Color Us> int SearchLowCheck(Position &pos, int beta, int depth) {
    if (beta < -29999) return -29999;
    if (beta > 29999) return 29999;
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::LowCheck>(pos, st->key, depth, beta - 1, beta, false);
    if (probe.cut) return probe.value;
    Move hashMove = probe.hashMove;
    if (hashMove && !MoveIsPseudoLegal<Us>(pos, hashMove)) hashMove = 0;

    // With no playable evasion this remains the score of being mated at this height.
    int best = pos.height - MateScore, pruned = 0;
    const int storeDepth = std::max(depth, 1);
    const int eeic = extraExtendInCheck ? 1 : 0;
    Move list[MaxMoves + 1], *end;
    Move *first = EvasionList<Us>(pos, list, hashMove, true, end);
    for (Move *m = first; m < end && *m; m++) {
        const Move word = *m, move = word & MoveMask;
        if (beta > 0 && MovesBack(pos, move)) {
            best = std::max(best, 0);
            continue;
        }
        // Losing evasions marked with the hint are skipped unless beta is so low that the side is
        // merely trying to escape mate. The hash move is exempt.
        if ((word & CheckHint) && beta >= -24999 && move != hashMove && !SeeOk<Us>(pos, move)) {
            pruned++;
            continue;
        }
        if (!MakeEvaluated<Us>(pos, move, beta - 150, beta + 150)) continue;
        const int score = LowChild<Us>(pos, beta, depth, eeic);
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        if (score > best) {
            if (score >= beta) {
                StoreLower(st->key, move, storeDepth, score, 0);
                return score;
            }
            best = score;
        }
    }
    // A skipped evasion might have avoided the mate, so a mate score is not proved and a plain
    // fail low is reported instead.
    if (pruned && best < -25000) best = beta - 1;
    StoreUpper(st->key, storeDepth, best, 0);
    return best;
}

#define INSTANTIATE(Us)                                                                            \
    template int SearchLow<Us>(Position &, int, int);                                              \
    template int SearchLowCheck<Us>(Position &, int, int);
// Both colours are instantiated here because the callers outside this file see only declarations.
INSTANTIATE(White)
INSTANTIATE(Black)
