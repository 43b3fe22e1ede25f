// Writer of TotalBase files: "COMP." + name holds the compressed blocks, "iCOMP." + name the
// offset of each block (or super-block of 16 blocks). The generator gives a table's value
// bytes in position-index order, a batch of blocks at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

// Value bytes: 0 no value, 1 the side to move wins, 2 draw, 3 + n mated in n moves.
constexpr uint8_t TotalNoValue = 0, TotalWin = 1, TotalDraw = 2, TotalMatedNow = 3;
constexpr uint8_t TotalLargestValue = 250;

enum class BlockLayout {
    Automatic,  // super-blocks for large tables, single blocks otherwise
    Single,     // one offset entry per block of 65536 positions
    Super,      // one offset entry per 16 blocks
};

struct TotalWriteStats {
    uint64_t positions = 0;
    uint64_t dataBytes = 0;   // size of the data file
    uint64_t indexBytes = 0;  // size of the index file
    bool superBlocks = false;
    double bitsPerPosition = 0;
};

// Fills out[0, count) with the value bytes of positions [first, first + count). The writer asks
// for consecutive batches in increasing order, starting at 0, and starts at 0 again when it
// writes the data file a second time (single blocks after a super-block did not fit).
using TotalValueSource = std::function<void(uint64_t first, uint64_t count, uint8_t *out)>;

// Writes both files of the table of count positions into directory (display name as "KQKR"),
// each through an AtomicFile; each block is decoded again and compared before they are renamed
// into place, the data file first. Values are read and encoded batchBlocks blocks at a time
// (0: eight blocks a thread), never held whole. False with a message when a value is above
// 250, a super-block would not fit the reader's buffer (only with BlockLayout::Super;
// Automatic falls back to single blocks), or a file cannot be written; nothing is left behind
// then.
bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                    const TotalValueSource &source, uint64_t count, BlockLayout layout, int threads,
                    TotalWriteStats &stats, std::string &message, uint64_t batchBlocks = 0);

// The same from value bytes in memory.
inline bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                           const uint8_t *values, uint64_t count, BlockLayout layout, int threads,
                           TotalWriteStats &stats, std::string &message) {
    const TotalValueSource source = [values](uint64_t first, uint64_t n, uint8_t *out) {
        std::copy(values + first, values + first + n, out);
    };
    return WriteTotalBase(directory, displayName, source, count, layout, threads, stats, message);
}
