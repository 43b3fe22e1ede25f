// Distances from a material's TotalBase files. The files hold every position's outcome and, for
// a loss, its distance in moves; a win's distance is one ply more than its fastest move to a
// lost position, found from the losses of its moves (in the material's own tables or in the
// smaller tables, whose distances the run already holds).
#include "tbgen/distances_from_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "atomic_write.h"
#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "tbgen/indexing.h"
#include "tbgen/move_indexer.h"
#include "tbgen/quiet_output.h"
#include "tbgen/run_report.h"
#include "tbgen/table_files.h"
#include "tbgen/values.h"
#include "total_writer.h"
#include "work_pool.h"

namespace tbgen {

namespace {

// A won position until its distance is found: any value of a win serves, since only the
// losses of a position's moves decide its distance.
constexpr int16_t WinNotYetTimed = int16_t(MateValue - 1);

// Every value byte of the TotalBase table registered under that number, decoded block by block.
bool ReadTotalBytes(int table, std::vector<uint8_t> &bytes, std::string &error) {
    const TotalTable &t = TotalTables[table];
    bytes.resize(t.positions);
    for (uint64_t x = 0; x < t.positions; x += BlockPositions) {
        const uint8_t *block = FetchBlock(table, x);
        if (!block) {
            error = std::string("cannot read the TotalBase data of ") + t.displayName;
            return false;
        }
        std::memcpy(&bytes[x], block, std::min<uint64_t>(BlockPositions, t.positions - x));
    }
    return true;
}

// The best value for Black of its en passant captures of the white pawn that has just reached to
// by a double push, on the board after it (Black to move); NoCapture without any. False when a
// capture leads to no table of the set.
constexpr int NoCapture = -0x8000;
bool EnPassantValue(const TableSet &set, const Board &after, Square to, int &best) {
    best = NoCapture;
    for (int side : {-1, 1}) {
        const int file = FileOf(to) + side;
        if (file < 0 || file > 7 || after.sq[to + side] != (CodePawn | CodeOpponent)) continue;
        Board taken;
        ClearBoard(taken);
        for (Bitboard u = after.occ; u;) {
            const Square s = PopLsb(u);
            if (s != to) PutUnit(taken, s == to + side ? to - 8 : s, after.sq[s]);
        }
        taken.pairs = 0;
        if (InCheck(taken, 1)) continue;
        int v;
        if (!LookupValue(set, taken, true, v)) return false;
        best = std::max(best, Parent(v));
    }
    return true;
}

}  // namespace

bool DistancesFromFilesPossible(const Material &m) {
    return !m.pairs;
}

bool DistancesFromFiles(TableSet &set, const Material &m, const Options &options,
                        std::string &error) {
    // The engine's readers, registered afresh with the material's own tables alone (their
    // files checked against the manifest, and no others read): tables rewritten by this run
    // must not be read through old offsets. Their lines are the engine's: left out.
    const std::vector<std::string> names = TableNames(m);
    const std::string said = WithoutEngineOutput([&] {
        InitTotalBases();
        const std::string folder = options.dir + "/" + SubdirOf(m);
        for (const std::string &n : names) {
            char display[16];
            TotalDisplayName(n.c_str(), display);
            RegisterTotalFile(folder.c_str(), "iCOMP.", display);
        }
        WaitForDataChecks();
    });
    std::vector<Table *> tables;
    for (const std::string &n : names) {
        Table *t = set.Add(n);
        t->value.assign(t->shape.positions, Illegal);
        CloseDistanceFile(t->file);
        tables.push_back(t);
    }
    const int threads = std::max(1, options.threads);
    const auto start = Clock::now();
    double decodeSeconds = 0;
    // Step 1. The outcome of every position, and the distance of every loss.
    for (Table *t : tables) {
        const int number = set.NumberOf(t);
        std::vector<uint8_t> bytes;
        int totalTable = -1;
        std::atomic<bool> mismatch{false};
        Board first;
        // The TotalBase table of the material's positions: the one the first legal index
        // reaches.
        for (uint64_t x = 0; x < t->shape.positions && totalTable < 0; ++x) {
            if (!DecodeIndex(*t, x, first)) continue;
            Signature sig;
            SignatureOf(first, true, 0, sig);
            int kingPair;
            uint64_t piece;
            if (!TotalIndex(sig, totalTable, kingPair, piece)) break;
        }
        if (totalTable < 0) {
            // The readers' own line says why, where they refused a file.
            std::string why;
            for (size_t at = 0; at < said.size() && why.empty();) {
                const size_t end = std::min(said.find('\n', at), said.size());
                const std::string line = said.substr(at, end - at);
                if (line.find("Register") == std::string::npos && line.find("Reading") == std::string::npos &&
                    line.find("TotalBaseCache") == std::string::npos)
                    why = line.compare(0, 12, "info string ") == 0 ? line.substr(12) : line;
                at = end + 1;
            }
            error = "no usable TotalBase file of " + t->name + " in " + options.dir +
                    (why.empty() ? "" : " (" + why + ")");
            return false;
        }
        const auto decodeStart = Clock::now();
        if (!ReadTotalBytes(totalTable, bytes, error)) return false;
        decodeSeconds += Seconds(decodeStart);
        const TotalTable &total = TotalTables[totalTable];
        ParallelFor(t->shape.positions, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = begin; x < end && !mismatch; ++x) {
                Board b;
                uint64_t rep;
                if (!DecodeIndex(*t, x, b)) continue;
                // Boards of another table, as the generation leaves them.
                if (!t->shape.pawns && !RepresentativeIndex(set, number, b, true, 0, rep)) continue;
                Signature sig;
                SignatureOf(b, true, 0, sig);
                int found, kingPair;
                uint64_t piece;
                const uint64_t at = TotalIndex(sig, found, kingPair, piece) && found == totalTable
                                        ? uint64_t(kingPair) * total.perKingPair + piece
                                        : ~uint64_t(0);
                const int byte = at < bytes.size() ? bytes[at] : TotalNoValue;
                if (byte == TotalNoValue) {
                    mismatch = true;
                    break;
                }
                t->value[x] = byte == TotalWin    ? WinNotYetTimed
                              : byte == TotalDraw ? int16_t(0)
                                                  : int16_t(-(MateValue - 2 * (byte - TotalMatedNow)));
            }
        });
        if (mismatch) {
            error = "the TotalBase file of " + t->name + " has no value for a position";
            return false;
        }
    }
    const double lossSeconds = Seconds(start) - decodeSeconds;
    // Step 2. The distance of every win: one ply more than the fastest loss among its moves.
    std::atomic<bool> failed{false};
    for (size_t k = 0; k < tables.size(); ++k) {
        Table *t = tables[k];
        Table *partner = tables[tables.size() == 1 ? 0 : 1 - k];
        const int partnerNumber = set.NumberOf(partner);
        ParallelFor(t->shape.positions, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = begin; x < end && !failed; ++x) {
                if (t->value[x] != WinNotYetTimed) continue;
                Board b;
                if (!DecodeIndex(*t, x, b)) continue;
                GenMove moves[256];
                const int n = WhiteMoves(b, NoSquare, moves);
                int best = -0x8000;
                // As the moves pass finds a quiet move's index: from the board before the move
                // where the units are placed alike, the board after it played only where needed.
                MoveIndexer indexer;
                int indexed = 0; // 0 not yet, 1 set up, -1 none
                const bool check = InCheck(b, 0);
                const Bitboard pinned = check ? 0 : PinnedTo(b, 0);
                for (int i = 0; i < n; ++i) {
                    const GenMove &m = moves[i];
                    Board after;
                    bool played = false;
                    if (check || m.from == b.king[0] || (pinned & Bit(m.from))) {
                        PlayWhite(b, m, after);
                        played = true;
                        if (InCheck(after, 0)) continue;
                    }
                    int v;
                    uint64_t index;
                    if (!m.capture && !m.promotion && !m.doublePush) {
                        if (indexed == 0)
                            indexed =
                                SetUpMoveIndexer(set, partnerNumber, b, false, 0, indexer) ? 1 : -1;
                        if (indexed == 1 && MovedIndex(indexer, m.from, m.to, index)) {
                            if (index >= partner->value.size()) {
                                failed = true;
                                break;
                            }
                            v = partner->value[index];
                            if (IsLoss(v)) best = std::max(best, Parent(v));
                            continue;
                        }
                    }
                    if (!played) PlayWhite(b, m, after);
                    if (moves[i].capture || moves[i].promotion) {
                        if (!LookupValue(set, after, false, v)) {
                            failed = true;
                            break;
                        }
                    } else if (RepresentativeIndex(set, partnerNumber, after, false, 0, index) &&
                               index < partner->value.size()) {
                        v = partner->value[index];
                        // After a double push the files hold the position without its en
                        // passant captures: the opponent has those too.
                        int ep;
                        if (moves[i].doublePush) {
                            if (!EnPassantValue(set, after, moves[i].to, ep)) {
                                failed = true;
                                break;
                            }
                            if (ep != NoCapture) v = std::max(v, ep);
                        }
                    } else {
                        failed = true;
                        break;
                    }
                    // Wins of the moves are not timed yet: they are losses for the mover, and a
                    // won position has a move that wins.
                    if (IsLoss(v)) best = std::max(best, Parent(v));
                }
                if (IsWin(best)) {
                    t->value[x] = int16_t(best);
                } else {
                    failed = true;
                }
            }
        });
    }
    if (failed) {
        error = "the TotalBase files of " + MaterialName(m) +
                " hold a win without a winning move, or a move leads outside the tables";
        return false;
    }
    // A win's distance was read from its moves' losses before any win changed: nothing read a
    // win, so the order of the passes does not matter.
    if (std::getenv("TBGEN_TIMING"))
        std::fprintf(stderr, "[%s read back: decoding %.3f s, losses %.3f s, wins %.3f s]\n",
                     MaterialName(m).c_str(), decodeSeconds, lossSeconds,
                     Seconds(start) - decodeSeconds - lossSeconds);
    std::error_code ec;
    std::filesystem::create_directories(options.dir + "/dtm", ec);
    std::vector<OutputFile> files;
    for (Table *t : tables) {
        if (!WriteFileAtomically(DistancePath(options.dir, t->name), t->value.data(),
                                 t->value.size() * sizeof(int16_t), error))
            return false;
        files.push_back({"dtm", t->name + ".dtm"});
    }
    return RecordFiles(options.dir, MaterialName(m), files, error);
}

}  // namespace tbgen
