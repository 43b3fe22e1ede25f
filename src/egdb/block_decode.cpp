/*
 * Undoes the compression stages of one block in reverse order, in a single call. DecodeBlock
 * checks the header and the code lengths first, because the shifts and table sizes rely on them.
 * BitReader then feeds the codes to TableBuilder, which fills the lookup tables in the caller's
 * DecodeWork. Symbols found through them become work.text, from which work.links is built and
 * followed to write dest. Simultaneous calls need separate DecodeWork objects.
 */
#include "egdb/block_decode.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Least-significant-bit-first reader. Bits past the end read as zero; the caller compares
// the position with the number of bits present.
struct BitReader {
    const uint8_t *data;
    size_t size;
    uint64_t position = 0;

    // At least 57 bits are usable after the shift, more than the 24 of the longest code.
    uint64_t Peek() const {
        const size_t byte = size_t(position >> 3);
        uint64_t word = 0;
        if (byte + 8 <= size) {
            std::memcpy(&word, data + byte, 8);
        } else {
            for (size_t i = 0; byte + i < size && i < 8; i++) word |= uint64_t(data[byte + i]) << (8 * i);
        }
        return word >> (position & 7);
    }
    bool Overrun() const { return position > uint64_t(size) * 8; }
};

// Table entries: 0 = no code; a leaf holds symbol << 8 | code length; a link to a sub-table
// holds LinkBit | sub-table number.
constexpr uint32_t LinkBit = 0x80000000u;

struct TableBuilder {
    DecodeWork &work;
    // Table 0 is the root. A code of up to 24 bits needs at most two sub-tables, so 255 codes fit
    // in the 1 + 2 * 255 tables.
    int used = 1;

    uint32_t *SubTable(uint32_t &slot) {
        if (!(slot & LinkBit)) {
            // Cleared only when claimed, since the memory may still hold the tables of an earlier
            // block.
            std::memset(work.table[used], 0, sizeof work.table[used]);
            slot = LinkBit | uint32_t(used++);
        }
        return work.table[slot & ~LinkBit];
    }
    // Fills every entry of a 256-entry table whose low bits match the code's remaining bits.
    static void Fill(uint32_t *table, uint32_t bits, int length, uint32_t leaf) {
        // Code bits 101 of length 3 fill entries 5, 13, 21 and so on, 32 in all, so one lookup
        // succeeds whatever bits follow.
        for (uint32_t i = bits; i < 256; i += 1u << length) table[i] = leaf;
    }
    // An 11-bit code selects a root slot with its low 8 bits and fills a sub-table by its last 3.
    // The leaf keeps the full length, 11, which the decoder skips in one step.
    void Add(uint32_t code, int length, uint8_t symbol) {
        const uint32_t leaf = uint32_t(symbol) << 8 | uint32_t(length);
        uint32_t *table = work.table[0];
        int rest = length;
        while (rest > 8) {
            table = SubTable(table[code & 0xFF]);
            code >>= 8;
            rest -= 8;
        }
        Fill(table, code & ((1u << rest) - 1), rest, leaf);
    }
};

}  // namespace

