// The layout of a TripleBase file, shared by the reader and the generator's encoder. All
// numbers are little-endian.
//
//   bytes 0-2   value (1 win, 2 draw, 3 loss) of decoding states 1, 2 and 3; byte 1 = 0 marks
//               a single-value table answered by byte 0, and nothing else is read
//   bytes 4-7   size of the block data in bytes (a multiple of the block size)
//   bytes 8-11  number of positions (the index range)
//   bytes 12-13 block size in bytes
//   then        the block start table, one entry per block: (first index << 2) | start state
//   then        the blocks, each a sequence of run groups, padded with zero bytes
//
// A run group: the first byte holds the run length's low five bits, bit 5 for a single
// position of the other state, bit 6 to select that other state (the lower one for 0) and
// bit 7 when a continuation byte follows; each continuation byte adds seven more bits, with
// bit 7 again telling that another follows.
#pragma once

#include <cstdint>

constexpr int TripleHeaderBytes = 16;
constexpr int TripleDataBytesAt = 4;
constexpr int TriplePositionsAt = 8;
constexpr int TripleBlockSizeAt = 12;

// The start table packs a position index with two state bits into 32 bits.
constexpr uint64_t TripleMaxPositions = uint64_t(1) << 30;
constexpr uint32_t TripleStartEntry(uint64_t firstIndex, int state) {
    return uint32_t(firstIndex << 2 | uint64_t(state));
}

constexpr int TripleRunLowBits = 5;
constexpr uint8_t TripleRunLowMask = 0x1F;
constexpr uint8_t TripleSingleBit = 0x20;
constexpr uint8_t TripleSelectBit = 0x40;
constexpr uint8_t TripleMoreBit = 0x80;
constexpr int TripleMoreBits = 7;
constexpr uint8_t TripleMoreMask = 0x7F;

// The block size the generator writes: small blocks keep a probe short, since it decodes half
// a block on average.
constexpr int TripleGeneratorBlockSize = 64;
