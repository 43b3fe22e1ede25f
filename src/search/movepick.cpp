/*
 * Hands out moves lazily and orders the lists behind them. NextMove is a resumable state machine:
 * the picker holds the stage, index and lists between calls, and each list is generated only when
 * the earlier moves are used up. Captures are picked by repeated selection, quiet moves are sorted
 * once by SortRemoving, and OrderEvasions serves nodes in check, which do not use the stages. Move
 * words carry their sorting key in the high bits, so comparing whole words compares keys first.
 */
#include "search/movepick.h"

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/movegen.h"

namespace {

constexpr uint32_t ExchangeClass = 0x300000;

// Brings the largest word from list onward to the front of list and returns it (0 at the
// end). One scan per call: a cut-off usually comes before the list is used up.
inline Move SelectBest(Move *list) {
    Move best = *list;
    if (!best) return 0;
    // Each larger word is swapped to the front as it is met: 5, 9, 7 becomes 9, 5, 7 after one
    // scan. The caller then advances its list pointer by one, so the rest stays available.
    for (Move *p = list + 1; *p; p++)
        if (*p > best) {
            *list = *p;
            *p = best;
            best = *list;
        }
    return best;
}

// A killer is tried only when it is still a quiet move that can be played here.
template <Color Us> inline bool KillerPlayable(const Position &pos, uint32_t killer,
                                               uint32_t hashMove) {
    // The move was stored at another node of this ply, so it may now be a capture or be
    // impossible. The hash move is excluded because it has been tried already.
    return killer && killer != hashMove && !pos.board[ToSq(killer)] &&
           MoveIsPseudoLegal<Us>(pos, killer);
}

}  // namespace

// Each stage sets its successor before returning, so the next call resumes there; a stage with
// nothing to give falls through to the next. A node must not alter moves, badCaptures or index
// between calls.
template <Color Us> Move NextMove(Position &pos, MovePicker &picker) {
    constexpr int Opp = ColorBase<Opposite(Us)>;
    const uint32_t hashMove = uint32_t(picker.hashMove);
    Move m;
    switch (picker.stage) {
    case StageFull:
        picker.stage = StageGenCaptures;
        if (hashMove && MoveIsPseudoLegal<Us>(pos, hashMove)) return hashMove;
        [[fallthrough]];
    case StageGenCaptures:
        picker.stage = StageGoodCaptures;
        picker.index = 0;
        GenCaptures<Us>(pos, picker.moves, pos.pieceBB[Opp]);
        [[fallthrough]];
    case StageGoodCaptures:
        while ((m = SelectBest(picker.moves + picker.index))) {
            picker.index++;
            if ((m & MoveMask) == hashMove) continue;
            // Words with either class bit skip the exchange test; others that fail it are put
            // aside for StageBadCaptures, in the order they were selected.
            if ((m & ExchangeClass) || SeeOk<Us>(pos, m)) return m;
            picker.badCaptures[picker.badCount++] = m;
        }
        picker.stage = StageKiller1;
        [[fallthrough]];
    case StageKiller1: {
        picker.stage = StageKiller2;
        const uint32_t killer = pos.state->killer1;
        if (KillerPlayable<Us>(pos, killer, hashMove)) return killer;
    }
        [[fallthrough]];
    case StageKiller2: {
        picker.stage = StageQuiets;
        const uint32_t killer = pos.state->killer2;
        // killer2 already counts as StageQuiets; index -1 tells that stage that the quiet list is
        // still to be generated. A second killer equal to the first is not tried twice.
        picker.index = -1;
        if (killer != pos.state->killer1 && KillerPlayable<Us>(pos, killer, hashMove))
            return killer;
    }
        [[fallthrough]];
    case StageQuiets:
        if (picker.index < 0) {
            picker.index = 0;
            Move *end = GenQuiet<Us>(pos, picker.moves, HistoryTable[pos.threadIndex]);
            // The hash move and both killers had their turn in earlier stages, so they are removed
            // here to avoid searching them twice.
            SortRemoving(picker.moves, end, hashMove, pos.state->killer1, pos.state->killer2);
        }
        if ((m = picker.moves[picker.index])) {
            picker.index++;
            return m;
        }
        // The list is closed only now, since captures can be added until StageGoodCaptures is
        // finished.
        picker.badCaptures[picker.badCount] = 0;
        picker.index = 0;
        picker.stage = StageBadCaptures;
        [[fallthrough]];
    case StageBadCaptures:
        // The index stops at the terminator, so further calls keep returning 0.
        if ((m = picker.badCaptures[picker.index])) picker.index++;
        return m;

    case StageTargets:
        picker.stage = StageGenTargetCaptures;
        if (hashMove && MoveIsPseudoLegal<Us>(pos, hashMove)) return hashMove;
        [[fallthrough]];
    case StageGenTargetCaptures:
        picker.stage = StageTargetCaptures;
        picker.index = 0;
        // Captures are limited to the targets the node left in, which must be set before the first
        // call.
        GenCaptures<Us>(pos, picker.moves, picker.targets & pos.pieceBB[Opp]);
        [[fallthrough]];
    case StageTargetCaptures:
        while ((m = SelectBest(picker.moves + picker.index))) {
            picker.index++;
            // These captures come without an exchange test; the node has to judge them itself.
            if ((m & MoveMask) != hashMove) return m;
        }
        picker.index = 0;
        picker.stage = StageTargetChecks;
        // The captures are used up, so their array is reused for the checks.
        GenChecks<Us>(pos, picker.moves, picker.targets);
        [[fallthrough]];
    case StageTargetChecks:
    // Shares the plain walk through moves, as a given list needs no generating or sorting.
    case StageGiven:
        if ((m = picker.moves[picker.index])) picker.index++;
        return m;

    case StageTactical:
        picker.stage = StageGenTacticalCaptures;
        if (hashMove && MoveIsPseudoLegal<Us>(pos, hashMove)) return hashMove;
        [[fallthrough]];
    case StageGenTacticalCaptures:
        picker.stage = StageTacticalCaptures;
        picker.index = 0;
        GenCaptures<Us>(pos, picker.moves, pos.pieceBB[Opp]);
        [[fallthrough]];
    case StageTacticalCaptures:
        while ((m = SelectBest(picker.moves + picker.index))) {
            picker.index++;
            if ((m & MoveMask) != hashMove) return m;
        }
        picker.index = 0;
        picker.stage = StageTacticalChecks;
        GenChecks<Us>(pos, picker.moves, pos.pieceBB[Opp]);
        [[fallthrough]];
    case StageTacticalChecks:
        if ((m = picker.moves[picker.index])) {
            picker.index++;
            return m;
        }
        picker.index = 0;
        picker.stage = StageGainMoves;
        // The only place that reads gainThreshold, so only nodes starting in StageTactical have to
        // set it.
        GenGainMoves<Us>(pos, picker.moves, GainTable[pos.threadIndex], picker.gainThreshold);
        [[fallthrough]];
    case StageGainMoves:
        if ((m = picker.moves[picker.index])) picker.index++;
        return m;

    case StageDone:
    default:
        return 0;
    }
}

