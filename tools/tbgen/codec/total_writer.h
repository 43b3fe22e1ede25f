// Writer of TotalBase files: "COMP." + name holds the compressed blocks, "iCOMP." + name the
// offset of each block (or super-block of 16 blocks). The generator calls it with a table's
// value bytes in position-index order.
#pragma once

#include <cstdint>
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

// Writes both files of the table into directory (display name as "KQKR"), each through an
// AtomicFile; each block is decoded again and compared before they are renamed into place,
// the data file first. False with a message when a value is above 250, a super-block would not fit the
// reader's buffer (only with BlockLayout::Super; Automatic falls back to single blocks), or a
// file cannot be written; nothing is left behind then.
bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                    const uint8_t *values, uint64_t count, BlockLayout layout, int threads,
                    TotalWriteStats &stats, std::string &message);
