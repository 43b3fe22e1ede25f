// Root search and iterative deepening, for timed play and for analysis with several lines.
#include "search/search_common.h"

#include "board/evasions.h"
#include "search/movepick.h"
#include "search/root_filter.h"
#include "search/search_reports.h"

using namespace search_detail;

// Finds the move to play by searching the root at growing depths, where two units of depth make
// one ply. Each driver prepares a zero-ended list of legal root moves, then runs an aspiration
// loop that calls a root search until the score falls inside the window. After each pass the list
// is reordered, the best move first and the others by the nodes they took, so the next pass starts
// from better order. The best move, score and depth are globals, updated as soon as a move beats
// alpha, so a search that is stopped still has an answer.
RootMove rootMoves[MaxRootMoves + 1];
// Like the root moves, the lines end with a zero move; the extra element leaves room for it when
// the list is full.
MultiPvLine multiPvLines[MaxRootMoves + 1];
Move rootBestMove = 0;
// The starting value of 1000 asks for a table depth of 994 before a move is played at once. The
// iterations here end at 250, so that cannot happen until a real depth has been set.
int rootScore = 0, rootDepth = 0, prevIterScore = 0, lastSearchDepth = 1000;
bool instantMoveAllowed = false;
// easyMove is set after the first iteration and cleared once another move challenges the best one
// or the score drops; battleMove marks such a challenge, badMove a drop of more than 25 points
// from the last iteration.
std::atomic<bool> easyMove{false}, battleMove{false}, badMove{false};
// Ended by a zero move, like the other lists.
Move searchMoves[MaxRootMoves + 1];
bool searchMovesGiven = false;
bool analysisMode = false;

