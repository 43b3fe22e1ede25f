// Retrograde analysis: the moves pass, the plies in increasing order and the final values.
#include "tbgen/retrograde.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "work_pool.h"

namespace tbgen {

namespace {

constexpr int16_t Unknown = 0x7FFF;
constexpr int16_t NoExit = -0x8000;
constexpr int MaxGenMoves = 256;

template <typename T> T AtomicLoad(const T &x) {
    return __atomic_load_n(&x, __ATOMIC_RELAXED);
}
template <typename T> bool AtomicSetIf(T &x, T expected, T desired) {
    return __atomic_compare_exchange_n(&x, &expected, desired, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

// Working arrays of one table: regular positions, then the en-passant states (a position just
// after a black double push that White can take en passant), keyed index * 8 + file.
struct Work {
    Table *table;
    int number;
    uint64_t positions;
    std::vector<uint64_t> epKeys;
    std::vector<int16_t> value; // positions + epKeys.size()
    std::vector<int16_t> exit;
    std::vector<uint8_t> count; // in-table successors not yet known as won by the opponent
    // Slots by ply: decided by the moves pass, exits that win, exits that lose once every move
    // inside the table is known to lose.
    std::vector<std::vector<uint32_t>> decided, exitWins, deferred;
    uint64_t Slots() const { return positions + epKeys.size(); }
    // Slot of an en-passant state, or -1.
    int64_t EpSlot(uint64_t index, int file) const {
        uint64_t key = index * 8 + uint64_t(file);
        auto it = std::lower_bound(epKeys.begin(), epKeys.end(), key);
        return it != epKeys.end() && *it == key ? int64_t(positions + uint64_t(it - epKeys.begin()))
                                                : -1;
    }
};

struct Job {
    TableSet *set;
    Work work[2];
    int tables; // 1 for a material whose two sides give one table
    bool z;
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string error;
    void Fail(const std::string &message) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!failed.exchange(true)) error = message;
    }
    int Partner(int k) const { return tables == 1 ? 0 : 1 - k; }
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

// Slot in the partner table of a board with Black to move, reached by a non-capturing move;
// an en-passant state when the move was the double push of the pawn now on pushed.
int64_t ChildSlot(Job &job, int partner, const Board &after, int pushed) {
    Work &w = job.work[partner];
    uint64_t index;
    if (!RepresentativeIndex(*job.set, w.number, after, false, job.z ? after.pairs : 0, index))
        return -1;
    if (pushed >= 0 && !w.epKeys.empty()) {
        // The partner's frame flips the ranks and mirrors the files when the white king (its
        // other king) stands on files e-h.
        int t = 2 | (FileOf(after.king[0]) >= 4 ? 4 : 0);
        int64_t ep = w.EpSlot(index, FileOf(TransformSquare(pushed, t)));
        if (ep >= 0) return ep;
    }
    return int64_t(index);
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

// Moves of a slot: counts distinct in-table successors, takes the best exit and finds mates.
void InitSlot(Job &job, int k, uint64_t slot) {
    Work &w = job.work[k];
    Board b;
    int ep;
    w.exit[slot] = NoExit;
    w.count[slot] = 0;
    if (!DecodeSlot(w, slot, b, ep)) {
        w.value[slot] = Illegal;
        return;
    }
    if (slot < w.positions && !w.table->shape.pawns) {
        uint64_t rep;
        if (!RepresentativeIndex(*job.set, w.number, b, true, 0, rep) || rep != slot) {
            w.value[slot] = Illegal; // the other image of the position: copied at the end
            return;
        }
    }
    GenMove moves[MaxGenMoves];
    int n = WhiteMoves(b, ep, moves), legal = 0, children = 0;
    int64_t child[MaxGenMoves];
    int best = NoExit;
    for (int i = 0; i < n; ++i) {
        Board after;
        PlayWhite(b, moves[i], after);
        if (InCheck(after, 0)) continue;
        ++legal;
        if (moves[i].capture || moves[i].promotion) {
            int v;
            if (!LookupValue(*job.set, after, false, v)) {
                job.Fail("no table for a position after a capture or promotion");
                return;
            }
            best = std::max(best, Parent(v));
            continue;
        }
        int64_t c = ChildSlot(job, job.Partner(k), after, moves[i].doublePush ? moves[i].to : -1);
        if (c < 0) {
            job.Fail("a move leads outside the material's tables");
            return;
        }
        child[children++] = c;
    }
    SortUnique(child, children);
    if (legal == 0) {
        w.value[slot] = int16_t(InCheck(b, 0) ? -MateValue : 0);
        return;
    }
    w.exit[slot] = int16_t(best);
    w.count[slot] = uint8_t(children);
    // Without moves inside the table, the exits decide at once.
    w.value[slot] = children == 0 ? int16_t(best) : Unknown;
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
    for (int i = 0; i < count; ++i) {
        if (ep < 0 && un[i].doublePush && w.EpSlot(slot, FileOf(un[i].from)) >= 0) continue;
        Board before;
        UndoBlack(b, un[i], before);
        if (InCheck(before, 0)) continue; // White, not to move there, would be in check
        uint64_t index;
        if (!RepresentativeIndex(*job.set, p.number, before, false, job.z ? before.pairs : 0,
                                 index)) {
            job.Fail("a retracted move leads outside the material's tables");
            return 0;
        }
        out[n++] = int64_t(index);
    }
    SortUnique(out, n);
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

void Propagate(Job &job, int k, uint64_t slot, int v, int plies, std::vector<uint32_t> &found) {
    int64_t pred[2 * MaxGenMoves];
    int n = Predecessors(job, k, slot, pred);
    Work &p = job.work[job.Partner(k)];
    for (int i = 0; i < n; ++i) {
        uint64_t s = uint64_t(pred[i]);
        if (AtomicLoad(p.value[s]) != Unknown) continue;
        if (IsLoss(v)) {
            if (AtomicSetIf(p.value[s], Unknown, int16_t(MateValue - (plies + 1))))
                found.push_back(uint32_t(s));
        } else if (__atomic_sub_fetch(&p.count[s], 1, __ATOMIC_RELAXED) == 0) {
            int e = p.exit[s];
            if (e == NoExit || (IsLoss(e) && PliesOf(e) <= plies + 1)) {
                if (AtomicSetIf(p.value[s], Unknown, int16_t(-(MateValue - (plies + 1)))))
                    found.push_back(uint32_t(s));
            } else if (IsLoss(e)) {
                // Every move inside the table loses sooner than the slowest exit: that exit
                // decides.
                std::lock_guard<std::mutex> guard(job.errorLock);
                p.deferred[PliesOf(e)].push_back(uint32_t(s));
            }
        }
    }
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

GenerationResult GenerateMaterial(TableSet &set, const Material &material, int threads,
                                  const ProgressFn &progress) {
    Job job;
    job.set = &set;
    job.z = material.pairs > 0;
    std::vector<std::string> names = TableNames(material);
    job.tables = int(names.size());
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        w.table = set.Find(names[k]);
        w.number = 0;
        for (size_t i = 0; i < set.tables.size(); ++i)
            if (set.tables[i] == w.table) w.number = int(i);
        w.positions = w.table->shape.positions;
    }

    PhaseTime("start");
    // En-passant states: White to move, a black pawn on the fifth rank that White may take.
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
        ParallelFor(w.positions, threads, [&](uint64_t begin, uint64_t end) {
            std::vector<uint64_t> found;
            for (uint64_t x = begin; x < end; ++x) {
                Board b;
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
        w.value.assign(w.Slots(), Unknown);
        w.exit.assign(w.Slots(), NoExit);
        w.count.assign(w.Slots(), 0);
    }

    PhaseTime("ep");
    // Moves of every slot.
    uint64_t totalSlots = 0, doneSlots = 0;
    for (int k = 0; k < job.tables; ++k)
        totalSlots += job.work[k].Slots();
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        std::atomic<uint64_t> done{0};
        ParallelFor(w.Slots(), threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = begin; x < end && !job.failed; ++x)
                InitSlot(job, k, x);
            uint64_t d = done.fetch_add(end - begin) + end - begin;
            if (progress && (begin / 4096) % 64 == 0)
                progress(0.5 * double(doneSlots + d) / double(totalSlots), "moves");
        });
        doneSlots += w.Slots();
    }
    if (job.failed) return {false, job.error, 0};

    PhaseTime("moves");
    // Plies in increasing order: wins and losses of ply p spread to their predecessors. The
    // positions of a ply come from the spreading of the ply before, from the exits that decide
    // at that ply, and from the moves pass (mates, positions with only exits).
    constexpr int MaxPlies = 2048;
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        w.decided.assign(MaxPlies, {});
        w.exitWins.assign(MaxPlies, {});
        w.deferred.assign(MaxPlies, {});
        for (uint64_t x = 0; x < w.Slots(); ++x) {
            int v = w.value[x];
            if (v == Unknown) {
                int e = w.exit[x];
                if (IsWin(e)) w.exitWins[PliesOf(e)].push_back(uint32_t(x));
            } else if (v != Illegal && v != 0) {
                w.decided[PliesOf(v)].push_back(uint32_t(x));
            }
        }
    }
    std::vector<uint32_t> frontier[2], next[2];
    for (int plies = 0; plies < MaxPlies - 1; ++plies) {
        bool more = false;
        for (int k = 0; k < job.tables; ++k) {
            Work &w = job.work[k];
            std::vector<uint32_t> &f = frontier[k];
            f.insert(f.end(), w.decided[plies].begin(), w.decided[plies].end());
            for (uint32_t x : w.exitWins[plies])
                if (w.value[x] == Unknown) w.value[x] = w.exit[x], f.push_back(x);
            for (uint32_t x : w.deferred[plies])
                if (w.value[x] == Unknown) w.value[x] = w.exit[x], f.push_back(x);
            std::vector<uint32_t>().swap(w.decided[plies]);
            std::vector<uint32_t>().swap(w.exitWins[plies]);
            for (int later = plies + 1; later < MaxPlies && !more; ++later)
                more = !w.decided[later].empty() || !w.exitWins[later].empty() ||
                       !w.deferred[later].empty();
        }
        for (int k = 0; k < job.tables; ++k) {
            std::vector<uint32_t> current;
            current.swap(frontier[k]);
            if (current.empty()) continue;
            more = true;
            ParallelFor(
                current.size(), threads,
                [&](uint64_t begin, uint64_t end) {
                    std::vector<uint32_t> found;
                    for (uint64_t i = begin; i < end && !job.failed; ++i) {
                        uint32_t x = current[i];
                        Propagate(job, k, x, job.work[k].value[x], plies, found);
                    }
                    std::lock_guard<std::mutex> guard(job.errorLock);
                    std::vector<uint32_t> &to = next[job.Partner(k)];
                    to.insert(to.end(), found.begin(), found.end());
                },
                128);
        }
        if (job.failed) return {false, job.error, 0};
        if (progress) {
            // Most tables end within a hundred plies; the share is a rough guide only.
            char phase[32];
            std::snprintf(phase, sizeof phase, "ply %d", plies);
            progress(0.5 + 0.45 * std::min(1.0, plies / 100.0), phase);
        }
        frontier[0].swap(next[0]);
        frontier[1].swap(next[1]);
        if (!more && frontier[0].empty() && frontier[1].empty()) break;
    }

    PhaseTime("plies");
    // Results: undecided positions are draws; the second image of a position takes the value
    // of the first.
    uint64_t legal = 0;
    for (int k = 0; k < job.tables; ++k) {
        Work &w = job.work[k];
        Table &t = *w.table;
        t.value.assign(w.value.begin(), w.value.begin() + int64_t(w.positions));
        std::atomic<uint64_t> count{0};
        ParallelFor(w.positions, threads, [&](uint64_t begin, uint64_t end) {
            uint64_t local = 0;
            for (uint64_t x = begin; x < end; ++x) {
                if (t.value[x] == Unknown) t.value[x] = 0;
                if (t.value[x] != Illegal) {
                    ++local;
                    continue;
                }
                if (t.shape.pawns) continue;
                Board b;
                uint64_t rep;
                if (DecodeIndex(t, x, b) && RepresentativeIndex(set, w.number, b, true, 0, rep) &&
                    rep != x) {
                    int v = w.value[rep];
                    t.value[x] = int16_t(v == Unknown ? 0 : v);
                    ++local;
                }
            }
            count += local;
        });
        legal += count;
    }
    PhaseTime("final");
    return {true, "", legal};
}

} // namespace tbgen
