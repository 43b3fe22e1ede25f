// Retrograde analysis: the moves pass, the plies in increasing order and the final values. The
// passes work on the slots this process holds and send the updates of other slots to the sink
// of the distribution, which decides where they go.
#include "tbgen/retrograde.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/tables.h"
#include "tbgen/checkpoint.h"
#include "tbgen/distribution.h"
#include "tbgen/indexing.h"
#include "tbgen/move_indexer.h"
#include "tbgen/slot_codes.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

namespace {

constexpr int NoExit = -0x8000;
constexpr int MaxGenMoves = 256;
constexpr uint16_t NoPly = 0xFFFF;
constexpr int BlockShift = 8; // slots per entry of the lowest-undone-ply table: 256

template <typename T> T AtomicLoad(const T &x) {
    return __atomic_load_n(&x, __ATOMIC_RELAXED);
}
template <typename T> bool AtomicSetIf(T &x, T expected, T desired) {
    return __atomic_compare_exchange_n(&x, &expected, desired, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

// Working state of one table: the slots this process holds, and per 256 slots of their local
// layout the lowest ply above the one being spread at which a slot of them is decided (the
// plies pass reads only the slots it needs).
struct Work : SlotStore {
    Table *table;
    int number;
    std::vector<uint16_t> lowestPly;
};

struct Job {
    TableSet *set;
    Work work[2];
    Distribution dist;
    int tables; // 1 for a material whose two sides give one table
    bool z;
    int men;
    std::atomic<int> longest{0}; // the largest ply decided so far
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string error;
    explicit Job(bool shared) : dist(shared) {}
    void Fail(const std::string &message) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!failed.exchange(true)) error = message;
    }
    int Partner(int k) const { return tables == 1 ? 0 : 1 - k; }
    // A slot was decided as a win or loss in that many plies: the plies pass must visit it then.
    void Decided(int k, uint64_t slot, int plies) { DecidedLocal(k, work[k].Local(slot), plies); }
    void DecidedLocal(int k, uint64_t local, int plies) {
        uint16_t &low = work[k].lowestPly[local >> BlockShift];
        uint16_t p = uint16_t(plies), cur = __atomic_load_n(&low, __ATOMIC_SEQ_CST);
        while (p < cur && !__atomic_compare_exchange_n(&low, &cur, p, false, __ATOMIC_SEQ_CST,
                                                       __ATOMIC_SEQ_CST)) {
        }
        int l = longest.load(std::memory_order_relaxed);
        while (plies > l && !longest.compare_exchange_weak(l, plies)) {
        }
    }
};

// Board of a slot: the position itself, or its en-passant state's position and ep square.
bool DecodeSlot(const Work &w, uint64_t slot, Board &b, int &epSquare) {
    epSquare = NoSquare;
    if (slot < w.positions) return DecodeIndex(*w.table, slot, b);
    uint64_t key = w.epKeys[slot - w.positions];
    if (!DecodeIndex(*w.table, key / 8, b)) return false;
    epSquare = 40 + int(key % 8); // behind the black pawn on the fifth rank
    return true;
}

// Index in the partner table of the board before the black move m of b, which has Black to
// move: through b's move indexer when it has one, else from the board itself. False when the
// board is in no position of the table.
bool PartnerIndex(Job &job, int partner, const MoveIndexer *moved, const Board &b,
                  const GenMove &m, uint64_t &index) {
    if (moved && MovedIndex(*moved, m.from, m.to, index)) return true;
    Board before;
    UndoBlack(b, m, before);
    return RepresentativeIndex(*job.set, job.work[partner].number, before, false,
                               job.z ? before.pairs : 0, index);
}

// Two boards one move (made or taken back) from one board, with the king of the side not moving
// where it was, share a slot only when a reflection in a long diagonal that king stands on
// turns one into the other: that happens in pawnless tables alone. Elsewhere the slots of the
// moves are distinct as they come.
inline bool MayRepeat(const Work &w, Square fixedKing) {
    constexpr Bitboard LongDiagonals = 0x8040201008040201ULL | 0x0102040810204080ULL;
    return !w.table->shape.pawns && (LongDiagonals & Bit(fixedKing));
}

void SortUnique(int64_t *list, int &n) {
    if (n > 16) {
        std::sort(list, list + n);
        n = int(std::unique(list, list + n) - list);
        return;
    }
    for (int i = 1; i < n; ++i) {
        int64_t v = list[i];
        int j = i;
        for (; j > 0 && list[j - 1] > v; --j)
            list[j] = list[j - 1];
        list[j] = v;
    }
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (m == 0 || list[m - 1] != list[i]) list[m++] = list[i];
    n = m;
}

// The reflection in the long diagonal through a square on one (a1-h8 or a8-h1).
inline Square Reflected(Square s, bool mainDiagonal) {
    const Square t = Square((s & 7) << 3 | s >> 3);
    return mainDiagonal ? t : Square(63 - t);
}

// Whether the board after quiet move j of b is the reflection of the board after move i.
bool ReflectionOf(const Board &b, const GenMove &i, const GenMove &j, bool mainDiagonal) {
    Board x, y;
    PlayWhite(b, i, x);
    PlayWhite(b, j, y);
    for (Square s = 0; s < 64; ++s)
        if (y.sq[s] != x.sq[Reflected(s, mainDiagonal)]) return false;
    return true;
}

// Moves of a board (check: White is in check there): the best value among captures and
// promotions (NoExit without any), the best among captures alone when asked, the number of
// distinct in-table successors when asked (children) and the number of legal moves. False when
// the run failed.
bool ScanMoves(Job &job, int k, const Board &b, int ep, bool check, int &best,
               bool countChildren, int &children, int &legal, int *bestCapture = nullptr) {
    GenMove moves[MaxGenMoves];
    int n = WhiteMoves(b, ep, moves);
    best = NoExit;
    if (bestCapture) *bestCapture = NoExit;
    children = legal = 0;
    const Bitboard pinned = check ? 0 : PinnedTo(b, 0);
    // Distinct moves reach distinct slots unless the reflection in the diagonal of Black's
    // king joins two of them. Then each quiet move's board gets a key, and its reflection one,
    // from the units; a pair of moves whose keys meet is compared board by board.
    const bool mayRepeat = countChildren && MayRepeat(job.work[k], b.king[1]);
    const bool mainDiagonal = FileOf(b.king[1]) == RankOf(b.king[1]);
    uint64_t key = 0, reflectedKey = 0;
    int quiet[MaxGenMoves];
    uint64_t keys[MaxGenMoves], reflectedKeys[MaxGenMoves];
    if (mayRepeat)
        for (Bitboard u = b.occ; u;) {
            const Square s = PopLsb(u);
            key ^= PieceKey[b.sq[s]][s];
            reflectedKey ^= PieceKey[b.sq[s]][Reflected(s, mainDiagonal)];
        }
    for (int i = 0; i < n; ++i) {
        const GenMove &m = moves[i];
        // The board after the move is made only where it is looked at.
        Board after;
        bool played = false;
        const bool safe = !check && m.from != b.king[0] && !m.enPassant && !(pinned & Bit(m.from));
        if (!safe) {
            PlayWhite(b, m, after);
            played = true;
            if (InCheck(after, 0)) continue;
        }
        ++legal;
        if (m.capture || m.promotion) {
            if (!played) PlayWhite(b, m, after);
            int v;
            if (!LookupValue(*job.set, after, false, v)) {
                job.Fail("no table for a position after a capture or promotion");
                return false;
            }
            best = std::max(best, Parent(v));
            if (bestCapture && !m.promotion) *bestCapture = std::max(*bestCapture, Parent(v));
            continue;
        }
        if (!countChildren) continue;
        if (mayRepeat) {
            const uint64_t *unit = PieceKey[b.sq[m.from]];
            keys[children] = key ^ unit[m.from] ^ unit[m.to];
            reflectedKeys[children] = reflectedKey ^ unit[Reflected(m.from, mainDiagonal)] ^
                                      unit[Reflected(m.to, mainDiagonal)];
            quiet[children] = i;
        }
        ++children;
    }
    if (mayRepeat) {
        // A reflection is an involution: each slot is reached by at most two moves.
        const int distinct = children;
        for (int i = 0; i < distinct; ++i)
            for (int j = i + 1; j < distinct; ++j)
                if (keys[j] == reflectedKeys[i] &&
                    ReflectionOf(b, moves[quiet[i]], moves[quiet[j]], mainDiagonal))
                    --children;
    }
    return true;
}

// Whether a square of the frame lies on its a1-h8 diagonal.
inline bool OnFrameDiagonal(Square s) {
    return FileOf(s) == RankOf(s);
}

// The first code of a slot: its value when its moves decide it at once (no position, mate,
// stalemate, only captures and promotions, a winning capture as a first bound), else an
// undecided code.
void InitSlot(Job &job, int k, uint64_t slot) {
    Work &w = job.work[k];
    int16_t &code = w.At(slot);
    Board b;
    int ep;
    if (!DecodeSlot(w, slot, b, ep)) {
        code = Illegal;
        return;
    }
    if (slot < w.positions && !w.table->shape.pawns) {
        uint64_t rep;
        // A board decoded from its index stands in the frame; unless both kings stand on the
        // frame's diagonal, which gives the position a second index, that index is its own.
        const bool single = (!OnFrameDiagonal(b.king[0]) || !OnFrameDiagonal(b.king[1])) &&
                            SymmetryChoice[b.king[1]][b.king[0]] == 0;
        if (!single &&
            (!RepresentativeIndex(*job.set, w.number, b, true, 0, rep) || rep != slot)) {
            code = Illegal; // the other image of the position: copied at the end
            return;
        }
    }
    int best, children, legal, bestCapture;
    const bool check = InCheck(b, 0);
    const bool keepCaptures = slot < w.positions && !w.captures.empty();
    if (!ScanMoves(job, k, b, ep, check, best, true, children, legal,
                   keepCaptures ? &bestCapture : nullptr))
        return;
    if (keepCaptures)
        SetCaptureOutcome(w.captures.data(), w.Local(slot),
                          check && job.men >= 5 ? CaptureUnneeded
                          : IsWin(bestCapture)  ? CaptureWins
                          : bestCapture == 0    ? CaptureDraws
                                                : CaptureLosesOrNone);
    if (legal == 0) {
        code = int16_t(check ? -MateValue : 0);
    } else if (children == 0 || IsWin(best)) {
        // Only captures and promotions, or a winning one: a win can only become shorter.
        code = int16_t(best);
    } else if (best == 0) {
        code = CannotLose;
    } else if (children >= CountSpan) {
        job.Fail("more moves than a slot can count");
        return;
    } else {
        const int exit = best == NoExit ? 0 : std::min(PliesOf(best), RescanExit);
        code = int16_t(Pending + children + CountSpan * exit);
    }
    if (DecidedPlies(code) >= 0) job.Decided(k, slot, DecidedPlies(code));
}

// Predecessor slots (in the partner table) of a determined slot, distinct.
int Predecessors(Job &job, int k, uint64_t slot, int64_t *out) {
    Work &w = job.work[k];
    Work &p = job.work[job.Partner(k)];
    Board b;
    int ep;
    if (!DecodeSlot(w, slot, b, ep)) return 0;
    int n = 0;
    GenMove un[MaxGenMoves];
    int count;
    if (ep >= 0) {
        // Only the double push of the pawn in front of the ep square led here.
        un[0] = GenMove{int8_t(ep - 8), int8_t(ep + 8), 0, false, true, false};
        count = 1;
    } else {
        count = BlackUnmoves(b, un);
    }
    MoveIndexer indexer;
    const bool indexed = count > 1 && SetUpMoveIndexer(*job.set, p.number, b, false,
                                                       job.z ? b.pairs : 0, indexer);
    // Without White in check here, White is in check before a black move only from the unit
    // that moved, or through a line its square opened.
    const Bitboard lines = InCheck(b, 0) ? ~Bitboard(0) : LinesTo(b, 0);
    for (int i = 0; i < count; ++i) {
        const GenMove &m = un[i];
        if (ep < 0 && m.doublePush && w.EpSlot(slot, FileOf(m.from)) >= 0) continue;
        // White, not to move there, would be in check.
        if (lines & Bit(m.from)) {
            Board before;
            UndoBlack(b, m, before);
            if (InCheck(before, 0)) continue;
        } else if (UnitAttacks(b.sq[m.from], m.to, b.king[0], (b.occ & ~Bit(m.from)) | Bit(m.to))) {
            continue;
        }
        uint64_t index;
        if (!PartnerIndex(job, job.Partner(k), indexed ? &indexer : nullptr, b, m, index)) {
            job.Fail("a retracted move leads outside the material's tables");
            return 0;
        }
        out[n++] = int64_t(index);
    }
    if (MayRepeat(w, b.king[0])) SortUnique(out, n);
    // The en-passant states of a predecessor have its moves as well.
    if (!p.epKeys.empty()) {
        int m = n;
        for (int i = 0; i < m; ++i) {
            uint64_t key = uint64_t(out[i]) * 8;
            auto it = std::lower_bound(p.epKeys.begin(), p.epKeys.end(), key);
            for (; it != p.epKeys.end() && *it < key + 8; ++it)
                out[n++] = int64_t(p.positions + uint64_t(it - p.epKeys.begin()));
        }
    }
    return n;
}

// A successor of the slot loses in that many plies: the slot wins one ply later, unless it
// already wins sooner.
void WinBy(Job &job, int k, uint64_t slot, int plies) {
    int16_t &x = job.work[k].At(slot);
    const int16_t want = int16_t(MateValue - (plies + 1));
    for (int16_t cur = AtomicLoad(x);;) {
        if (!IsUndecided(cur) && !(IsWin(cur) && cur < want)) return;
        if (__atomic_compare_exchange_n(&x, &cur, want, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            break;
    }
    job.Decided(k, slot, plies + 1);
}

// A successor of the slot wins in that many plies: one move fewer that does not lose. When none
// is left the slot loses, one ply later or, when a capture or promotion holds out longer, at
// that capture's distance.
void LossBy(Job &job, int k, uint64_t slot, int plies) {
    Work &w = job.work[k];
    int16_t &x = w.At(slot);
    int16_t next;
    for (int16_t cur = AtomicLoad(x);;) {
        if (!IsPending(cur)) return;
        next = int16_t(cur - 1);
        if (__atomic_compare_exchange_n(&x, &cur, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            break;
    }
    if (CountOf(next) != 0) return;
    int lost = std::max(plies + 1, ExitOf(next));
    if (ExitOf(next) == RescanExit) {
        lost = plies + 1;
        // The slowest capture or promotion, found again: it is stored nowhere.
        Board b;
        int ep, best, children, legal;
        if (!DecodeSlot(w, slot, b, ep) ||
            !ScanMoves(job, k, b, ep, InCheck(b, 0), best, false, children, legal))
            return;
        if (IsLoss(best)) lost = std::max(lost, PliesOf(best));
    }
    if (AtomicSetIf(x, next, int16_t(-(MateValue - lost)))) job.Decided(k, slot, lost);
}

// Word of an update for another process: the slot, its table and whether a successor lost.
inline uint64_t UpdateWord(uint64_t slot, int k, bool lost) {
    return slot << 2 | uint64_t(k) << 1 | uint64_t(lost);
}

// A slot another process sent an update of, and the slot's en-passant states, which have its
// moves as well (only this process knows them).
template <class Update> void EachState(const Work &w, uint64_t slot, Update &&update) {
    update(slot);
    if (w.epKeys.empty()) return;
    auto it = std::lower_bound(w.epKeys.begin(), w.epKeys.end(), slot * 8);
    for (; it != w.epKeys.end() && *it < slot * 8 + 8; ++it)
        update(w.positions + uint64_t(it - w.epKeys.begin()));
}

// An update another process sent of a position held here.
void Apply(Job &job, uint64_t word, int plies) {
    const int k = int(word >> 1 & 1);
    const bool lost = word & 1;
    EachState(job.work[k], word >> 2, [&](uint64_t s) {
        if (lost)
            WinBy(job, k, s, plies);
        else
            LossBy(job, k, s, plies);
    });
}

// For a resumed run: one count fewer for a successor won by the opponent and spread before the
// checkpoint's ply. No count reaches 0 here, or the slot would have been decided then.
void Recount(Job &job, int k, uint64_t slot) {
    int16_t &x = job.work[k].At(slot);
    for (int16_t cur = AtomicLoad(x);;) {
        if (!IsPending(cur)) return;
        if (CountOf(cur) <= 1) {
            job.Fail("a checkpoint that does not match the table's moves");
            return;
        }
        if (__atomic_compare_exchange_n(&x, &cur, int16_t(cur - 1), false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return;
    }
}

void ApplyRecount(Job &job, uint64_t word) {
    const int k = int(word >> 1 & 1);
    EachState(job.work[k], word >> 2, [&](uint64_t s) { Recount(job, k, s); });
}

// Spreads a slot decided at this ply to its predecessors; those another process holds go to the
// sink (their en-passant states are left to the owner).
// Recounting, a resumed run takes only the counts (of a win's predecessors).
template <bool Recounting>
void Propagate(Job &job, int k, uint64_t slot, int v, int plies, UpdateSink &sink) {
    int64_t pred[2 * MaxGenMoves];
    int n = Predecessors(job, k, slot, pred);
    const int p = job.Partner(k);
    Work &w = job.work[p];
    // The predecessors lie anywhere in the table: their cache lines are fetched together first.
    for (int i = 0; i < n; ++i) {
        const uint64_t s = uint64_t(pred[i]);
        if (w.Holds(s)) __builtin_prefetch(&w.At(s), 1);
    }
    for (int i = 0; i < n; ++i) {
        const uint64_t s = uint64_t(pred[i]);
        if (sink.SentAway(w, s, UpdateWord(s, p, IsLoss(v))))
            continue;
        if (Recounting)
            Recount(job, p, s);
        else if (IsLoss(v))
            WinBy(job, p, s, plies);
        else
            LossBy(job, p, s, plies);
    }
}

// Steps 1 and 2 of a generation: the en-passant states and the first code of every slot held
// here.
void PrepareSlots(Job &job, int threads, const ProgressFn &progress) {
    // Step 1. En-passant states: White to move, a black pawn on the fifth rank that White may
    // take; each process keeps those of its own positions.
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        const uint8_t *code = w.table->shape.code;
        bool whitePawn = false, blackPawn = false;
        for (int i = 0; i < MaxUnits; ++i) {
            whitePawn |= code[i] == CodePawn || code[i] == CodePair;
            blackPawn |= code[i] == (CodePawn | CodeOpponent);
        }
        if (!whitePawn || !blackPawn) continue;
        std::mutex lock;
        ParallelFor(w.own, threads, [&](uint64_t begin, uint64_t end) {
            std::vector<uint64_t> found;
            for (uint64_t l = begin; l < end; ++l) {
                const uint64_t x = w.SlotOfLocal(l);
                Board b;
                if (x == NoSlot) continue;
                if (!DecodeIndex(*w.table, x, b)) continue;
                for (Bitboard p = b.side[1] & 0x000000FF00000000ULL & ~(b.pairs << 8); p;) {
                    Square s = PopLsb(p);
                    if (EnPassantPossible(b, s)) found.push_back(x * 8 + uint64_t(FileOf(s)));
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            w.epKeys.insert(w.epKeys.end(), found.begin(), found.end());
        });
        std::sort(w.epKeys.begin(), w.epKeys.end());
    }
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        w.value.assign(w.own, Illegal);
        w.epValue.assign(w.epKeys.size(), Illegal);
        w.lowestPly.assign((w.LocalSlots() >> BlockShift) + 1, NoPly);
        if (HasTripleFile(w.table->name)) w.captures.assign(CaptureOutcomeBytes(w.own), 0);
    }

    // Step 2. Moves of every slot held here.
    uint64_t totalSlots = 0, doneSlots = 0;
    for (int k = 0; k < job.tables; ++k)
        totalSlots += job.work[k].LocalSlots();
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        std::atomic<uint64_t> done{0};
        ParallelFor(w.LocalSlots(), threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = begin; x < end && !job.failed; ++x) {
                const uint64_t slot = w.SlotOfLocal(x);
                if (slot != NoSlot && (slot < w.positions || w.Holds(slot)))
                    InitSlot(job, k, slot);
            }
            uint64_t d = done.fetch_add(end - begin) + end - begin;
            if (progress && (begin / 4096) % 64 == 0)
                progress(0.5 * double(doneSlots + d) / double(totalSlots), "moves");
        });
        doneSlots += w.LocalSlots();
    }
}

// Runs visit(first, last, sink) over the blocks of a table's local slots [first, last) on the
// threads, applying the updates other processes send as they arrive.
template <class Visit> void EachBlock(Job &job, Work &w, int threads, Visit &&visit) {
    ParallelFor(
        w.lowestPly.size(), threads,
        [&](uint64_t begin, uint64_t end) {
            UpdateSink &sink = job.dist.TakeSink();
            for (uint64_t block = begin; block < end && !job.failed; ++block) {
                job.dist.ApplyArrived();
                const uint64_t first = block << BlockShift;
                visit(block, first, std::min(w.LocalSlots(), first + (1u << BlockShift)), sink);
            }
            job.dist.PutBack(sink);
        },
        16);
}

// Step 2b, for a run resumed at a ply: every win decided before it was spread then, and took
// one from the counts of its predecessors; those are taken again.
void RecountBefore(Job &job, int threads, int ply) {
    job.dist.StartPass([&job](uint64_t word) { ApplyRecount(job, word); });
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        EachBlock(job, w, threads, [&](uint64_t, uint64_t first, uint64_t last, UpdateSink &sink) {
            for (uint64_t local = first; local < last; ++local) {
                const int v = AtomicLoad(w.AtLocal(local));
                const int d = DecidedPlies(v);
                if (d >= 0 && d < ply && IsWin(v))
                    Propagate<true>(job, k, w.SlotOfLocal(local), v, d, sink);
            }
        });
    }
    job.dist.FinishPass(threads);
}

void PhaseTime(const char *label) {
    static auto last = std::chrono::steady_clock::now();
    auto now = std::chrono::steady_clock::now();
    if (std::getenv("TBGEN_TIMING"))
        std::fprintf(stderr, "[%s %.3f s]\n", label,
                     std::chrono::duration<double>(now - last).count());
    last = now;
}

} // namespace

GenerationResult GenerateMaterial(TableSet &set, const Material &material, int threads, bool shared,
                                  const ProgressFn &progress,
                                  const CheckpointPlace *checkpoint) {
    Job job(shared);
    job.set = &set;
    job.z = material.pairs > 0;
    job.men = MenOf(material);
    std::vector<std::string> names = TableNames(material);
    job.tables = int(names.size());
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        w.table = set.Find(names[k]);
        w.number = std::max(0, set.NumberOf(w.table));
        job.dist.DealOut(w, w.table->shape.positions);
    }

    // The share saved by an interrupted run, when every process has it: steps 1 and 2 run again,
    // the file's decided values are laid over them and the counts are taken down to the ply.
    Checkpoints checkpoints{checkpoint, &job.dist};
    Share share;
    for (int k = 0; k < job.tables; ++k)
        share.tables.push_back({&job.work[k], &job.work[k].lowestPly});
    int resumed = checkpoints.Resume(share);
    // Saves the share when it is due, with the next ply to spread; false on every process when
    // one could not save.
    auto save = [&](int next) {
        share.ply = next;
        share.longest = job.longest.load();
        std::string error;
        if (!checkpoints.SaveIfDue(share, error)) job.Fail(error);
        return !job.failed;
    };

    PhaseTime("start");
    for (;;) {
        PrepareSlots(job, threads, progress);
        PhaseTime("moves");
        job.dist.StopOnFailure(job.failed, job.error);
        if (job.failed) return {false, job.error, 0};
        job.longest = job.dist.MaxAll(job.longest.load());
        if (resumed < 0) break;
        if (checkpoints.Overlay(share)) {
            job.longest = share.longest;
            RecountBefore(job, threads, resumed);
            PhaseTime("overlay and recount");
            job.dist.StopOnFailure(job.failed, job.error);
            if (job.failed) return {false, job.error, 0};
            break;
        }
        // A file that could not be laid over: the table starts over.
        resumed = -1;
        job.longest = 0;
    }
    if (resumed < 0 && !save(0)) return {false, job.error, 0};

    // Step 3. Plies in increasing order: the slots decided at ply p (by the moves pass, by the
    // spreading of ply p - 1, or by a capture that holds out that long) spread to their
    // predecessors.
    for (int plies = std::max(resumed, 0); plies <= job.longest.load(); ++plies) {
        if (plies >= MaxPlies - 1) {
            job.Fail("a mate longer than " + std::to_string(MaxPlies - 2) + " plies");
            break;
        }
        job.dist.StartPass([&job, plies](uint64_t word) { Apply(job, word, plies); });
        for (int k = 0; k < job.tables; ++k) {
            Work &w = job.work[k];
            EachBlock(job, w, threads,
                      [&](uint64_t block, uint64_t first, uint64_t last, UpdateSink &sink) {
                          uint16_t &low = w.lowestPly[block];
                          if (__atomic_load_n(&low, __ATOMIC_RELAXED) != plies) return;
                          // Emptied before reading the slots: a slot decided meanwhile lowers
                          // it again itself.
                          __atomic_exchange_n(&low, NoPly, __ATOMIC_SEQ_CST);
                          int later = NoPly;
                          // The codes in local order; the slot is worked out only for those
                          // spread now (padding holds Illegal).
                          for (uint64_t local = first; local < last; ++local) {
                              const int v = AtomicLoad(w.AtLocal(local));
                              const int d = DecidedPlies(v);
                              if (d == plies)
                                  Propagate<false>(job, k, w.SlotOfLocal(local), v, plies, sink);
                              else if (d > plies)
                                  later = std::min(later, d);
                          }
                          if (later != NoPly) job.DecidedLocal(k, first, later);
                      });
        }
        job.dist.FinishPass(threads);
        job.dist.StopOnFailure(job.failed, job.error);
        if (job.failed) return {false, job.error, 0};
        job.longest = job.dist.MaxAll(job.longest.load());
        if (plies < job.longest.load() && !save(plies + 1)) return {false, job.error, 0};
        if (progress) {
            // Most tables end within a hundred plies; the share is a rough guide only.
            char phase[32];
            std::snprintf(phase, sizeof phase, "ply %d", plies);
            progress(0.5 + 0.45 * std::min(1.0, plies / 100.0), phase);
        }
    }
    if (job.failed) return {false, job.error, 0};

    PhaseTime("plies");
    // Step 4. Results, in place: undecided positions are draws; the second image of a position
    // takes the value of the first (asked of its owner when another process holds it).
    uint64_t legal = 0;
    GenerationResult result{true, "", 0};
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        Table &t = *w.table;
        std::atomic<uint64_t> count{0};
        std::mutex lock;
        SlotQuestions questions = job.dist.NewQuestions();
        ParallelFor(w.own, threads, [&](uint64_t begin, uint64_t end) {
            uint64_t local = 0;
            SlotQuestions mine = job.dist.NewQuestions();
            for (uint64_t l = begin; l < end; ++l) {
                const uint64_t x = w.SlotOfLocal(l);
                if (x == NoSlot) continue;
                int16_t &v = w.At(x);
                if (IsUndecided(v)) __atomic_store_n(&v, int16_t(0), __ATOMIC_RELAXED);
                if (v != Illegal) {
                    ++local;
                    continue;
                }
                if (t.shape.pawns) continue;
                Board b;
                uint64_t rep;
                if (DecodeIndex(t, x, b) && RepresentativeIndex(set, w.number, b, true, 0, rep) &&
                    rep != x) {
                    ++local;
                    if (mine.AskedAway(w, rep, x)) continue;
                    const int16_t r = AtomicLoad(w.At(rep));
                    __atomic_store_n(&v, int16_t(IsUndecided(r) ? 0 : r), __ATOMIC_RELAXED);
                    if (!w.captures.empty())
                        SetCaptureOutcome(w.captures.data(), l,
                                          CaptureOutcomeAt(w.captures.data(), w.Local(rep)));
                }
            }
            count += local;
            std::lock_guard<std::mutex> guard(lock);
            questions.Add(mine);
        });
        legal += count;
        // The answer: the value in the low 16 bits, the capture outcome above.
        job.dist.Answer(
            questions,
            [&](uint64_t slot) {
                const int16_t v = w.At(slot);
                const uint64_t outcome =
                    w.captures.empty() ? 0 : CaptureOutcomeAt(w.captures.data(), w.Local(slot));
                return uint64_t(uint16_t(IsUndecided(v) ? 0 : v)) | outcome << 16;
            },
            [&](uint64_t asking, uint64_t answer) {
                w.At(asking) = int16_t(uint16_t(answer));
                if (!w.captures.empty())
                    SetCaptureOutcome(w.captures.data(), w.Local(asking), int(answer >> 16));
            });
        job.dist.HandOver(w, t, result.shares);
    }
    result.positions = job.dist.SumAll(legal);
    PhaseTime("final");
    return result;
}

} // namespace tbgen