namespace {

// Used only for ordering captures at the root, indexed by the low three bits of a piece.
constexpr int OrderValue[8] = {0, 1, 3, 0, 3, 3, 5, 9};

// Stable insertion sort of the root moves, by a key taken from each record, largest first.
template <typename KeyOf> void SortRoot(RootMove *begin, RootMove *end, KeyOf key) {
    // The strict comparison leaves records with equal keys in their former order, so an earlier
    // sort survives as the tie-break of a later one.
    for (RootMove *p = begin + 1; p < end; p++) {
        const RootMove r = *p;
        RootMove *q = p;
        for (; q > begin && key(q[-1]) < key(r); q--) q[0] = q[-1];
        *q = r;
    }
}

int RootCount() {
    int n = 0;
    while (rootMoves[n].move) n++;
    return n;
}

// hashMove comes from the deepest matching entry that has a move, the exact fields from the first
// matching exact entry. An exactDepth of -1 means there was none, and it fails the instant-move
// test by itself.
struct RootProbe {
    Move hashMove = 0;
    int exactDepth = -1;
    Move exactMove = 0;
    int exactValue = 0;
};

// Steps 1-3 of the root preparation: evaluation, move list, table entry.
template <Color Us> Move *PrepareRoot(Position &pos, Move *list, RootProbe &probe) {
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    Move *end;
    if (InCheck(pos)) {
        end = GenEvasions<Us>(pos, list, ~0ULL);
    } else {
        Move *quiet = GenCaptures<Us>(pos, list, pos.pieceBB[ColorBase<Opposite(Us)>]);
        end = GenQuiet<Us>(pos, quiet, HistoryTable[pos.threadIndex]);
        // Only the quiet part is sorted here; the captures stay in front of it.
        end = SortRemoving(quiet, end, 0, 0, 0);
    }
    TransSlot *bucket = TransBucket(pos.state->key);
    const uint32_t check = uint32_t(pos.state->key >> 32);
    int hashDepth = -1;
    for (int i = 0; i < 4; i++) {
        // The tests below all work on this one local copy of the slot.
        const TransEntry e = LoadTransEntry(bucket[i]);
        if (e.check != check) continue;
        if (e.hashMove && e.lowerDepth > hashDepth) {
            probe.hashMove = e.hashMove;
            hashDepth = e.lowerDepth;
        }
        // An entry flagged as having no moves was stored with move 0 and offers nothing to play.
        if ((e.flags & TT_EXACT) && !(e.flags & TT_NO_MOVES) && probe.exactDepth < 0) {
            probe.exactDepth = e.lowerDepth;
            probe.exactMove = e.hashMove;
            probe.exactValue = e.upperValue;
        }
    }
    return end;
}

// Steps 4-5: the legal moves with their ordering keys, sorted.
template <Color Us> void FillRootMoves(Position &pos, const Move *list, const Move *end, Move hashMove,
                                       bool restrict) {
    // A move is proved legal by making it and taking it back. The loop stops at MaxRootMoves so
    // that the closing zero record still fits.
    int n = 0;
    for (const Move *m = list; m < end && n < MaxRootMoves; m++) {
        const Move move = *m & MoveMask;
        if (restrict) {
            bool listed = false;
            for (const Move *s = searchMoves; *s && !listed; s++) listed = (*s & MoveMask) == move;
            if (!listed) continue;
        }
        const uint8_t mover = pos.board[FromSq(move)], victim = pos.board[ToSq(move)];
        if (!MakeEvaluated<Us>(pos, move, -EvalFullWindow, EvalFullWindow)) continue;
        UnmakeMove<Us>(pos, move);
        Move key = move;
        if (move == hashMove) key = 0xFFFF0000 | move;
        else if (victim) key = Move(0xFF00 + 16 * OrderValue[victim & 7] - OrderValue[mover & 7]) << 16 | move;
        rootMoves[n++] = {key, 0, 0};
    }
    rootMoves[n] = {0, 0, 0};
    SortRoot(rootMoves, rootMoves + n, [](const RootMove &r) { return r.move; });
}

// Once the list is sorted the keys are in the way, since the moves are made and compared as bare
// moves. Running it again on stripped moves changes nothing, so each root search can call it.
void StripKeys() {
    for (RootMove *r = rootMoves; r->move; r++) r->move &= MoveMask;
}

// Returns the score from the root side's view; above alpha means the move deserves a closer look.
// The split at depth 9 is the one used in the PV node.
template <Color Us> int ZeroWindowTest(Position &pos, int alpha, int nd, bool gc) {
    constexpr Color Them = Opposite(Us);
    if (nd > 9) return gc ? -SearchCutCheck<Them>(pos, -alpha, nd) : -SearchCut<Them>(pos, -alpha, nd);
    return gc ? -SearchLowCheck<Them>(pos, -alpha, nd) : -SearchLow<Them>(pos, -alpha, nd);
}

// The move captured, checks, or is a passed pawn reaching the fourth rank or beyond.
template <Color Us> int RootExtension(const Position &pos, Move move, bool gc) {
    // Must be called after the move is made, because captured belongs to the state behind it. The
    // root extends by one unit at most.
    if (pos.state->captured || gc) return 1;
    return PassedPawnMove<Us>(pos, move) && RelRank<Us>(RankOf(ToSq(move))) >= 3 ? 1 : 0;
}

// Makes a root move with the full-window evaluation; gives whether it checks and its extension.
template <Color Us> int MakeRootMove(Position &pos, Move move, bool &gc) {
    // The move is made without a legality test, which FillRootMoves has already done. The caller
    // has to unmake it.
    MakeMove<Us>(pos, move);
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, move);
    gc = GivesCheck<Us>(pos);
    return RootExtension<Us>(pos, move, gc);
}

// The late-move reduction of the i-th root move at depth d (none for an extended move).
inline int RootReduction(int i, int d, int x) {
    // Below depth 10 nothing is reduced. From there the first three moves keep full depth, the
    // next three lose 1 and the rest lose 2.
    return x ? 0 : i < 6 ? (d >= 10 && i >= 3 ? 1 : 0) : (d >= 10 ? 2 : 0);
}

