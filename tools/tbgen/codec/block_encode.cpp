/*
 * Compresses one block of value bytes by passing it through a chain of byte-string transforms and
 * then a Huffman coder. EncodeBlock drives the chain: FinalRuns shortens runs, ForwardTransform
 * groups equal symbols, MoveToFront turns the result into small numbers and digits, and
 * HuffmanLengths gives the code lengths from which the canonical codes are built. Each stage
 * returns a new vector; besides the bytes, only the row number from ForwardTransform has to reach
 * the output for the decoder.
 */
#include "block_encode.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstdlib>
#include <queue>

#include "egdb/block_decode.h"

namespace {

// Bijective base-2 digits of n, lowest first: digit one counts 1 << k, digit two 2 << k.
void PushDigits(std::vector<uint8_t> &out, uint64_t n, uint8_t one, uint8_t two) {
    // For n = 5 this pushes digit one (n becomes 2), then digit two (n becomes 0): 1 * 1 + 2 * 2 =
    // 5. Zero pushes nothing, so a run of length one costs no digit.
    while (n) {
        if (n & 1) {
            out.push_back(one);
            n = (n - 1) / 2;
        } else {
            out.push_back(two);
            n = (n - 2) / 2;
        }
    }
}

// Runs of equal values become the digits of (length - 1) followed by the value.
std::vector<uint8_t> FinalRuns(const uint8_t *values, uint32_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count;) {
        uint32_t j = i + 1;
        while (j < count && values[j] == values[i]) j++;
        // The digits come before the value they repeat: three equal bytes v give digit two, then
        // v.
        PushDigits(out, j - i - 1, FinalDigitOne, FinalDigitTwo);
        out.push_back(values[i]);
        i = j;
    }
    return out;
}

// Last column of the sorted rotations and the row of the unrotated text. The rotations are
// sorted as the suffixes of the doubled text that start in its first half.
std::vector<uint8_t> ForwardTransform(const std::vector<uint8_t> &text, uint32_t &primary) {
    const size_t n = text.size();
    primary = 0;
    if (n < 2) return text;
    // A suffix starting in the first half is longer than n, so its first n bytes are a whole
    // rotation and sorting suffixes sorts rotations. For "ba" the doubled text is "baba"; the
    // suffixes kept start at 1 and 0, which gives the last column "ba" and primary 1.
    std::vector<uint8_t> doubled(2 * n);
    std::copy(text.begin(), text.end(), doubled.begin());
    std::copy(text.begin(), text.end(), doubled.begin() + n);
    std::vector<saidx_t> suffixes(2 * n);
    if (divsufsort(doubled.data(), suffixes.data(), saidx_t(2 * n)) != 0) std::abort();
    std::vector<uint8_t> last;
    last.reserve(n);
    for (size_t i = 0; i < 2 * n; i++) {
        const size_t start = size_t(suffixes[i]);
        if (start >= n) continue;
        if (start == 0) primary = uint32_t(last.size());
        // The last byte of a rotation is the one before its start; adding n - 1 wraps start 0
        // round to the end of the text.
        last.push_back(text[(start + n - 1) % n]);
    }
    return last;
}

