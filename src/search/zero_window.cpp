// Zero-window nodes above depth 9 with the side to move not in check: expected-cut,
// expected-all and the exclusion search of the singular-extension test.
#include "search/search_common.h"

#include "search/movepick.h"
#include "smp/threads.h"

using namespace search_detail;

namespace {

// Children by depth, for the node kind that follows each kind.
template <Color Us> int CutChild(Position &pos, int beta, int depth) {
    // Null-move and late-move reductions can bring the depth to 1 or below, even negative; all of
    // that goes to the quiescence search.
    if (depth <= 1) return Quiesce<Us>(pos, beta, 0);
    return depth <= 9 ? SearchLow<Us>(pos, beta, depth) : SearchAll<Us>(pos, beta, depth);
}
template <Color Us> int AllChild(Position &pos, int beta, int depth) {
    if (depth <= 1) return Quiesce<Us>(pos, beta, 0);
    return depth <= 9 ? SearchLow<Us>(pos, beta, depth) : SearchCut<Us>(pos, beta, depth);
}

// Sets up the picker, in futility mode when the evaluation is far below beta; returns fm.
template <Color Us> int SetUpPicker(const Position &pos, MovePicker &picker, Move hashMove, int beta,
                                    int depth, int futilityMargin) {
    const int eval = pos.state->evalScore;
    picker.stage = StageFull;
    picker.hashMove = int(hashMove);
    picker.targets = pos.pieceBB[ColorBase<Opposite(Us)>];
    picker.badCount = 0;
    picker.index = 0;
    // At depth 12 with a margin of 240 the evaluation must be at least 48 * 12 - 240 = 336 below
    // beta. From depth 20 on the full ordering is always used.
    if (depth >= 20 || beta - eval < 48 * depth - futilityMargin) return 0;
    picker.stage = StageTargets;
    // When the gap is wider still, 480 at depth 12, enemy pawns are no longer worth capturing as
    // targets.
    if (beta - eval >= 48 * depth - 96) picker.targets &= ~pos.pieceBB[ColorBase<Opposite(Us)> + Pawn];
    return 1;
}

enum class ZeroKind { Cut, All, Exclude };

// The null move and its verification. Returns true with the result in value when it cuts off.
template <Color Us, ZeroKind K>
bool NullMove(Position &pos, int beta, int depth, Move excluded, int &value) {
    constexpr Color Them = Opposite(Us);
    PlyState *st = pos.state;
    const int eval = st->evalScore;
    if (eval < beta || !MayNullMove<Us>(pos)) return false;
    MakeNullMove(pos);
    // The reduction is 8 plus one for every 32 points above beta, at most 3: an evaluation 70
    // above beta gives depth - 10.
    const int nd = depth - 8 - std::min(eval - beta, 96) / 32;
    // The opponent gets the mirrored bound 1 - beta, so the negated result reaches beta exactly
    // when the child fails low.
    int v = K == ZeroKind::Cut ? -CutChild<Them>(pos, 1 - beta, nd) : -AllChild<Them>(pos, 1 - beta, nd);
    UnmakeNullMove(pos);
    if (pos.stopFlag) {
        // Returning true makes the caller leave at once. It must test stopFlag before storing,
        // since this 0 is no score.
        value = 0;
        return true;
    }
    if (verifyNullMove) {
        if (v < beta) return false;
        const uint8_t flags = st->materialFlags;
        // Cleared only while this same node is searched again for verification. The saved flags go
        // back before every later return, including the one after a stop.
        st->materialFlags = uint8_t(flags & ~3);
        const int vd = nd - 2;
        if (K == ZeroKind::Exclude) {
            // Below depth 8 the exclusion search skips verification and the null-move result
            // stands.
            if (vd >= 8) v = SearchExclude<Us>(pos, beta, vd, excluded);
        } else if (vd <= 1) {
            v = Quiesce<Us>(pos, beta, 0);
        } else if (vd <= 9) {
            v = SearchLow<Us>(pos, beta, vd);
        } else {
            // The same side is to move at the same node, so beta is passed unchanged and the
            // result is not negated.
            v = K == ZeroKind::Cut ? SearchCut<Us>(pos, beta, vd) : SearchAll<Us>(pos, beta, vd);
        }
        st->materialFlags = flags;
        if (pos.stopFlag) {
            value = 0;
            return true;
        }
    }
    // Verification may have lowered v below beta, in which case the node goes on to its moves.
    if (v < beta) return false;
    value = v;
    return true;
}

// The shared move loop of the three kinds.
template <Color Us, ZeroKind K>
int MoveLoop(Position &pos, int beta, int depth, Move hashMove, int singular, Move excluded,
             uint64_t storeKey) {
    constexpr Color Them = Opposite(Us);
    PlyState *st = pos.state;
    const int eval = st->evalScore;
    MovePicker picker;
    const int fm = SetUpPicker<Us>(pos, picker, hashMove, beta, depth, K == ZeroKind::Cut ? 240 : 192);
    // j counts the moves dealt with. Futility mode starts it at 1, so a node where only some moves
    // were offered can never pass for stalemate at the end.
    int j = fm;
    // n drives the late-move reduction through its logarithm. Starting at 4 makes a cut node
    // reduce by two more from its first quiet move.
    unsigned n = (K == ZeroKind::Cut ? 4 : 1) + fm;
    int threshold = beta + (K == ZeroKind::Exclude ? 30 : 35) + 2 * fm;
    const int gainFactor = K == ZeroKind::Cut ? 1 : K == ZeroKind::All ? 5 : 6;
    const int16_t *gain = GainTable[pos.threadIndex];
    // A pruned move counts like a searched one, so later moves are pruned and reduced more readily
    // and j no longer signals stalemate.
    auto countPruned = [&] {
        j++;
        threshold += 2;
        n++;
    };

    // Starting as already tried keeps the exclusion search from ever splitting.
    bool splitTried = K == ZeroKind::Exclude;
    for (;;) {
        // Offer the rest of the moves to idle threads, once.
        if (!splitTried && threadCount > 1 && idleMask.load(std::memory_order_relaxed) && j > 0 &&
            picker.stage >= StageGenCaptures && picker.stage <= StageQuiets &&
            (K == ZeroKind::Cut ? splitAtCut && depth >= splitDepthCut : depth >= splitDepthAll)) {
            // Set before the call, so a refused split is not attempted again at this node.
            splitTried = true;
            int result;
            if (Split(pos, picker, depth, beta, beta, K == ZeroKind::Cut ? SplitKindCut : SplitKindAll, j,
                      result))
                return result;
            if (K == ZeroKind::All && pos.stopFlag) return 0;
        }
        const Move word = NextMove<Us>(pos, picker);
        if (!word) break;
        const Move move = word & MoveMask;
        // Not counted in j. If no other move exists, the loop ends and the node fails low with
        // beta - 1.
        if (K == ZeroKind::Exclude && move == excluded) continue;
        if (beta > 0 && MovesBack(pos, move)) {
            countPruned();
            continue;
        }
        const uint8_t piece = pos.board[FromSq(move)];
        const bool candidate = DiscoveryCandidate<Us>(pos, move);
        // The move's recorded gain plus a depth allowance must lift the evaluation to the
        // threshold. At depth 10 the allowance is 16 for a cut node and 80 for an all node.
        if (j > 5 && picker.stage == StageQuiets && !(word & 0xE000) && !candidate && depth < 20 &&
            gain[piece * 4096 + (move & 0xFFF)] + gainFactor * (1 << (depth - 6)) + eval < threshold) {
            countPruned();
            continue;
        }
        // At depth 10 this applies when the evaluation is below beta + 93. SeeOk comes last, so it
        // runs only for moves that meet all the other conditions.
        if (K != ZeroKind::Cut && depth < 20 && (1 << (depth - 5)) + eval < beta + 125 &&
            picker.stage == StageQuiets && (piece & 7) != King && !candidate &&
            !(word & CheckHint) && !SeeOk<Us>(pos, move)) {
            countPruned();
            continue;
        }
        // On false the move is skipped without UnmakeMove and without being counted.
        if (!MakeEvaluated<Us>(pos, move, beta - 300, beta + 300)) continue;
        PlyState *child = pos.state;
        const bool givesCheck = GivesCheck<Us>(pos);
        // The singular extension belongs to the hash move alone.
        if (move != hashMove) singular = 0;

        // Extensions.
        int x = 0;
        const int toRank = RelRank<Us>(RankOf(ToSq(move)));
        if (PassedPawnMove<Us>(pos, move) && toRank >= (K == ZeroKind::Cut && move == hashMove ? 3 : 5))
            x = 1;
        if (K == ZeroKind::Cut) {
            // A hash move that recaptures on the square of the last capture adds one. With the
            // passed-pawn extension x is 2, and the child is searched at this node's own depth.
            if (move == hashMove && st->captured && ToSq(st->move) == ToSq(move)) x++;
            // The larger of the two counts; they are not added up.
            x = std::max(x, singular);
        }
        const bool quiet = IsQuiet(child, move);

        int v;
        if (child->evalFinal) {
            v = -child->evalScore;
        } else if (givesCheck) {
            // Checks at a cut node are extended by at least one. At the other kinds the depth is
            // fixed and x plays no part.
            v = K == ZeroKind::Cut ? -SearchAllCheck<Them>(pos, 1 - beta, depth - 2 + std::max(x, 1))
                                   : -SearchCutCheck<Them>(pos, 1 - beta, depth - 1);
        } else {
            // Late quiet moves whose evaluation is far below the bound are dropped.
            if (quiet && depth < 20 && j > (K == ZeroKind::Cut ? 2 : 5) &&
                (1 << (depth - 5)) - child->evalScore < j + beta - 15) {
                // The test needs the child's evaluation, so the move is already made and has to be
                // taken back. At depth 10 with j = 6 and beta = 20 it drops moves that leave the
                // opponent's evaluation above 21.
                UnmakeMove<Us>(pos, move);
                countPruned();
                continue;
            }
            // From here to the end of the block child is this function and hides the PlyState
            // pointer of the same name.
            auto child = [&](int d) {
                return K == ZeroKind::Cut ? -CutChild<Them>(pos, 1 - beta, d) : -AllChild<Them>(pos, 1 - beta, d);
            };
            const bool reduce = K == ZeroKind::Cut ? picker.stage == StageQuiets && x == 0
                                                : picker.stage == StageQuiets && j > 2;
            // Starting at beta sends an unreduced move straight to the full-depth search below.
            v = beta;
            if (reduce) {
                // At depth 20 with n = 4 a cut node searches to 20 - 2 - 6 = 12 and an all node
                // without extension to 20 - 2 - 2 = 16; the full depth is 18.
                const int rd = K == ZeroKind::Cut ? depth - FloorLog2(n) - 6 : x + depth - FloorLog2(n) - 2;
                v = child(rd);
            }
            // A reduced search that reaches beta is not believed until the full depth confirms it.
            if (v >= beta && !pos.stopFlag) v = child(depth - 2 + x);
        }
        UnmakeMove<Us>(pos, move);
        // Comes after the move is taken back, so the position is restored, and before any store,
        // so an unfinished value never enters the table.
        if (pos.stopFlag) return 0;

        if (v >= beta) {
            if (quiet) {
                HistoryBonus(pos, piece, ToSq(move), depth);
                UpdateKillers(st, move);
            }
            // The marked store leaves an ordinary lower bound of the position alone.
            if (K == ZeroKind::All) StoreAllLower(storeKey, move, depth, v);
            else StoreLower(storeKey, move, depth, v, 0);
            return v;
        }
        threshold += 2;
        n++;
        if (quiet && beta - 50 < eval) HistoryPenalty(pos, piece, ToSq(move), depth);
        j++;
    }
    // Stalemate: the full ordering offered every move and none was legal.
    if (K != ZeroKind::Exclude && j == 0 && picker.stage <= StageBadCaptures) return 0;
    // Every move failed low or was pruned.
    if (K == ZeroKind::Cut) StoreCutUpper(storeKey, depth, beta - 1);
    else StoreUpper(storeKey, depth, beta - 1, 0);
    return beta - 1;
}

}  // namespace

