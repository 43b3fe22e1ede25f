// Decoder of the compressed TotalBase blocks: Huffman codes, move-to-front with run digits,
// inverse Burrows-Wheeler transform and final run digits, giving up to 65536 value bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t BlockPositions = 65536;
constexpr int MaxCodeLength = 24;
// Run digits of the move-to-front stage and of the final stage.
constexpr uint8_t MtfDigitOne = 253, MtfDigitTwo = 254;
constexpr uint8_t FinalDigitOne = 251, FinalDigitTwo = 252;
// Bytes of a block header before the code entries: primary index, symbol count, entry count
// and two unused bytes.
constexpr size_t BlockHeaderBytes = 11;

// File layout shared by the writer and the reader: the index file's magic bytes, the
// positions-per-entry field that selects super-blocks, the 8-byte sub-block entries that
// begin a super-block, and the reader's buffer for one block or super-block.
constexpr uint8_t TotalIndexMagic[4] = {0xCA, 0x7F, 0x0B, 0xAA};
constexpr uint32_t SuperBlockPositions = 1048576;
constexpr int SubBlocks = 16;
constexpr size_t SuperBlockHeaderBytes = 8 * SubBlocks;
constexpr size_t CompressedBufferSize = (1 << 20) + 128;

// Working memory of one decoder: the Huffman lookup tables (a root table of 8 bits and
// sub-tables for the longer codes), the move-to-front output and the inverse transform.
struct DecodeWork {
    uint32_t table[1 + 2 * 255][256];
    uint8_t text[BlockPositions];
    uint32_t links[BlockPositions];
};

// Decodes one compressed block of size bytes into dest (room for 65536 bytes). On success
// length is the number of value bytes; on failure reason names what was wrong with the data.
// Nothing is read outside data[0, size) and nothing is written past dest[65535].
bool DecodeBlock(const uint8_t *data, size_t size, uint8_t *dest, uint32_t &length,
                 const char *&reason, DecodeWork &work);
