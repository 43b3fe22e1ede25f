/*
 * Turns a generator's value function into the byte stream that WriteTotalBase stores.
 * WriteTotalTable looks up the table's shape by its short name and hands the writer a source
 * callback; for each index the callback builds the placement, lets PlacementSignature reject or
 * normalise it, and asks valueOf for the byte. The callback keeps one carry byte between batches,
 * so batches must be requested in order from position 0.
 */
#include "total_table.h"

#include <algorithm>
#include <cstring>

#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "work_pool.h"

bool PlacementSignature(const uint8_t code[MaxUnits], const TablePlacement &pl, Signature &sig) {
    std::memset(&sig, 0, sizeof sig);
    sig.whiteToMove = true;
    sig.whiteKing = pl.kingToMove;
    sig.blackKing = pl.otherKing;
    // Collects every occupied square, kings included, so that one mask test finds any overlap.
    Bitboard used = Bit(pl.kingToMove) | Bit(pl.otherKing);
    if (pl.kingToMove == pl.otherKing) return false;
    int order[MaxUnits], n = 0;
    for (int i = 0; i < MaxUnits; i++) {
        if (code[i] == CodeEmpty) continue;
        Bitboard squares = Bit(pl.square[i]);
        // A pair takes two squares, the stored one and the one 8 higher, and both must be free.
        if (code[i] == CodePair) squares |= Bit(pl.square[i] + 8);
        if (used & squares) return false;
        used |= squares;
        order[n++] = i;
        if (code[i] == CodePair || (code[i] & 7) == CodePawn) sig.pawns = true;
    }
    // Sorts slot numbers, not the slots, so each code stays with its square.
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
                     TotalWriteStats &stats, std::string &message, uint64_t batchBlocks) {
    TotalTable table;
    std::memset(&table, 0, sizeof table);
    if (!TotalShapeFromName(shortName, table)) {
        message = std::string("no TotalBase table is named ") + shortName;
        return false;
    }
    // Indices that are no position are never probed: they continue the run before them. Each
    // block continues its runs inside itself in parallel; then, in order, a block's leading
    // run of them takes the last value before the block, which the batch before hands on.
    uint8_t carry = 0;
    const TotalValueSource source = [&](uint64_t first, uint64_t count, uint8_t *out) {
        // The writer may start over from position 0 with another layout; the carry of the
        // abandoned pass must not leak into the new one.
        if (first == 0) carry = 0;
        ParallelFor(
            count, threads,
            [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; i++) {
                    TablePlacement placement;
                    IndexToPlacement(table, first + i, placement);
                    Signature sig;
                    out[i] = PlacementSignature(table.code, placement, sig) ? valueOf(sig) : 0;
                    if (!out[i] && i > begin) out[i] = out[i - 1];
                }
            },
            BlockPositions);
        for (uint64_t begin = 0; begin < count; begin += BlockPositions) {
            const uint64_t end = std::min<uint64_t>(count, begin + BlockPositions);
            for (uint64_t i = begin; i < end && !out[i]; i++)
                out[i] = carry;
            // With carry 5, the bytes 0 0 7 0 become 0 0 7 7 in the parallel pass and 5 5 7 7
            // here. A block of zeros takes the carry throughout and so passes it on unchanged.
            // Zeros at the very start of the table stay 0.
            carry = out[end - 1];
        }
    };
    char display[16];
    TotalDisplayName(shortName, display);
    return WriteTotalBase(directory, display, source, table.positions, BlockLayout::Automatic,
                          threads, stats, message, batchBlocks);
}
