// Run-length encoder of win/draw/loss sequences into TripleBase files (layout in
// egdb/triple_layout.h).
#pragma once

#include <cstdint>
#include <vector>

// The bytes of a file; singleValue when one value fits every position (the 16-byte form).
struct TripleFile {
    std::vector<uint8_t> bytes;
    bool singleValue;
};
// Encodes a table of allowed states, one per position: a mask of 1 win, 2 draw, 4 loss; more
// than one bit where the readers never need the stored value.
TripleFile EncodeTriple(const std::vector<uint8_t> &allowed, int blockSize);
