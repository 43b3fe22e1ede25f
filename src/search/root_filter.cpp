#include "search/root_filter.h"

#include "board/attacks.h"
#include "board/makemove.h"
#include "egdb/triple.h"
#include "search/search.h"

template <Color Us> void TripleBaseRootFilter(Position &pos) {
    if (!tripleBasesLoaded || !TripleQualifies(pos)) return;
    ComputeAttackInfo(pos);
    int R;
    if (!TripleLookup(pos, R)) return;

    // The value of every move for the side to move.
    int value[MaxRootMoves];
    bool known[MaxRootMoves];
    int count = 0;
    for (; rootMoves[count].move; count++) {
        const Move move = rootMoves[count].move & MoveMask;
        MakeMoveUncounted(pos, move);
        ComputeAttackInfo(pos);
        int v = 0;
        known[count] = TripleLookup(pos, v);
        value[count] = -v;
        UnmakeMove<Us>(pos, move);
    }
    ComputeAttackInfo(pos);

    // First pass: a move better than the root's value raises it (a probe of the root itself
    // may be pessimistic when its captures decide); the second drops what falls short of it.
    bool keep[MaxRootMoves];
    for (int i = 0; i < count; i++) {
        const int c = value[i];
        keep[i] = true;
        if (!known[i]) continue;
        if (R > 0) {
            keep[i] = c > 0;
        } else if (R == 0) {
            keep[i] = c >= 0;
            if (c > 0) R = 1;
        } else {
            if (c > 0) R = 1;
            else if (c == 0) R = 0;
        }
    }
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (keep[i] && known[i]) keep[i] = R > 0 ? value[i] > 0 : R == 0 ? value[i] >= 0 : true;
        kept += keep[i];
    }
    // Tables that disagree with each other must not leave the engine without a move.
    if (kept == 0) return;
    int n = 0;
    for (int i = 0; i < count; i++)
        if (keep[i]) rootMoves[n++] = rootMoves[i];
    rootMoves[n] = {0, 0, 0};
}

template void TripleBaseRootFilter<White>(Position &);
template void TripleBaseRootFilter<Black>(Position &);