// Returns a value of at least beta on a cut-off and usually beta - 1 otherwise. After a stop the
// result is meaningless, so callers check stopFlag first.
template <Color Us> int SearchCut(Position &pos, int beta, int depth) {
    // Step 1. Bounds, draws.
    int early;
    if (ZeroWindowNodeEnds(pos, beta, early)) return early;
    PlyState *st = pos.state;

    // Step 2. Table.
    const Probe probe = ProbeTable<Kind::Cut>(pos, st->key, depth, beta - 1, beta, MayNullMove<Us>(pos));
    if (probe.cut) return probe.value;
    Move hashMove = probe.hashMove;
    if (hashMove) HashMoveSlot(pos) = uint16_t(hashMove);

    // Step 3. Null move.
    int value;
    if (NullMove<Us, ZeroKind::Cut>(pos, beta, depth, 0, value)) {
        // Stored only without a hash move, because StoreLower would overwrite the entry's move
        // with 0.
        if (!pos.stopFlag && !hashMove) StoreLower(st->key, 0, depth, value, 0);
        return value;
    }

    // Step 4. Internal iterative deepening.
    if (!hashMove) {
        // Depth 13 leaves 9 and goes to SearchLow, depth 14 leaves 10 and stays with SearchCut.
        const int v = depth - 4 > 9 ? SearchCut<Us>(pos, beta, depth - 4) : SearchLow<Us>(pos, beta, depth - 4);
        if (pos.stopFlag) return 0;
        // The move is read from HashMoveSlot, since the search returns only a score. After a
        // result below beta the node goes on without a hash move.
        if (v >= beta && HashMoveSlot(pos)) hashMove = HashMoveSlot(pos);
    }

    // Step 5. Singular extension.
    int singular = 0;
    // A table move may come from another position or from two mixed stores, so it is checked
    // before the test relies on it.
    if (depth > 15 && hashMove && MoveIsPseudoLegal<Us>(pos, hashMove)) {
        singular = CutNodeSingularity<Us, false>(pos, beta, depth, hashMove);
        // A negative result ends the node with 0 instead of an extension.
        if (singular < 0) return 0;
    }
    return MoveLoop<Us, ZeroKind::Cut>(pos, beta, depth, hashMove, singular, 0, st->key);
}