// One pass over the root moves for timed play. Besides the score it leaves behind the new move
// order, the global result and the flags that tell how settled the best move is.
template <Color Us> int RootSearch(Position &pos, int alpha, int beta, int d) {
    constexpr Color Them = Opposite(Us);
    beta = std::min(beta, MateScore);
    alpha = std::max(alpha, -MateScore);
    // The original alpha is kept, because alpha rises during the loop while the final bound type
    // and the score of failed moves depend on where it began.
    const int alpha0 = alpha;
    searchReports.depth(d / 2);
    StripKeys();
    int best = NoScore;
    for (int i = 0; rootMoves[i].move; i++) {
        RootMove &r = rootMoves[i];
        const Move move = r.move;
        const uint64_t nodesBefore = TotalNodes();
        bool gc;
        const int x = MakeRootMove<Us>(pos, move, gc);
        const int reduction = RootReduction(i, d, x);
        if (sendCurrmove && d >= 22) searchReports.currentMove(move, i + 1);
        const int nd = d + x - reduction - 2;
        int v;
        // The first move sets the score the others have to beat, so it gets the open window.
        if (best == NoScore || d < 3) {
            v = -SearchPv<Them>(pos, -beta, -alpha, nd, gc);
        } else {
            // A later move passes three gates: a reduced zero-window test, a zero-window PV search
            // at unreduced depth, and only then the open window. A move failing at any gate is
            // given alpha, so it cannot replace the best move.
            const int t = ZeroWindowTest<Us>(pos, alpha, nd, gc);
            if (t > alpha && !pos.stopFlag) {
                // Set as soon as the first gate is passed, before the result is confirmed, so the
                // flags already show the doubt while the longer searches run.
                battleMove = true;
                easyMove = false;
                if (-SearchPv<Them>(pos, -alpha - 1, -alpha, nd + reduction, gc) > alpha && !pos.stopFlag)
                    v = std::max(alpha, -SearchPv<Them>(pos, -beta, -alpha, nd + reduction, gc));
                else
                    v = alpha;
            } else {
                v = alpha;
            }
        }
        UnmakeMove<Us>(pos, move);
        // The move is back off the board, and the globals still hold the last move that was
        // finished and beat alpha.
        if (pos.stopFlag) return 0;
        // Failed moves all get the same low score, so the sort by score below moves just the
        // improving moves forward.
        r.score = v > alpha ? v : alpha0;
        r.nodes = TotalNodes() - nodesBefore;
        if (v > best) {
            best = v;
            if (v > alpha) {
                // The key is that of the root again, since the move has been unmade.
                StoreLower(pos.state->key, move, d, v, TT_PV_LOWER);
                rootBestMove = move;
                rootScore = v;
                rootDepth = d;
                if (v < beta) searchReports.lines(pos, alpha0, v, beta);
                if (v < prevIterScore - 25) {
                    badMove = true;
                    easyMove = false;
                } else {
                    badMove = false;
                }
            }
        }
        if (v > alpha) alpha = v;
        if (v >= beta) break;
    }
    const int n = RootCount();
    SortRoot(rootMoves, rootMoves + n, [](const RootMove &r) { return r.score; });
    // The second sort leaves out the best move and ranks the others by effort: a move that took
    // many nodes to refute is the likeliest to become best later.
    if (n > 1) SortRoot(rootMoves + 1, rootMoves + n, [](const RootMove &r) { return r.nodes; });
    rootDepth = d;
    // A fail high needs no store here, because the loop has already stored the lower bound for it.
    if (alpha0 >= best) StoreUpper(pos.state->key, d, alpha0, TT_PV_UPPER);
    else if (best < beta) StoreExact(pos.state->key, rootBestMove, d, best, TT_EXACT);
    searchReports.lines(pos, alpha0, best, beta);
    return best;
}

void SortLines(int count, MultiPvLine *lines) {
    // Insertion sort, best score first. It ends at the first empty line even when count is larger.
    for (int p = 1; p < count && lines[p].move; p++) {
        const MultiPvLine l = lines[p];
        int q = p;
        for (; q > 0 && lines[q - 1].score < l.score; q--) lines[q] = lines[q - 1];
        lines[q] = l;
    }
}

