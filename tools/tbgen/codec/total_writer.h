// Writer of TotalBase files: "COMP." + name holds the compressed blocks, "iCOMP." + name the
// offset of each block (or super-block of 16 blocks). The generator gives a table's value
// bytes in position-index order, a batch of blocks at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "atomic_write.h"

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

// The pieces of the writer for value bytes that are encoded elsewhere (by the processes that
// hold them) and come to the writer as encoded blocks in order.
inline uint64_t TotalBlocks(uint64_t count) { return (count + 65535) / 65536; }
// Appends block b's encoding of its n value bytes to out, decoded again and compared; false with
// a message on a mismatch.
bool EncodeCheckedBlock(const uint8_t *values, uint32_t n, uint64_t b, std::vector<uint8_t> &out,
                        std::string &message);
// False with a message when a value of positions [first, first + n) is above 250.
bool CheckTotalValues(const std::string &displayName, const uint8_t *values, uint64_t first,
                      uint64_t n, std::string &message);
// Whether the table's data file is first tried in super-blocks.
bool TotalSuperBlocks(uint64_t count, BlockLayout layout);
// After a super-block did not fit: true when the layout lets the data go in single blocks, else
// false with the message.
bool TooLargeFallsBack(const std::string &displayName, BlockLayout layout, std::string &message);

enum class TotalOutcome { Written, Failed, TooLarge };

// The data file of a table being written, from its encoded blocks in order, and at the end its
// index file; Commit renames both into place, the data file first.
struct TotalDataFile {
    std::string displayName, dataPath, indexPath;
    uint64_t count = 0;
    bool super = false;
    AtomicFile data;
    uint64_t position = 0, added = 0;
    std::vector<uint64_t> offsets;
    std::vector<std::vector<uint8_t>> waiting; // the blocks of the super-block not yet written

    bool Open(const std::string &directory, const std::string &displayName, uint64_t count,
              bool super, std::string &message);
    // Takes the block's bytes (block is left empty). TooLarge when a super-block would not fit
    // the reader's buffer.
    TotalOutcome Add(std::vector<uint8_t> &block, std::string &message);
    TotalOutcome Finish(std::string &message);
    bool Commit(TotalWriteStats &stats, std::string &message);

  private:
    TotalOutcome FlushSuperBlock(std::string &message);
};

// The same from value bytes in memory.
inline bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                           const uint8_t *values, uint64_t count, BlockLayout layout, int threads,
                           TotalWriteStats &stats, std::string &message) {
    const TotalValueSource source = [values](uint64_t first, uint64_t n, uint8_t *out) {
        std::copy(values + first, values + first + n, out);
    };
    return WriteTotalBase(directory, displayName, source, count, layout, threads, stats, message);
}
