// The searches every worker runs at a split point: moves come from the master's shared picker
// under the split point's lock; a cut-off is reported for all.
#include "search/movepick.h"
#include "search/search_common.h"
#include "smp/threads.h"

using namespace search_detail;

namespace {

// Takes the next move under the lock; 0 when the picker is exhausted or a cut-off happened.
// searched: the number of moves the node had handed out before this one.
template <Color Us>
Move NextSplitMove(Position &slot, SplitPoint &sp, PickStage &stage, int &index, int &searched) {
    // One lock spans the cut-off test, the picker and the counter, so workers get different moves
    // and stage, index and searched belong to the move returned.
    EnterLock(sp.lock);
    Move m = 0;
    if (!sp.cutoff) {
        m = NextMove<Us>(slot, *sp.picker);
        // StageDone also tells an idle thread looking for work that this split point is no longer
        // open.
        if (!m) sp.picker->stage = StageDone;  // every other worker gets 0 at once
        stage = sp.picker->stage;
        index = sp.picker->index;
        searched = sp.searched++;
    }
    LeaveLock(sp.lock);
    return m & MoveMask;
}

// Callers unmake the move only after true; after false they go straight on to the next one.
template <Color Us> bool MakeLegal(Position &slot, Move move) {
    return MakeEvaluated<Us>(slot, move, -EvalFullWindow, EvalFullWindow);
}

// The zero-window worker of expected-cut (Cut = true) and expected-all split points.
template <Color Us, bool Cut> void SplitZeroWindow(Position &slot) {
    // Works until the moves run out, the slot is stopped or a move reaches beta. A move that fails
    // low stores no score, because sp.best has been beta - 1 since the split.
    constexpr Color Them = Opposite(Us);
    SplitPoint &sp = *slot.splitPoint;
    const int beta = sp.beta, depth = sp.depth;
    // Read before a move is made, so it is the evaluation of the split node itself.
    const int eval = slot.state->evalScore;
    for (;;) {
        PickStage stage = StageFull;
        int index = 0, searched = 0;
        const Move move = NextSplitMove<Us>(slot, sp, stage, index, searched);
        if (!move) return;
        // Must be read now, as making the move empties the from square.
        const uint8_t piece = slot.board[FromSq(move)];
        if (!MakeLegal<Us>(slot, move)) continue;
        const bool quiet = IsQuiet(slot.state, move);
        int v;
        if (GivesCheck<Us>(slot)) {
            v = Cut ? -SearchAllCheck<Them>(slot, 1 - beta, depth - 1)
                    : -SearchCutCheck<Them>(slot, 1 - beta, depth - 1);
        } else {
            // A far advanced passed pawn is searched one deeper and skips the reduced test below.
            const int x = PassedPawnMove<Us>(slot, move) && RelRank<Us>(RankOf(ToSq(move))) >= 5 ? 1 : 0;
            auto child = [&](int d) {
                return Cut ? -SearchAll<Them>(slot, 1 - beta, d) : -SearchCut<Them>(slot, 1 - beta, d);
            };
            // Starting at beta makes the fuller search run unless a reduced one has failed low
            // first.
            v = beta;
            if (stage == StageQuiets && x == 0) {
                // Later moves are reduced more. At depth 20 and index 3, a cut node tests at 20 -
                // 3 - 4 = 13 and an all node at 20 - 2 - 2 = 16; a move that still reaches beta is
                // searched again at 18.
                const unsigned n = unsigned(index + (Cut ? 5 : 2));
                v = child(std::max(8, depth - FloorLog2(n) - (Cut ? 4 : 2)));
            }
            if (v >= beta && !slot.stopFlag) v = child(depth - 2 + x);
        }
        UnmakeMove<Us>(slot, move);
        // After a stop, v may come from an unfinished search, so it is dropped once the move is
        // unmade.
        if (slot.stopFlag) return;
        if (v >= beta) {
            FailHighAtSplit(sp, slot, move);
            return;
        }
        if (quiet && beta - 50 < eval) HistoryPenalty(slot, piece, ToSq(move), depth);
    }
}

}  // namespace