// The zero-window test of a later root move in analysis, preceded by PV probes at growing
// depths when the search is deep and infinite. Returns true when the move beats the bound.
template <Color Us> bool AnalysisTest(Position &pos, int bound, int nd, bool gc, bool &straightToPv) {
    // Deep infinite analysis first climbs through PV probes, at depths 8, 12, 16 and 20 when nd is
    // 20. If the move beats the bound in all of them, straightToPv tells the caller that it is
    // confirmed. One failure does not reject the move: the ordinary zero-window test then decides.
    constexpr Color Them = Opposite(Us);
    straightToPv = false;
    if (nd > 15 && Is(infinite)) {
        bool allAbove = true;
        for (int p : {nd - 12, nd - 8, nd - 4, nd}) {
            if (-SearchPv<Them>(pos, -bound - 1, -bound, p, gc) <= bound || pos.stopFlag) {
                allAbove = false;
                break;
            }
        }
        if (allAbove) {
            straightToPv = true;
            return true;
        }
    }
    if (pos.stopFlag) return false;
    return ZeroWindowTest<Us>(pos, bound, nd, gc) > bound;
}

// Keeps a sorted list of lines instead of one best move. k is the number of lines so far, E the
// best score and D the score a further move has to beat. The window given to the driver plays no
// part, since each line has its own.
template <Color Us> int MultiPvRootSearch(Position &pos, int d) {
    constexpr Color Them = Opposite(Us);
    if (d < 14)
        for (MultiPvLine *l = multiPvLines; l->move; l++) l->move = 0, l->score = 0;
    searchReports.depth(d / 2);
    StripKeys();
    int k = 0, E = -MateScore, D = -MateScore;
    MultiPvLine previous[MaxRootMoves + 1];
    // The lines are rewritten from the first one on during the loop, while the scores of the last
    // iteration are still needed to centre the windows.
    std::memcpy(previous, multiPvLines, sizeof previous);
    for (int i = 0; rootMoves[i].move; i++) {
        RootMove &r = rootMoves[i];
        const Move move = r.move;
        int c = 0, w = MateScore;
        for (MultiPvLine *l = previous; l->move; l++)
            if (l->move == move && l->score != NoScore) {
                c = l->score;
                w = 8;
            }
        // With a line in hand, scores more than multiCentiPawnPv below the best are of no
        // interest. Before that NoScore leaves the lower bound free.
        const int floor = k >= 1 ? E - multiCentiPawnPv : NoScore;
        const uint64_t nodesBefore = TotalNodes();
        bool gc;
        const int nd = d + MakeRootMove<Us>(pos, move, gc) - 2;
        if (Is(infinite) && d >= 24) searchReports.currentMove(move, i + 1);
        int v;
        if (k < multiPv || d < 3) {
            for (;;) {
                const int lo = std::max(c - w, floor), hi = c + w;
                v = -SearchPv<Them>(pos, -hi, -lo, nd, gc);
                if (pos.stopFlag) break;
                // The score is final inside the window. For a later line a result at or below the
                // floor is enough as well, since its exact value does not matter.
                if ((lo < v && v < hi) || (k >= 1 && v <= floor)) break;
                multiPvLines[k] = {move, v, lo, hi, d};
                // Moving the centre by half the width and then widening by the same half shifts
                // only the side that failed. Centre 30 and width 8 give 22 to 38; after a fail
                // high centre 34 and width 12 give 22 to 46. Near 25000 the window opens fully.
                c = v <= lo ? c - w / 2 : c + w / 2;
                if (c + w >= 25000 || c - w <= -25000) c = 0, w = MateScore;
                else w += w / 2;
            }
        } else {
            bool straight;
            v = D;
            if (AnalysisTest<Us>(pos, D, nd, gc, straight) && !pos.stopFlag) {
                v = -SearchPv<Them>(pos, -D - 1, -D, nd, gc);
                // The lower bound stays at D while the upper one grows by steps of 8, 12, 18 and
                // so on, until the score lies below it. Close to 25000 it jumps to the mate score.
                for (int s = 8; v > D && !pos.stopFlag;) {
                    v = -SearchPv<Them>(pos, -(D + s), -D, nd, gc);
                    if (v < D + s) break;
                    s = D + s + s / 2 >= 25000 ? MateScore - D : s + s / 2;
                }
            }
        }
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        r.nodes = TotalNodes() - nodesBefore;
        // The new line is appended and sorted into place, and the terminator is written behind it
        // before anything reads the list. Lines may outnumber multiPv, but not the root moves, so
        // the array is large enough.
        if (v > D) {
            r.score = v;
            if (v > E) StoreLower(pos.state->key, move, d, v, TT_PV_LOWER);
            multiPvLines[k] = {move, v, -MateScore, MateScore, d};
            SortLines(k + 1, multiPvLines);
            k++;
            multiPvLines[k].move = 0;
            E = multiPvLines[0].score;
            // While lines are still wanted, a move has to come within the margin of the best: E at
            // 30 with a margin of 50 gives -20. After that it has to beat the last line shown.
            D = k < multiPv ? std::max(E - multiCentiPawnPv, -MateScore) : multiPvLines[multiPv - 1].score;
            rootBestMove = multiPvLines[0].move;
            rootScore = E;
            searchReports.lines(pos, -MateScore, E, MateScore);
        } else {
            r.score = D;
        }
    }
    multiPvLines[k].move = 0;
    // The lines first, in line order, then the others by nodes.
    RootMove ordered[MaxRootMoves + 1];
    int n = 0;
    for (int l = 0; l < k; l++)
        for (RootMove *r = rootMoves; r->move; r++)
            if (r->move == multiPvLines[l].move) ordered[n++] = *r;
    // The moves before this point stay in line order; only the rest are sorted by nodes.
    const int firstOther = n;
    for (RootMove *r = rootMoves; r->move; r++) {
        bool inLine = false;
        for (int l = 0; l < k && !inLine; l++) inLine = r->move == multiPvLines[l].move;
        if (!inLine) ordered[n++] = *r;
    }
    SortRoot(ordered + firstOther, ordered + n, [](const RootMove &r) { return r.nodes; });
    ordered[n] = {0, 0, 0};
    // The extra record copied is the closing zero.
    std::memcpy(rootMoves, ordered, (n + 1) * sizeof(RootMove));
    rootDepth = d;
    if (!searchMovesGiven && k > 0) StoreExact(pos.state->key, multiPvLines[0].move, d, E, TT_EXACT);
    searchReports.lines(pos, -MateScore, E, MateScore);
    return E;
}