// The list size, the initial list (symbols in order of first appearance), then the runs: the
// first as digits of its length, each later one as its list position and the digits of
// (length - 1).
std::vector<uint8_t> MoveToFront(const std::vector<uint8_t> &text) {
    std::vector<uint8_t> list;
    bool seen[256] = {};
    for (uint8_t c : text)
        if (!seen[c]) {
            seen[c] = true;
            list.push_back(c);
        }
    std::vector<uint8_t> out;
    out.reserve(text.size() + list.size() + 1);
    out.push_back(uint8_t(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    for (size_t i = 0; i < text.size();) {
        size_t j = i + 1;
        while (j < text.size() && text[j] == text[i]) j++;
        if (i == 0) {
            // The list begins with the text's first symbol, so the first run needs no position and
            // its full length is written. The text "aaba" becomes 2, a, b, digit two, 1, 1.
            PushDigits(out, j - i, MtfDigitOne, MtfDigitTwo);
        } else {
            // The symbol of the run before is at the front and differs from this one, so the
            // position is at least 1.
            const size_t position = size_t(std::find(list.begin(), list.end(), text[i]) - list.begin());
            out.push_back(uint8_t(position));
            list.erase(list.begin() + long(position));
            list.insert(list.begin(), text[i]);
            PushDigits(out, j - i - 1, MtfDigitOne, MtfDigitTwo);
        }
        i = j;
    }
    return out;
}

// Packs codes into bytes from the lowest bit up. Fewer than 8 bits wait in word between calls, so
// a code of 24 bits brings it to 31 at most. Align must follow the last Put, or the waiting bits
// are lost.
struct BitWriter {
    std::vector<uint8_t> &out;
    uint64_t word = 0;
    int count = 0;
    void Put(uint32_t bits, int length) {
        word |= uint64_t(bits) << count;
        count += length;
        while (count >= 8) {
            out.push_back(uint8_t(word));
            word >>= 8;
            count -= 8;
        }
    }
    void Align() {
        if (count > 0) out.push_back(uint8_t(word));
        word = 0;
        count = 0;
    }
};

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Builds a Huffman tree with a priority queue, reads each symbol's length as its depth, and starts
// again with flatter weights while the deepest leaf exceeds maxLength. Halving rounds up, so a
// used symbol keeps a weight of at least 1. Weights that have all come down to 1 give a depth of
// at most 8, so the loop ends for any maxLength from 8 up.
void HuffmanLengths(const uint64_t frequency[256], int maxLength, uint8_t length[256]) {
    std::vector<uint64_t> weight(frequency, frequency + 256);
    for (;;) {
        std::fill(length, length + 256, 0);
        struct Node {
            uint64_t weight;
            int index;
            bool operator>(const Node &o) const {
                // Equal weights are ordered by node number, so the same frequencies always give
                // the same lengths.
                return weight != o.weight ? weight > o.weight : index > o.index;
            }
        };
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
        // Symbols are nodes 0 to 255 and joined nodes start at 256; 256 leaves need at most 255
        // joins, so 512 entries are enough. The root keeps parent -1, which ends the walk that
        // measures the depth.
        std::vector<int> parent(512, -1);
        int used = 0;
        for (int s = 0; s < 256; s++)
            if (weight[s]) {
                queue.push({weight[s], s});
                used++;
            }
        if (used == 0) return;
        // A lone symbol would be the root with depth 0, a code of no bits, so it gets one bit.
        if (used == 1) {
            length[queue.top().index] = 1;
            return;
        }
        int nextNode = 256;
        while (queue.size() > 1) {
            const Node a = queue.top();
            queue.pop();
            const Node b = queue.top();
            queue.pop();
            parent[a.index] = parent[b.index] = nextNode;
            queue.push({a.weight + b.weight, nextNode++});
        }
        int longest = 0;
        for (int s = 0; s < 256; s++) {
            if (!weight[s]) continue;
            int depth = 0;
            for (int node = s; parent[node] >= 0; node = parent[node]) depth++;
            length[s] = uint8_t(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= maxLength) return;
        // Too deep: flatten the frequencies and build again.
        for (int s = 0; s < 256; s++)
            if (weight[s]) weight[s] = (weight[s] + 1) / 2;
    }
}

void EncodeBlock(const uint8_t *values, uint32_t count, std::vector<uint8_t> &out) {
    uint32_t primary = 0;
    const std::vector<uint8_t> symbols = MoveToFront(ForwardTransform(FinalRuns(values, count), primary));

    // MoveToFront writes at least the list size, so even an empty block has one symbol to code.
    uint64_t frequency[256] = {};
    for (uint8_t s : symbols) frequency[s]++;
    uint8_t length[256];
    HuffmanLengths(frequency, MaxCodeLength, length);

    // Canonical codes, stored with the first bit read as bit 0.
    std::vector<int> order;
    for (int s = 0; s < 256; s++)
        if (length[s]) order.push_back(s);
    // Canonical codes are handed out by length, then by symbol; the header lists the symbols in
    // this same order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return length[a] != length[b] ? length[a] < length[b] : a < b;
    });
    uint32_t code[256] = {};
    uint32_t next = 0;
    int previous = order.empty() ? 0 : length[order[0]];
    for (int s : order) {
        // Going to a longer length appends zero bits to the next free code: lengths 1, 2, 2 give
        // 0, 10, 11.
        next <<= (length[s] - previous);
        previous = length[s];
        uint32_t reversed = 0;
        // BitWriter emits the lowest bit first, so the code is mirrored to let its leading bit
        // come out first: 10 is stored as 01.
        for (int b = 0; b < length[s]; b++) reversed |= ((next >> b) & 1) << (length[s] - 1 - b);
        code[s] = reversed;
        next++;
    }

    PutU32(out, primary);
    PutU32(out, uint32_t(symbols.size()));
    out.push_back(uint8_t(order.size()));
    out.push_back(0);
    out.push_back(0);
    for (int s : order) {
        out.push_back(uint8_t(s));
        out.push_back(length[s]);
    }
    BitWriter bits{out};
    // The codes themselves are written once in header order and padded to a whole byte; the coded
    // symbols start on the next byte.
    for (int s : order) bits.Put(code[s], length[s]);
    bits.Align();
    for (uint8_t s : symbols) bits.Put(code[s], length[s]);
    bits.Align();
}