template Move NextMove<White>(Position &, MovePicker &);
template Move NextMove<Black>(Position &, MovePicker &);

// Filters and sorts in one pass within the same array, which works because out never passes p.
Move *SortRemoving(Move *begin, Move *end, uint32_t m1, uint32_t m2, uint32_t m3) {
    Move *out = begin;
    for (Move *p = begin; p < end; p++) {
        const uint32_t m = *p & MoveMask;
        if (m == m1 || m == m2 || m == m3) continue;
        // Insertion: shift the smaller words already kept one place up.
        const Move word = *p;
        Move *q = out++;
        // The strict comparison keeps equal words in order. With 8, 3 kept and 5 arriving, 3 moves
        // up and the result is 8, 5, 3.
        for (; q > begin && q[-1] < word; q--) *q = q[-1];
        *q = word;
    }
    *out = 0;
    return out;
}

void OrderEvasions(const Position &pos, Move *list, bool lowDepth) {
    const uint16_t *history = HistoryTable[pos.threadIndex];
    const uint32_t killer1 = pos.state->killer1, killer2 = pos.state->killer2;
    // The counter is shifted by 15, so its lowest bit would land on bit 15. At low depth 2049 is
    // therefore keyed as 2048.
    const uint32_t historyMask = lowDepth ? 0xFFFE : 0xFFFF;
    int count = 0;
    for (; list[count]; count++) {
        const uint32_t m = list[count] & MoveMask;
        // These words already carry a key above every killer and history key.
        if ((list[count] & ~MoveMask) > 0x80000000u) continue;
        // History counters rise toward 0xFF00 at most, giving keys up to 0x7F800000, so both
        // killer keys stay ahead of them.
        if (m == killer1)
            list[count] = 0x7FFF8000u | m;
        else if (m == killer2)
            list[count] = 0x7FFF0000u | m;
        else
            list[count] = ((history[pos.board[FromSq(m)] * 64 + ToSq(m)] & historyMask) << 15) | m;
    }
    // Insertion sort from the last word to the first: each word sinks past the larger ones
    // behind it; equal words keep their order.
    for (int i = count - 2; i >= 0; i--) {
        // The words after i are already sorted. For 4, 9, 6 the pair 9, 6 stays, then 4 sinks past
        // both to give 9, 6, 4.
        const Move word = list[i];
        int j = i;
        for (; j + 1 < count && list[j + 1] > word; j++) list[j] = list[j + 1];
        list[j] = word;
    }
}