// The single-line analysis pass has the same frame as RootSearch but does not touch the time
// flags, and it hands over to the version with several lines when multiPv is not 1.
template <Color Us> int AnalysisRootSearch(Position &pos, int alpha, int beta, int d) {
    constexpr Color Them = Opposite(Us);
    if (multiPv != 1) return MultiPvRootSearch<Us>(pos, d);
    beta = std::min(beta, MateScore);
    alpha = std::max(alpha, -MateScore);
    const int alpha0 = alpha;
    searchReports.depth(d / 2);
    StripKeys();
    int best = NoScore;
    for (int i = 0; rootMoves[i].move; i++) {
        RootMove &r = rootMoves[i];
        const Move move = r.move;
        const uint64_t nodesBefore = TotalNodes();
        bool gc;
        const int x = MakeRootMove<Us>(pos, move, gc);
        const int reduction = RootReduction(i, d, x);
        if (Is(infinite) && d >= 24) searchReports.currentMove(move, i + 1);
        const int nd = d + x - 2;
        int v;
        if (best == NoScore || d < 3) {
            v = -SearchPv<Them>(pos, -beta, -alpha, nd, gc);
        } else {
            bool straight;
            v = alpha;
            if (AnalysisTest<Us>(pos, alpha, nd, gc, straight) && !pos.stopFlag) {
                // The probes have already included a zero-window PV search at this depth, so that
                // gate is not repeated.
                if (straight) {
                    v = std::max(alpha, -SearchPv<Them>(pos, -beta, -alpha, nd, gc));
                } else if (-SearchPv<Them>(pos, -alpha - 1, -alpha, nd + reduction, gc) > alpha &&
                           !pos.stopFlag) {
                    v = std::max(alpha, -SearchPv<Them>(pos, -beta, -alpha, nd + reduction, gc));
                }
            }
        }
        UnmakeMove<Us>(pos, move);
        if (pos.stopFlag) return 0;
        r.score = v > alpha ? v : alpha0;
        r.nodes = TotalNodes() - nodesBefore;
        if (v > best) {
            best = v;
            if (v > alpha) {
                StoreLower(pos.state->key, move, d, v, TT_PV_LOWER);
                rootBestMove = move;
                rootScore = v;
                rootDepth = d;
                if (v < beta) searchReports.lines(pos, alpha0, v, beta);
            }
        }
        if (v > alpha) alpha = v;
        if (v >= beta) break;
    }
    const int n = RootCount();
    SortRoot(rootMoves, rootMoves + n, [](const RootMove &r) { return r.score; });
    if (n > 1) SortRoot(rootMoves + 1, rootMoves + n, [](const RootMove &r) { return r.nodes; });
    rootDepth = d;
    // With a restricted root the best of the listed moves is neither an upper bound nor an exact
    // value for the position. The lower bounds stored in the loop hold either way, because one
    // good move is enough to prove them.
    if (!searchMovesGiven) {
        if (alpha0 >= best) StoreUpper(pos.state->key, d, alpha0, TT_PV_UPPER);
        else if (best < beta) StoreExact(pos.state->key, rootBestMove, d, best, TT_EXACT);
    }
    searchReports.lines(pos, alpha0, best, beta);
    return best;
}

