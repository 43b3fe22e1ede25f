// Encoder of TotalBase blocks, the mirror of the engine's decoder: final run digits, forward
// Burrows-Wheeler transform, move-to-front with run digits and a Huffman code of at most 24
// bits per symbol.
#pragma once

#include <cstdint>
#include <vector>

// Code lengths for the symbol frequencies (0 for unused symbols), none above maxLength. A
// single used symbol gets length 1.
void HuffmanLengths(const uint64_t frequency[256], int maxLength, uint8_t length[256]);

// Appends the compressed form of count value bytes (count <= 65536, every byte <= 250) to out.
void EncodeBlock(const uint8_t *values, uint32_t count, std::vector<uint8_t> &out);
