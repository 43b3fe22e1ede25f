#include "total_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "egdb/total.h"
#include "work_pool.h"

bool PlacementSignature(const uint8_t code[MaxUnits], const TablePlacement &pl, Signature &sig) {
    std::memset(&sig, 0, sizeof sig);
    sig.whiteToMove = true;
    sig.whiteKing = pl.kingToMove;
    sig.blackKing = pl.otherKing;
    Bitboard used = Bit(pl.kingToMove) | Bit(pl.otherKing);
    if (pl.kingToMove == pl.otherKing) return false;
    int order[MaxUnits], n = 0;
    for (int i = 0; i < MaxUnits; i++) {
        if (code[i] == CodeEmpty) continue;
        Bitboard squares = Bit(pl.square[i]);
        if (code[i] == CodePair) squares |= Bit(pl.square[i] + 8);
        if (used & squares) return false;
        used |= squares;
        order[n++] = i;
        if (code[i] == CodePair || (code[i] & 7) == CodePawn) sig.pawns = true;
    }
    std::sort(order, order + n, [&](int a, int b) { return pl.square[a] < pl.square[b]; });
    for (int j = 0; j < n; j++) {
        sig.code[j] = code[order[j]];
        sig.square[j] = uint8_t(pl.square[order[j]]);
    }
    sig.count = n;
    return true;
}

bool WriteTotalTable(const std::string &directory, const char *shortName,
                     const std::function<uint8_t(const Signature &)> &valueOf, int threads,
                     TotalWriteStats &stats, std::string &message) {
    TotalTable table;
    std::memset(&table, 0, sizeof table);
    if (!TotalShapeFromName(shortName, table)) {
        message = std::string("no TotalBase table is named ") + shortName;
        return false;
    }
    std::vector<uint8_t> values(table.positions);
    ParallelFor(table.positions, threads, [&](uint64_t begin, uint64_t end) {
        for (uint64_t x = begin; x < end; x++) {
            TablePlacement placement;
            IndexToPlacement(table, x, placement);
            Signature sig;
            values[x] = PlacementSignature(table.code, placement, sig) ? valueOf(sig) : 0;
        }
    });
    // Indices that are no position are never probed: they continue the run before them.
    for (uint64_t x = 1; x < table.positions; x++)
        if (!values[x]) values[x] = values[x - 1];
    char display[16];
    TotalDisplayName(shortName, display);
    return WriteTotalBase(directory, display, values.data(), values.size(), BlockLayout::Automatic, threads,
                          stats, message);
}