// The aspiration loop shared by both drivers.
template <Color Us, bool Analysis> int Aspiration(Position &pos, int d) {
    auto root = [&](int a, int b) {
        return Analysis ? AnalysisRootSearch<Us>(pos, a, b, d) : RootSearch<Us>(pos, a, b, d);
    };
    // Shallow scores jump too much and mate scores too far for a narrow window. With several lines
    // the window would be ignored anyway.
    if (d < 14 || std::abs(rootScore) > 25000 || (Analysis && multiPv != 1)) return root(-MateScore, MateScore);
    int delta = 8;
    int alpha = rootScore - 8 < -25000 ? -MateScore : rootScore - 8;
    int beta = rootScore + 8 > 25000 ? MateScore : rootScore + 8;
    int v = root(alpha, beta);
    while (!Is(abortSearch) && !pos.stopFlag) {
        // Only the failed side moves, by a step that grows by half. From a score of 40 the window
        // is 32 to 48; failing high twice puts beta at 56 and then 68. rootScore is set to the
        // bound that was broken, so a stop during the next pass leaves a value the search has
        // reached.
        if (v <= alpha) {
            rootScore = alpha;
            alpha -= delta;
        } else if (v < beta) {
            break;
        } else {
            rootScore = beta;
            beta += delta;
        }
        delta += delta / 2;
        v = root(alpha, beta);
    }
    return v;
}

}  // namespace

template <Color Us> void AnalysisDeepening(Position &pos) {
    Move list[MaxMoves];
    RootProbe probe;
    Move *end = PrepareRoot<Us>(pos, list, probe);
    // The keys are still in the list after this, which is why the provisional best move below is
    // masked.
    FillRootMoves<Us>(pos, list, end, probe.hashMove, searchMovesGiven);
    // A list without a legal move restricts nothing: the search still answers with a move.
    if (searchMovesGiven && !rootMoves[0].move) FillRootMoves<Us>(pos, list, end, probe.hashMove, false);
    // Nothing here sets the time flags: a timed analysis stops at the ordinary soft limit.
    badMove = false;
    battleMove = false;
    // A search stopped before its first move is finished still answers with a legal move.
    rootBestMove = rootMoves[0].move & MoveMask;
    if (!rootMoves[0].move) {
        // No legal move: mated when in check, otherwise a draw. Without this return the root
        // searches would run over an empty list.
        rootScore = InCheck(pos) ? -MateScore : 0;
        rootBestMove = 0;
        rootDepth = 0;
        return;
    }
    for (int d = 2; d <= 250; d += 2) {
        Aspiration<Us, true>(pos, d);
        prevIterScore = rootScore;
        // Tested both before and after the report, so an unfinished iteration is not announced and
        // a stop that arrives meanwhile is obeyed.
        if (Is(abortSearch) || pos.stopFlag) return;
        searchReports.iterationDone(pos, d / 2);
        if (Is(abortSearch) || pos.stopFlag) return;
    }
}

