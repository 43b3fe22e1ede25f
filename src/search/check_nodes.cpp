// Zero-window nodes above depth 9 with the side to move in check: every evasion is searched,
// with mild reductions; no null move, no futility, no history updates.
#include "search/search_common.h"

#include "board/evasions.h"
#include "search/movepick.h"

using namespace search_detail;

namespace {

// Selects the table kind, the reductions and the children. Children of a Cut node are searched as
// All nodes, those of All and Exclude nodes as Cut nodes. Exclude also leaves one move out.
enum class CheckKind { Cut, All, Exclude };

// Child of a node of this kind after a non-checking move, by depth.
template <Color Them, CheckKind K> int QuietChild(Position &pos, int beta, int depth) {
    if (depth <= 1) return Quiesce<Them>(pos, beta, 0);
    if (depth <= 9) return SearchLow<Them>(pos, beta, depth);
    return K == CheckKind::Cut ? SearchAll<Them>(pos, beta, depth) : SearchCut<Them>(pos, beta, depth);
}
template <Color Them, CheckKind K> int CheckingChild(Position &pos, int beta, int depth) {
    if (depth <= 9) return SearchLowCheck<Them>(pos, beta, depth);
    return K == CheckKind::Cut ? SearchAllCheck<Them>(pos, beta, depth) : SearchCutCheck<Them>(pos, beta, depth);
}

// Shared body of the three in-check searches. It returns a score against the window (beta - 1,
// beta), which may lie outside that window, and passes 1 - beta to the children because their
// scores are negated.
template <Color Us, CheckKind K> int CheckNode(Position &pos, int beta, int depth, Move excluded) {
    constexpr Color Them = Opposite(Us);
    // Step 1. Bounds, draws, hash-move slot.
    int early;
    if (ZeroWindowNodeEnds(pos, beta, early)) return early;
    PlyState *st = pos.state;
    // A result found without the excluded move is not valid for the full position, so it is probed
    // and stored under a key of its own.
    const uint64_t key = K == CheckKind::Exclude ? ExclusionKey<Us>(pos, excluded) : st->key;

    // Step 2. Table.
    Probe probe;
    if constexpr (K == CheckKind::Cut) probe = ProbeTable<Kind::CutCheck>(pos, key, depth, beta - 1, beta, false);
    else if constexpr (K == CheckKind::All) probe = ProbeTable<Kind::AllCheck>(pos, key, depth, beta - 1, beta, false);
    else probe = ProbeTable<Kind::ExcludeCheck>(pos, key, depth, beta - 1, beta, false);
    if (probe.cut) return probe.value;
    Move hashMove = probe.hashMove;
    if (hashMove) HashMoveSlot(pos) = uint16_t(hashMove);
    // Step 3. A hash move that cannot be played here (a torn or colliding entry) is dropped.
    if (hashMove && !MoveIsPseudoLegal<Us>(pos, hashMove)) hashMove = 0;

    // Singular extension of the hash move.
    int singular = 0;
    // Only deep Cut nodes with a playable hash move pay for this test. A positive result lengthens
    // the hash move's search below; a negative one leaves the node with 0 and stores nothing.
    if (K == CheckKind::Cut && depth > 15 && hashMove) {
        singular = CutNodeSingularity<Us, true>(pos, beta, depth, hashMove);
        if (singular < 0) return 0;
    }

    // Step 4-5. The hash move first, then the evasions by their keys.
    int best = pos.height - MateScore;
    int searched = 0;
    // Table entries from this node never carry a depth below 1.
    const int storeDepth = std::max(depth, 1);
    const int eeic = extraExtendInCheck ? 1 : 0;
    Move list[MaxMoves + 1], *end;
    Move *first = EvasionList<Us>(pos, list, hashMove, false, end);

    for (Move *m = first; m < end && *m; m++) {
        const Move move = *m & MoveMask;
        if (K == CheckKind::Exclude && move == excluded) continue;
        int score;
        if (beta > 0 && MovesBack(pos, move)) {
            score = 0;
        } else {
            // When this returns false there is nothing to unmake, and the move does not count as
            // searched.
            if (!MakeEvaluated<Us>(pos, move, beta - 300, beta + 300)) continue;
            PlyState *child = pos.state;
            const bool isHash = move == hashMove;
            if (child->evalFinal) {
                score = -child->evalScore;
            } else if (GivesCheck<Us>(pos)) {
                // A check costs one half-ply. For a singular hash move the depth is depth - 2 +
                // singular, so at depth 20 a singular of 2 gives 20 instead of 19.
                const int d = K == CheckKind::Cut && isHash && singular > 0 ? depth - 2 + singular : depth - 1;
                score = -CheckingChild<Them, K>(pos, 1 - beta, d);
            } else {
                int fd, rd;
                if (K == CheckKind::Cut) {
                    fd = depth - 2 + (isHash && singular > 0 ? singular : eeic);
                    // The reduction grows with depth and with the moves already searched, up to
                    // two. At depth 20 with eeic 0 and three moves searched, rd is 20 - 2 - 3 - 3
                    // = 12 against fd = 18. The logarithm needs depth above 7.
                    rd = eeic + depth - std::min(searched, 2) - FloorLog2(unsigned(depth - 7)) - 3;
                } else {
                    fd = eeic + depth - 2;
                    rd = eeic + depth - std::min(searched, 2) - 2;
                }
                // Starting at beta sends the first move straight to the fd search. Later moves
                // must first reach beta at the reduced depth rd to earn it.
                score = beta;
                if (searched > 0) score = -QuietChild<Them, K>(pos, 1 - beta, rd);
                if (score >= beta && !pos.stopFlag) score = -QuietChild<Them, K>(pos, 1 - beta, fd);
            }
            UnmakeMove<Us>(pos, move);
            // A stopped search returns a meaningless score, so the node leaves before using or
            // storing it, but only after the move is taken back.
            if (pos.stopFlag) return 0;
        }
        if (score > best) best = score;
        if (score >= beta) {
            if (K == CheckKind::All) StoreAllLower(key, move, storeDepth, score);
            else StoreLower(key, move, storeDepth, score, 0);
            return score;
        }
        searched++;
    }
    // No move reached beta, so best is an upper bound. If no evasion could be played, it is still
    // height - MateScore, the score of being mated here, which makes later mates less bad than
    // earlier ones.
    if (K == CheckKind::Cut) StoreCutUpper(key, storeDepth, best);
    else StoreUpper(key, storeDepth, best, 0);
    return best;
}

}  // namespace

template <Color Us> int SearchCutCheck(Position &pos, int beta, int depth) {
    return CheckNode<Us, CheckKind::Cut>(pos, beta, depth, 0);
}
template <Color Us> int SearchAllCheck(Position &pos, int beta, int depth) {
    return CheckNode<Us, CheckKind::All>(pos, beta, depth, 0);
}
template <Color Us> int SearchExcludeCheck(Position &pos, int beta, int depth, Move excluded) {
    return CheckNode<Us, CheckKind::Exclude>(pos, beta, depth, excluded);
}

#define INSTANTIATE(Us)                                                                            \
    template int SearchCutCheck<Us>(Position &, int, int);                                         \
    template int SearchAllCheck<Us>(Position &, int, int);                                         \
    template int SearchExcludeCheck<Us>(Position &, int, int, Move);
// The template bodies live in this source file, so both colours must be instantiated here for
// other files to link.
INSTANTIATE(White)
INSTANTIATE(Black)
