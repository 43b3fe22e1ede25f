// The full-window node: the first move of every PV node, root moves and re-searches.
#include "search/search_common.h"

#include "board/evasions.h"
#include "search/movepick.h"
#include "smp/threads.h"

using namespace search_detail;

// Searches one position with an open window and returns a score from the mover's side, calling
// itself for the hash move and for re-searches. The table probe, or shallower searches of the same
// position, supply a first move; the picker then hands out the others, which get a zero-window
// test before a full search is spent on them. Alpha, the best move and the picker live on the
// stack, while the position, its stop flag and the transposition table are shared down the tree,
// so a move made here is unmade before the node returns.
bool search_detail::infiniteAnalysis = false;

// Depth is in units of which an ordinary move costs two. After a stop the result is a meaningless
// 0, so a caller tests pos.stopFlag before using it.
template <Color Us> int SearchPv(Position &pos, int alpha, int beta, int depth, bool inCheck) {
    constexpr Color Them = Opposite(Us);
    // Step 1. Bounds and the drop into quiescence.
    if (beta < -MateScore) return -MateScore;
    if (alpha > MateScore) return MateScore;
    // This can come before the stop and draw tests because the quiescence functions make both
    // themselves.
    if (depth <= 1) return inCheck ? QuiescePvCheck<Us>(pos, alpha, beta, 1) : QuiescePv<Us>(pos, alpha, beta, 1);

    // Step 2. Stop, draws, hash-move slot.
    if (pos.stopFlag) return 0;
    if (IsDraw(pos)) return 0;
    // The slot is how the shallower searches of step 4 hand back a move, as they run on this same
    // position. Clearing it first keeps a stale move from being taken for theirs.
    HashMoveSlot(pos) = 0;
    PlyState *st = pos.state;

    // Step 3. Table probe.
    const Probe probe = ProbeTable<Kind::Pv>(pos, st->key, depth, alpha, beta, false, inCheck);
    if (probe.cut) return probe.value;
    Move hashMove = probe.hashMove;
    if (hashMove) HashMoveSlot(pos) = uint16_t(hashMove);

    // Step 4. Internal iterative deepening with a widened window.
    if ((!hashMove && depth > 5) || (hashMove && probe.maxDepth < depth - 8 && depth > 9)) {
        bool deeper = true;
        if (depth > 9) {
            const int v = SearchPv<Us>(pos, alpha - depth, beta + depth, depth - 8, inCheck);
            if (pos.stopFlag) return 0;
            deeper = v > alpha - depth;
            if (deeper && HashMoveSlot(pos)) hashMove = HashMoveSlot(pos);
        }
        if (deeper) {
            const int v = SearchPv<Us>(pos, alpha - depth, beta + depth, depth - 4, inCheck);
            if (pos.stopFlag) return 0;
            if (v > alpha - depth && HashMoveSlot(pos)) hashMove = HashMoveSlot(pos);
        }
    }

    // Step 5. Picker.
    MovePicker picker;
    picker.stage = StageFull;
    picker.hashMove = int(hashMove);
    picker.targets = pos.pieceBB[ColorBase<Them>];
    picker.badCount = 0;
    picker.index = 0;
    int singular = 0;

    // Step 6. In check: all evasions, keyed and sorted.
    if (inCheck) {
        Move *end = GenEvasions<Us>(pos, picker.moves, ~0ULL);
        OrderEvasions(pos, picker.moves, false);
        if (hashMove)
            for (Move *m = picker.moves; m < end; m++)
                if ((*m & MoveMask) == hashMove) *m = 0xFFFF0000 | hashMove;
        // Largest first, stable.
        for (Move *p = end - 2; p >= picker.moves; p--) {
            // Whole words are compared, so the key in the upper half decides, and the hash move
            // with its all-ones key comes first.
            const Move m = *p;
            Move *q = p;
            for (; q + 1 < end && q[1] > m; q++) q[0] = q[1];
            *q = m;
        }
        picker.stage = StageGiven;
        const long count = end - picker.moves;
        if (count <= 1) singular = 2;
        else if (count == 2) singular = 1;
    }

    // Step 7. Singular extension of the hash move.
    if (depth > 15 && hashMove && singular < 2 && MoveIsPseudoLegal<Us>(pos, hashMove)) {
        // At depth 20 the other moves must stay below alpha - 10 in a search of depth 10; at depth
        // 30 the cut is capped at 12, giving alpha - 15 and depth 18.
        const int bound = alpha - depth / 2;
        const int reduced = depth - std::min(depth / 2, 12);
        auto exclude = [&](int b) {
            return inCheck ? SearchExcludeCheck<Us>(pos, b, reduced, hashMove)
                           : SearchExclude<Us>(pos, b, reduced, hashMove);
        };
        if (exclude(bound) < bound) {
            singular = 1;
            if (pos.stopFlag) return 0;
            // A second, lower bound separates a move that is merely better than the rest (1) from
            // one that stands alone (2).
            if (exclude(alpha - depth) < alpha - depth) singular = 2;
        }
        if (pos.stopFlag) return 0;
    }

    // Step 8. The moves.
    int best = NoScore, searched = 0;
    unsigned reductions = 1;
    Move bestMove = 0;
    bool splitTried = false;
    for (;;) {
        // Step 8a. Offer the rest of the moves to idle threads.
        if (threadCount > 1 && idleMask.load(std::memory_order_relaxed) && depth >= splitDepthPv &&
            searched >= 1 && !inCheck && !splitTried) {
            // Set before the attempt, so a refused split is not tried again at each later move.
            splitTried = true;
            int result;
            if (Split(pos, picker, depth, beta, alpha, SplitKindPv, searched, result)) {
                // The split did not beat alpha, but an earlier move here had raised it: leave
                // through step 9 so that move is still recorded.
                if (result <= alpha && bestMove) {
                    best = result;
                    break;
                }
                return result;
            }
        }
        const Move word = NextMove<Us>(pos, picker);
        if (!word) {
            // Illegal moves never touch best, so NoScore here means there was no legal move.
            // Adding the height makes a later mate score higher for the mated side, so the winner
            // prefers the shorter one.
            if (best == NoScore) {
                const int value = inCheck ? pos.height - MateScore : 0;
                StoreExact(st->key, 0, depth, value, TT_NO_MOVES | TT_EXACT);
                return value;
            }
            break;
        }
        const Move move = word & MoveMask;
        int score;
        // With alpha at 1 or more a score of 0 cannot raise it, so the move is settled without
        // being made.
        if (alpha >= 1 && MovesBack(pos, move)) {
            score = 0;
            searched++;
            reductions++;
            if (score > best) best = score;
            continue;
        }
        const uint8_t piece = pos.board[FromSq(move)];
        // A refused move is skipped without UnmakeMove and does not count as searched.
        if (!MakeEvaluated<Us>(pos, move, -EvalFullWindow, EvalFullWindow)) continue;
        const bool givesCheck = GivesCheck<Us>(pos);
        PlyState *child = pos.state;

        // Extensions: passed pawns, captures, checks.
        int extension = 0;
        const bool passed = PassedPawnMove<Us>(pos, move);
        const int toRank = RelRank<Us>(RankOf(ToSq(move)));
        if (passed && toRank >= 5) extension = 2;
        else if (child->captured || givesCheck || (inCheck && extraExtendInCheck) ||
                 (passed && (toRank == 3 || toRank == 4)))
            extension = 1;
        // The singular extension belongs to the hash move alone.
        if (move != hashMove) singular = 0;

        int reduction = 0;
        if (!extension && searched >= 3 && picker.stage == StageQuiets && beta - alpha < 100 &&
            depth >= 10)
            reduction = FloorLog2(reductions) - 1;

        if (child->evalFinal) {
            score = -child->evalScore;
        } else {
            // An extension of 2 cancels the cost of the ply, and the move is searched at the depth
            // of this node.
            const int nd = std::max(extension, singular) + depth - reduction - 2;
            if (nd <= 1 || move == hashMove) {
                score = -SearchPv<Them>(pos, -beta, -alpha, nd, givesCheck);
            } else {
                score = nd > 9 ? (givesCheck ? -SearchCutCheck<Them>(pos, -alpha, nd)
                                             : -SearchCut<Them>(pos, -alpha, nd))
                               : (givesCheck ? -SearchLowCheck<Them>(pos, -alpha, nd)
                                             : -SearchLow<Them>(pos, -alpha, nd));
                // The zero-window search only shows that the move beats alpha. The true score
                // needs the open window, with the reduction given back.
                if (score > alpha && !pos.stopFlag)
                    score = -SearchPv<Them>(pos, -beta, -alpha, nd + reduction, givesCheck);
            }
        }
        // Read while child is still the current ply.
        const bool quiet = IsQuiet(child, move);
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        searched++;
        reductions++;

        // A failed quiet move is blamed only if the static evaluation was above alpha - 50; in a
        // position already far below the bound the failure says little about the move.
        if (score <= alpha && quiet && alpha - 50 < st->evalScore)
            HistoryPenalty(pos, piece, ToSq(move), depth);
        if (score > best) {
            best = score;
            if (score > alpha) {
                bestMove = move;
                StoreLower(st->key, move, depth, score, TT_PV_LOWER);
                if (score >= beta) {
                    if (quiet) {
                        HistoryBonus(pos, piece, ToSq(move), depth);
                        UpdateKillers(st, move);
                    }
                    return score;
                }
                alpha = score;
            }
        }
    }

    // Step 9. End of the node.
    HashMoveSlot(pos) = uint16_t(bestMove);
    if (bestMove) {
        // The board is back as it was before the move, so an empty target square tells that
        // nothing is captured there.
        if (!pos.board[ToSq(bestMove)] && !(bestMove & 0x6000)) {
            HistoryBonus(pos, pos.board[FromSq(bestMove)], ToSq(bestMove), depth);
            UpdateKillers(st, bestMove);
        }
        StoreExact(st->key, bestMove, depth, best, TT_EXACT);
        return best;
    }
    StoreUpper(st->key, depth, best, TT_PV_UPPER);
    return best;
}

template int SearchPv<White>(Position &, int, int, int, bool);
template int SearchPv<Black>(Position &, int, int, int, bool);
