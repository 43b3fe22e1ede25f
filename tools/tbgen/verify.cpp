/*
 * Recomputes a material's position values from their successors and compares them with the values
 * held in memory. For each legal index, VerifyMaterial plays out the side to move's moves, has
 * MoveValue score each one, and takes the best. Where the material has TripleBase files, the win,
 * draw or loss they give must match as well. Worker threads share the atomic counters, and a mutex
 * guards the error text; the first failure makes the others stop early.
 */
#include "tbgen/verify.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/attacks.h"
#include "egdb/triple.h"
#include "tbgen/indexing.h"
#include "tbgen/quiet_output.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

namespace {

// Value for the mover of a move to after (Black to move there), including the en-passant
// captures a double push allows.
bool MoveValue(const TableSet &set, const Board &after, const GenMove &m, int &value) {
    // v is from Black's side until the last step, where Parent turns it to the mover's and moves
    // it one ply: a loss in 2 (-29998) becomes a win in 3 (29997).
    int v;
    if (!LookupValue(set, after, false, v)) return false;
    if (m.doublePush) {
        Board flipped;
        FlipBoard(after, flipped);
        // In the flipped board the pawn's rank is mirrored and the square it passed lies one rank
        // above it: e4 (28) becomes e5 (36), so the en-passant square is e6 (44).
        Square pawn = m.to ^ 56;
        GenMove moves[256];
        int n = WhiteMoves(flipped, pawn + 8, moves);
        for (int i = 0; i < n; ++i) {
            if (!moves[i].enPassant) continue;
            Board next;
            PlayWhite(flipped, moves[i], next);
            if (InCheck(next, 0)) continue;
            int cv;
            if (!LookupValue(set, next, false, cv)) return false;
            // LookupValue is given no en-passant square, so these captures can only raise what
            // Black already has.
            v = std::max(v, Parent(cv));
        }
    }
    value = Parent(v);
    return true;
}

}  // namespace

// Needs every table of the material in the set with its values held whole. Returns false with a
// message in error at a missing table, a successor without a value or a mismatch.
bool VerifyMaterial(TableSet &set, const Material &material, const Options &options, std::string &error) {
    std::string name = MaterialName(material);
    std::printf("  verifying %s: %s index positions\n", name.c_str(), std::to_string(IndexPositions(material)).c_str());
    std::fflush(stdout);
    // The readers' own lines are the engine's: left out.
    if (HasTripleFiles(material))
        WithoutEngineOutput([&] { LoadTripleDirectory(options.dir.c_str()); });
    // Tables too large for TripleBase files are checked against their successors only.
    const bool tripleFiles = HasTripleFiles(material);
    std::atomic<uint64_t> checked{0}, bad{0};
    std::mutex lock;
    for (const std::string &tableName : TableNames(material)) {
        Table *t = set.Find(tableName);
        // The values verified are held whole; the smaller tables may come through the cache.
        if (!t || t->value.size() != t->shape.positions) {
            error = "table " + tableName + " not in memory";
            return false;
        }
        ParallelFor(t->value.size(), options.threads, [&](uint64_t begin, uint64_t end) {
            // Each range has its own Position and state stack, as threads cannot share one; the
            // loop below never returns, so the stack is always freed.
            Position pos{};
            AllocateStateStack(pos);
            uint64_t local = 0;
            for (uint64_t x = begin; x < end && bad == 0; ++x) {
                int v = t->value[x];
                Board b;
                if (v == Illegal || !DecodeIndex(*t, x, b)) continue;
                // The value is the best over the moves, mate and stalemate at the leaves.
                GenMove moves[256];
                // best starts at -30001, below even the value of being mated, so the first legal
                // move replaces it.
                int n = WhiteMoves(b, NoSquare, moves), legal = 0, best = -MateValue - 1;
                for (int i = 0; i < n; ++i) {
                    Board after;
                    PlayWhite(b, moves[i], after);
                    if (InCheck(after, 0)) continue;
                    ++legal;
                    int mv;
                    if (!MoveValue(set, after, moves[i], mv)) {
                        std::lock_guard<std::mutex> guard(lock);
                        error = tableName + ": no value after a move at index " + std::to_string(x);
                        ++bad;
                        break;
                    }
                    best = std::max(best, mv);
                }
                if (!legal) best = InCheck(b, 0) ? -MateValue : 0;
                // The files are compared by outcome alone; distances are checked only through the
                // successors.
                int expected = IsWin(v) ? 1 : v == 0 ? 0 : -1;
                // Starting from expected makes the file comparison pass when there are no
                // TripleBase files.
                int file = expected;
                bool probed = !tripleFiles || PositionOfBoard(b, pos);
                if (tripleFiles && probed) {
                    ComputeAttackInfo(pos);
                    probed = TripleLookup(pos, file);
                }
                if (best != v || !probed || file != expected) {
                    std::lock_guard<std::mutex> guard(lock);
                    // A message already set is kept, including that of a missing successor, whose
                    // incomplete best may also differ from v here.
                    if (!bad) {
                        char text[200];
                        std::snprintf(text, sizeof text, "%s index %llu: value %d, best over moves %d, reader %s %d",
                                      tableName.c_str(), (unsigned long long)x, v, best, probed ? "gives" : "fails",
                                      file);
                        error = text;
                    }
                    ++bad;
                }
                ++local;
            }
            checked += local;
            std::free(pos.stateStack);
        });
    }
    if (bad) return false;
    std::printf("  %s verified: %llu positions agree with their successors and with the files\n", name.c_str(),
                (unsigned long long)checked.load());
    return true;
}

}  // namespace tbgen