bool DecodeBlock(const uint8_t *data, size_t size, uint8_t *dest, uint32_t &length,
                 const char *&reason, DecodeWork &work) {
    // Stays 0 on every failure, though dest may be partly written by then.
    length = 0;
    if (size < BlockHeaderBytes) {
        reason = "block shorter than its header";
        return false;
    }
    const uint32_t primary = ReadU32(data);
    const uint32_t symbols = ReadU32(data + 4);
    const int entries = data[8];
    size_t offset = BlockHeaderBytes;
    if (size < offset + 2 * size_t(entries)) {
        reason = "block shorter than its code entries";
        return false;
    }
    const uint8_t *entry = data + offset;
    offset += 2 * size_t(entries);
    for (int i = 0; i < entries; i++) {
        const int codeLength = entry[2 * i + 1];
        if (codeLength > MaxCodeLength) {
            std::printf("huffman_annul lun %d %d\n", i, codeLength);
            std::fflush(stdout);
            reason = "code length above 24";
            return false;
        }
        if (codeLength == 0) {
            reason = "code of length 0";
            return false;
        }
    }

    // Step 1. The codes, then the lookup tables.
    BitReader bits{data + offset, size - offset};
    TableBuilder builder{work};
    std::memset(work.table[0], 0, sizeof work.table[0]);
    for (int i = 0; i < entries; i++) {
        const int codeLength = entry[2 * i + 1];
        const uint32_t code = uint32_t(bits.Peek()) & ((1u << codeLength) - 1);
        bits.position += codeLength;
        builder.Add(code, codeLength, entry[2 * i]);
    }
    bits.position = (bits.position + 7) & ~uint64_t(7);
    if (bits.Overrun()) {
        reason = "block ends inside its codes";
        return false;
    }
    // Every code takes at least one bit.
    if (symbols > (bits.size * 8 - bits.position)) {
        reason = "more symbols than the block has bits";
        return false;
    }

    // Step 2. Huffman symbols straight into the move-to-front stage.
    uint8_t list[256] = {};
    uint32_t listSize = 0, listFilled = 0;
    uint32_t textLength = 0;
    uint64_t pending = 0;
    int digit = 0;
    bool started = false;
    auto flush = [&]() -> bool {
        if (pending == 0) return true;
        // With an empty list there is no byte to repeat. textLength never exceeds BlockPositions,
        // so the subtraction cannot wrap.
        if (listFilled == 0 || pending > BlockPositions - textLength) return false;
        if (pending == 1) work.text[textLength] = list[0];
        else std::memset(work.text + textLength, list[0], size_t(pending));
        textLength += uint32_t(pending);
        return true;
    };
    for (uint32_t n = 0; n < symbols; n++) {
        const uint64_t window = bits.Peek();
        uint32_t e = work.table[0][window & 0xFF];
        if (e & LinkBit) e = work.table[e & ~LinkBit][(window >> 8) & 0xFF];
        if (e & LinkBit) e = work.table[e & ~LinkBit][(window >> 16) & 0xFF];
        if (e == 0 || (e & LinkBit)) {
            reason = "bits that match no code";
            return false;
        }
        bits.position += e & 0xFF;
        const uint8_t s = uint8_t(e >> 8);
        // The first symbol is the list size and the next ones the list itself, so 253 and 254
        // count as digits only after that.
        if (!started) {
            listSize = s;
            started = true;
        } else if (listFilled < listSize) {
            list[listFilled++] = s;
        } else if (s == MtfDigitOne || s == MtfDigitTwo) {
            if (digit > 20) {
                reason = "run longer than a block";
                return false;
            }
            // Digits carry weights 1, 2, 4 and so on, lowest first: after a list position (pending
            // 1), digits one and two give 1 + 1 + 4 = 6 copies.
            pending += uint64_t(s == MtfDigitOne ? 1 : 2) << digit++;
        } else {
            if (s >= listSize) {
                reason = "list position past the move-to-front list";
                return false;
            }
            // The pending copies are of the present front byte, so they must go out before the
            // list changes.
            if (!flush()) {
                reason = "move-to-front output over 65536 bytes";
                return false;
            }
            const uint8_t moved = list[s];
            if (s < 8) {
                // Near the front (the usual case): shift within one 64-bit word.
                uint64_t word;
                std::memcpy(&word, list, 8);
                // For s = 2 the mask is 0xFFFF00: bytes 0 and 1 move up one place and the moved
                // byte takes place 0. For s = 7 the general form would shift by 64, which is
                // undefined.
                const uint64_t shifted = s == 7 ? ~uint64_t(0xFF) : ((uint64_t(1) << (8 * (s + 1))) - 1) & ~uint64_t(0xFF);
                word = (word & ~(shifted | 0xFF)) | ((word << 8) & shifted) | moved;
                std::memcpy(list, &word, 8);
            } else {
                std::memmove(list + 1, list, s);
                list[0] = moved;
            }
            pending = 1;
            digit = 0;
        }
    }
    // The loop may run on zero bits past the end, but symbols bounds it, so one test here
    // suffices.
    if (bits.Overrun()) {
        reason = "block ends inside its symbols";
        return false;
    }
    if (listFilled < listSize) pending = 0;  // a block of the list alone decodes to nothing
    if (!flush()) {
        reason = "move-to-front output over 65536 bytes";
        return false;
    }

    // Step 3. Inverse Burrows-Wheeler transform; each link holds the next row << 8 and the
    // byte of its first column.
    if (textLength == 0) return true;
    if (primary >= textLength) {
        reason = "primary index out of range";
        return false;
    }
    uint32_t first[257] = {};
    for (uint32_t j = 0; j < textLength; j++) first[work.text[j] + 1]++;
    for (int c = 0; c < 256; c++) first[c + 1] += first[c];
    uint32_t next[256];
    std::memcpy(next, first, sizeof next);
    for (int c = 0; c < 256; c++)
        for (uint32_t r = first[c]; r < first[c + 1]; r++) work.links[r] = uint32_t(c);
    // The k-th occurrence of a byte in the text belongs to the k-th row starting with it. For text
    // nnbaaa and primary 3, the rows of a, b and n start at 0, 3 and 4, and the walk 3, 2, 5, 1,
    // 4, 0 spells banana.
    for (uint32_t j = 0; j < textLength; j++) work.links[next[work.text[j]]++] |= j << 8;

    // Step 4. Final run digits, on the fly.
    uint64_t run = 1;
    digit = 0;
    uint32_t out = 0;
    uint32_t q = primary;
    for (uint32_t i = 0; i < textLength; i++) {
        const uint32_t link = work.links[q];
        const uint8_t y = uint8_t(link);
        q = link >> 8;
        if (y == FinalDigitOne || y == FinalDigitTwo) {
            if (digit > 20) {
                reason = "run longer than a block";
                return false;
            }
            // Here the digits come before the byte they repeat: digit one, digit two, then 7 gives
            // 1 + 1 + 4 = 6 bytes of 7. Digits with no byte after them write nothing.
            run += uint64_t(y == FinalDigitOne ? 1 : 2) << digit++;
            continue;
        }
        if (run > BlockPositions - out) {
            reason = "decoded block over 65536 bytes";
            return false;
        }
        if (run == 1) dest[out] = y;
        else std::memset(dest + out, y, size_t(run));
        out += uint32_t(run);
        run = 1;
        digit = 0;
    }
    length = out;
    return true;
}