template <Color Us> void SplitCut(Position &slot) { SplitZeroWindow<Us, true>(slot); }
template <Color Us> void SplitAll(Position &slot) { SplitZeroWindow<Us, false>(slot); }

template <Color Us> void SplitPv(Position &slot) {
    constexpr Color Them = Opposite(Us);
    SplitPoint &sp = *slot.splitPoint;
    const int depth = sp.depth;
    const int eval = slot.state->evalScore;
    // Other workers may have raised alpha or cut off before this one starts, so the bounds are
    // read under the lock.
    EnterLock(sp.lock);
    int a = sp.alpha, b = sp.beta;
    const bool cut = sp.cutoff;
    LeaveLock(sp.lock);
    if (cut) return;
    for (;;) {
        PickStage stage = StageFull;
        int index = 0, searched = 0;
        const Move move = NextSplitMove<Us>(slot, sp, stage, index, searched);
        if (!move) return;
        const uint8_t piece = slot.board[FromSq(move)];
        if (MakeLegal<Us>(slot, move)) {
            const bool gc = GivesCheck<Us>(slot);
            const bool quiet = IsQuiet(slot.state, move);
            const bool passed = PassedPawnMove<Us>(slot, move);
            const int toRank = RelRank<Us>(RankOf(ToSq(move)));
            int x = 0;
            // At depth 10 the child gets 10 for x = 2, 9 for x = 1 and 8 otherwise.
            if (passed && toRank >= 5) x = 2;
            else if (slot.state->captured || gc || (passed && toRank >= 3)) x = 1;
            const int nd = depth - 2 + x;
            // Late quiet moves are tested at a reduced depth, as the node itself would.
            const bool late = !x && searched >= 3 && stage == StageQuiets && b - a < 100;
            // The fourth move (searched = 3) is reduced by 1, the eighth by 2.
            const int r = late ? FloorLog2(unsigned(searched + 1)) - 1 : 0;
            int v;
            if (gc) v = -SearchCutCheck<Them>(slot, -a, nd);
            else if (r && nd - r <= 9) v = -SearchLow<Them>(slot, -a, nd - r);
            else v = -SearchCut<Them>(slot, -a, nd - r);
            // The searches above only ask whether the move beats a. One that does is searched
            // again with the open window and without the reduction, unless a cut-off has made the
            // answer useless.
            if (v > a && !slot.stopFlag && !sp.cutoff) v = -SearchPv<Them>(slot, -b, -a, nd, gc);
            UnmakeMove<Us>(slot, move);
            if (slot.stopFlag) return;
            if (v > a) {
                EnterLock(sp.lock);
                const bool stopped = sp.cutoff;
                // a may be out of date: another worker can have raised sp.alpha past v meanwhile,
                // and its better move must stay.
                if (!stopped && v > sp.alpha) {
                    sp.alpha = v;
                    sp.best = v;
                    sp.bestMove = move;
                }
                LeaveLock(sp.lock);
                if (!stopped) {
                    StoreLower(slot.state->key, move, depth, v, 0);
                    if (v >= b) {
                        // Called with sp.lock released, because FailHighAtSplit takes that lock
                        // itself.
                        FailHighAtSplit(sp, slot, move);
                        return;
                    }
                }
            } else if (quiet && a - 50 < eval) {
                HistoryPenalty(slot, piece, ToSq(move), depth);
            }
        }
        // Picks up improvements by the other workers, so the next move is searched with the
        // narrowest window known.
        EnterLock(sp.lock);
        a = sp.alpha;
        b = sp.beta;
        const bool done = sp.cutoff;
        LeaveLock(sp.lock);
        if (done) return;
    }
}

// The templates are defined only here, so both colours are instantiated for SplitSearch to link
// against.
template void SplitPv<White>(Position &);
template void SplitPv<Black>(Position &);
template void SplitCut<White>(Position &);
template void SplitCut<Black>(Position &);
template void SplitAll<White>(Position &);
template void SplitAll<Black>(Position &);
