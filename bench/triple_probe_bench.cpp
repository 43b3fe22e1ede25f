// TripleBase probe speed: nanoseconds (processor time) per direct probe on resident tables,
// one core. Loads the
// tables of a directory (as the OrrelTripleBaseDirectory option does), draws random legal
// positions of every table with blocks that a probe looks up in that table (two blocked pairs
// side by side on a rank are looked up as a pair and two pawns, never in the ZZ table), and
// probes them in a shuffled order, so that the blocks come from memory rather than from the
// cache of the last probe. Every probe must find its value: a miss fails the run.
//
//     build/triple_probe_bench DIR [POSITIONS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "egdb/egdb_options.h"
#include "egdb/startup.h"
#include "egdb/triple.h"

namespace {

int PieceOf(int code, Square s, bool white) {
    int kind = code & 7;
    if (kind == CodeBishop) kind = IsDark(s) ? DarkBishop : LightBishop;
    return kind | (white ? 0 : BlackBit);
}

// The position of a placement of the table, white to move (the table's own frame); false when
// the placement is no legal position.
bool SetPlacement(Position &pos, const TableShape &shape, const TablePlacement &pl) {
    std::memset(pos.board, 0, sizeof pos.board);
    auto place = [&](Square s, int piece) {
        if (s < 0 || pos.board[s]) return false;
        pos.board[s] = uint8_t(piece);
        return true;
    };
    if (!place(pl.kingToMove, WKing) || !place(pl.otherKing, BKing)) return false;
    for (int i = 0; i < MaxUnits; i++) {
        const int code = shape.code[i];
        if (code == CodeEmpty) continue;
        const Square s = pl.square[i];
        if (code == CodePair) {
            if (!place(s, WPawn) || !place(s + 8, BPawn)) return false;
        } else if (!place(s, PieceOf(code, s, code < CodeOpponent))) {
            return false;
        }
    }
    pos.whiteToMove = 1;
    PlyState *st = pos.state;
    st->castling = st->epSquare = st->fifty = 0;
    return SetupPosition(pos).ok;
}

// Processor time of the process: on a shared machine the wall clock also counts the time the
// core spent on others.
double CpuNs() { return double(std::clock()) * (1e9 / CLOCKS_PER_SEC); }

// The fields of a position that a probe reads.
struct Sample {
    uint8_t board[64];
    Bitboard pieceBB[16];
    Bitboard occupied;
    uint8_t whiteToMove, whiteKingSquare, blackKingSquare;
};

void Load(Position &pos, const Sample &s) {
    std::memcpy(pos.board, s.board, sizeof s.board);
    std::memcpy(pos.pieceBB, s.pieceBB, sizeof s.pieceBB);
    pos.occupied = s.occupied;
    pos.whiteToMove = s.whiteToMove;
    pos.whiteKingSquare = s.whiteKingSquare;
    pos.blackKingSquare = s.blackKingSquare;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE-DIRECTORY [POSITIONS]\n", argv[0]);
        return 2;
    }
    const long count = argc > 2 ? std::atol(argv[2]) : 200000;
    if (count < 1) {
        std::fprintf(stderr, "%s: the number of positions must be positive\n", argv[0]);
        return 2;
    }
    const size_t wanted = size_t(count);
    InitDatabaseReaders();
    std::snprintf(tripleBaseDirectory, DirectoryLength, "%s", argv[1]);
    LoadTripleBases();
    dbInEval = false;  // SetupPosition evaluates: no probes there

    Position setup{};
    AllocateStateStack(setup);
    setup.state = setup.stateStack + 1;
    std::mt19937_64 rng(2026);
    std::vector<int> tables;
    for (int t = 0; t < tripleTableCount; t++)
        if (TripleTables[t].blocks) tables.push_back(t);
    if (tables.empty()) {
        std::fprintf(stderr, "no table with blocks in %s\n", argv[1]);
        return 1;
    }
    std::vector<Sample> samples;
    samples.reserve(wanted);
    for (size_t tries = 0; samples.size() < wanted && tries < 50 * wanted; tries++) {
        const int t = tables[rng() % tables.size()];
        const TableShape &shape = TripleShapes[t];
        TablePlacement pl;
        IndexToPlacement(shape, rng() % shape.positions, pl);
        if (!SetPlacement(setup, shape, pl)) continue;
        Signature sig;
        int found;
        uint64_t index;
        if (!BuildSignature(setup, PairCandidates(setup), sig) ||
            !SignatureToTable(TripleRegistry, TripleShapes, sig, found, index) || found != t)
            continue;
        Sample sample;
        std::memcpy(sample.board, setup.board, sizeof sample.board);
        std::memcpy(sample.pieceBB, setup.pieceBB, sizeof sample.pieceBB);
        sample.occupied = setup.occupied;
        sample.whiteToMove = setup.whiteToMove;
        sample.whiteKingSquare = setup.whiteKingSquare;
        sample.blackKingSquare = setup.blackKingSquare;
        samples.push_back(sample);
    }
    std::printf("%d tables, %zu positions drawn from the %zu with blocks\n", tripleTableCount,
                samples.size(), tables.size());

    // Each probe runs on a position loaded from its sample; the loading alone is timed too and
    // taken off.
    Position &pos = setup;
    const double copyStart = CpuNs();
    volatile uint8_t sink = 0;
    for (const Sample &s : samples) {
        Load(pos, s);
        sink = sink + pos.board[s.whiteKingSquare];
    }
    const double copyNs = CpuNs() - copyStart;

    // The signature, the table and the index alone, without decoding the block.
    uint64_t indexSum = 0;
    const double locateStart = CpuNs();
    for (const Sample &s : samples) {
        Load(pos, s);
        Signature sig;
        int table;
        uint64_t index = 0;
        if (BuildSignature(pos, PairCandidates(pos), sig))
            SignatureToTable(TripleRegistry, TripleShapes, sig, table, index);
        indexSum += index;
    }
    const double locateNs = CpuNs() - locateStart;

    long found = 0;
    int sum = 0;
    const double start = CpuNs();
    for (const Sample &s : samples) {
        Load(pos, s);
        int value;
        if (TripleProbe(pos, value)) {
            found++;
            sum += value;
        }
    }
    const double ns = CpuNs() - start;
    const double n = double(samples.size());
    std::printf("%ld of %zu probes found a value (sum %d)\n", found, samples.size(), sum);
    if (found != long(samples.size()))
        std::fprintf(stderr, "%ld probes missed a value their table holds\n", long(samples.size()) - found);
    std::printf("TripleProbe: %.1f ns per probe (%.1f ns with loading the position), of which "
                "%.1f ns finding the table and index (index sum %llu)\n",
                (ns - copyNs) / n, ns / n, (locateNs - copyNs) / n, (unsigned long long)indexSum);
    return found == long(samples.size()) ? 0 : 1;
}