// Follows the steps of SearchCut without internal deepening and the singular test, and stores its
// lower bounds with the expected-all mark.
template <Color Us> int SearchAll(Position &pos, int beta, int depth) {
    int early;
    if (ZeroWindowNodeEnds(pos, beta, early)) return early;
    PlyState *st = pos.state;
    const Probe probe = ProbeTable<Kind::All>(pos, st->key, depth, beta - 1, beta, MayNullMove<Us>(pos));
    if (probe.cut) return probe.value;
    const Move hashMove = probe.hashMove;
    if (hashMove) HashMoveSlot(pos) = uint16_t(hashMove);
    int value;
    if (NullMove<Us, ZeroKind::All>(pos, beta, depth, 0, value)) {
        if (!pos.stopFlag && !hashMove) StoreAllLower(st->key, 0, depth, value);
        return value;
    }
    return MoveLoop<Us, ZeroKind::All>(pos, beta, depth, hashMove, 0, 0, st->key);
}

template <Color Us> int SearchExclude(Position &pos, int beta, int depth, Move excluded) {
    int early;
    if (ZeroWindowNodeEnds(pos, beta, early)) return early;
    // Results that ignore one move must not be taken for those of the full position, so probes and
    // stores here use a key of their own.
    const uint64_t key = ExclusionKey<Us>(pos, excluded);
    const Probe probe = ProbeTable<Kind::Exclude>(pos, key, depth, beta - 1, beta, MayNullMove<Us>(pos));
    if (probe.cut) return probe.value;
    const Move hashMove = probe.hashMove;
    if (hashMove) HashMoveSlot(pos) = uint16_t(hashMove);
    int value;
    if (NullMove<Us, ZeroKind::Exclude>(pos, beta, depth, excluded, value)) {
        if (!pos.stopFlag && !hashMove) StoreLower(key, 0, depth, value, 0);
        return value;
    }
    return MoveLoop<Us, ZeroKind::Exclude>(pos, beta, depth, hashMove, 0, excluded, key);
}

// The templates are defined in this source file, so other files can link only to the
// instantiations made here.
#define INSTANTIATE(Us)                                                                            \
    template int SearchCut<Us>(Position &, int, int);                                              \
    template int SearchAll<Us>(Position &, int, int);                                              \
    template int SearchExclude<Us>(Position &, int, int, Move);
INSTANTIATE(White)
INSTANTIATE(Black)