template <Color Us> void IterativeDeepening(Position &pos) {
    // Several lines or a restricted root need the analysis driver, under any limit.
    if (Is(infinite) || alwaysAnalyze || multiPv > 1 || searchMovesGiven) return AnalysisDeepening<Us>(pos);
    Move list[MaxMoves];
    RootProbe probe;
    Move *end = PrepareRoot<Us>(pos, list, probe);

    // An exact result from an earlier search, far better than every other move, is played
    // at once.
    const Move exactMove = probe.exactMove;
    // The table result is used only if it is deep enough, agrees with the deepest hash move and is
    // not a mate score. The pseudo-legality test guards against an entry of another position,
    // since only 32 bits of the key were compared.
    if (probe.exactDepth >= lastSearchDepth - 6 && exactMove && exactMove == probe.hashMove &&
        !ponderOption && instantMoveAllowed && lastSearchDepth >= 18 && allowInstantMove &&
        MoveIsPseudoLegal<Us>(pos, exactMove) && probe.exactValue > -25000 && probe.exactValue < 25000) {
        rootDepth = probe.exactDepth;
        rootScore = probe.exactValue;
        rootBestMove = exactMove;
        // Cleared so that the next search has to think: two instant moves cannot follow each
        // other. Any search that gets past this block sets it again.
        instantMoveAllowed = false;
        const int bound = probe.exactValue - 50;
        // The result is confirmed by searching without the move: every other move has to stay 50
        // points below it. If one does not, or the search is stopped, the normal path goes on and
        // chooses the best move afresh.
        const int v = InCheck(pos) ? SearchExcludeCheck<Us>(pos, bound, lastSearchDepth - 6, exactMove)
                                   : SearchExclude<Us>(pos, bound, lastSearchDepth - 6, exactMove);
        if (v < bound && !pos.stopFlag) return;
    }
    instantMoveAllowed = true;
    FillRootMoves<Us>(pos, list, end, probe.hashMove, false);
    TripleBaseRootFilter<Us>(pos);
    rootBestMove = rootMoves[0].move & MoveMask;
    if (!rootMoves[0].move) {
        rootScore = InCheck(pos) ? -MateScore : 0;
        rootBestMove = 0;
        rootDepth = 0;
        return;
    }
    for (int d = 2; d <= 250; d += 2) {
        // Both flags speak of the running iteration only, so they start clean at each depth.
        badMove = false;
        battleMove = false;
        Aspiration<Us, false>(pos, d);
        // Set once, after the first iteration. From then on the root search can only clear it, so
        // it remains true just as long as no move has challenged the best one and the score has
        // not dropped.
        if (d == 2) easyMove = true;
        prevIterScore = rootScore;
        if (Is(abortSearch) || pos.stopFlag) return;
        searchReports.iterationDone(pos, d / 2);
        if (Is(abortSearch) || pos.stopFlag) return;
    }
}

void ClearLines() { std::memset(multiPvLines, 0, sizeof multiPvLines); }

// The drivers are templates defined in this source file, so both colours must be instantiated here
// for other files to link against them.
template void IterativeDeepening<White>(Position &);
template void IterativeDeepening<Black>(Position &);
template void AnalysisDeepening<White>(Position &);
template void AnalysisDeepening<Black>(Position &);
