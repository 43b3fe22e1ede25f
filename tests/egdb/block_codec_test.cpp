// The block codec: round trips through encoder and decoder, hand-made blocks for each decoding
// stage, and damaged blocks that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_encode.h"
#include "egdb/block_decode.h"

namespace {

struct Decoded {
    bool ok;
    std::vector<uint8_t> bytes;
    std::string reason;
};

Decoded Decode(const std::vector<uint8_t> &block) {
    // One work area serves every call, so each decode starts with whatever the previous block,
    // even a failed one, left in it.
    static std::unique_ptr<DecodeWork> work(new DecodeWork);
    std::vector<uint8_t> dest(BlockPositions);
    uint32_t length = 0;
    const char *reason = "";
    const bool ok = DecodeBlock(block.data(), block.size(), dest.data(), length, reason, *work);
    // The buffer holds a full block and is cut to the reported length. A length above
    // BlockPositions would make it grow, which the size check on flipped blocks would show.
    dest.resize(length);
    return {ok, dest, ok ? "" : reason};
}

// A block whose Huffman stage gives the symbols as they stand: every symbol gets an 8-bit code
// equal to its own value, so the coded stream is the symbol bytes themselves.
std::vector<uint8_t> BlockFromSymbols(uint32_t primary, const std::vector<uint8_t> &symbols,
                                      int codeLength = 8) {
    std::vector<uint8_t> distinct = symbols;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<uint8_t> b;
    // The layout is the primary index and the symbol count, four bytes each with the low byte
    // first, the number of distinct symbols, two zero bytes, a symbol and length pair for each
    // distinct symbol, their codes, then the stream. Symbols {2, 5, 6} give 11 + 6 + 3 + 3 = 23
    // bytes.
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(primary >> (8 * i)));
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(symbols.size() >> (8 * i)));
    b.push_back(uint8_t(distinct.size()));
    b.push_back(0);
    b.push_back(0);
    for (uint8_t s : distinct) {
        b.push_back(s);
        b.push_back(uint8_t(codeLength));
    }
    b.insert(b.end(), distinct.begin(), distinct.end());
    b.insert(b.end(), symbols.begin(), symbols.end());
    return b;
}

// Plain move-to-front of a text without run digits: every byte is a list position (position 0
// repeats the front symbol).
std::vector<uint8_t> PlainMoveToFront(const std::vector<uint8_t> &text) {
    std::vector<uint8_t> list;
    for (uint8_t c : text)
        if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
    // The list goes out in order of first appearance, before the loop below starts to reorder it.
    // The text 65, 65, 66 becomes 2, 65, 66, 0, 0, 1.
    std::vector<uint8_t> symbols{uint8_t(list.size())};
    for (uint8_t c : list) symbols.push_back(c);
    for (uint8_t c : text) {
        const auto it = std::find(list.begin(), list.end(), c);
        symbols.push_back(uint8_t(it - list.begin()));
        list.erase(it);
        list.insert(list.begin(), c);
    }
    return symbols;
}

// Burrows-Wheeler transform by sorting all rotations: the last column and the row of the text.
std::vector<uint8_t> NaiveTransform(const std::vector<uint8_t> &text, uint32_t &primary) {
    const size_t n = text.size();
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i = 0; i < n; i++) {
        std::vector<uint8_t> r(text.begin() + long(i), text.end());
        r.insert(r.end(), text.begin(), text.begin() + long(i));
        rows.push_back(r);
    }
    const std::vector<uint8_t> original = rows.empty() ? std::vector<uint8_t>() : rows[0];
    std::sort(rows.begin(), rows.end());
    std::vector<uint8_t> last;
    for (size_t i = 0; i < n; i++) {
        // Equal rotations of a repeating text all match and the last one wins; any of them stands
        // for the same text. For 251, 65 the sorted rows are 65 251 and 251 65, so the last column
        // is 251, 65 and primary is 1.
        if (rows[i] == original) primary = uint32_t(i);
        last.push_back(rows[i].back());
    }
    return last;
}

std::vector<uint8_t> BlockFromText(const std::vector<uint8_t> &text) {
    // NaiveTransform does not set primary for an empty text, so it needs a value here.
    uint32_t primary = 0;
    const std::vector<uint8_t> last = NaiveTransform(text, primary);
    return BlockFromSymbols(primary, PlainMoveToFront(last));
}

std::vector<uint8_t> Encode(const std::vector<uint8_t> &values) {
    std::vector<uint8_t> out;
    EncodeBlock(values.data(), uint32_t(values.size()), out);
    return out;
}

std::vector<uint8_t> RandomRuns(std::mt19937 &rng, size_t n, int maxRun, int values) {
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint8_t value = uint8_t(rng() % unsigned(values));
        const size_t run = 1 + rng() % unsigned(maxRun);
        for (size_t i = 0; i < run && v.size() < n; i++) v.push_back(value);
    }
    return v;
}

TEST(BlockCodec, RoundTripsOnVariedData) {
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    cases.push_back({"all equal", std::vector<uint8_t>(BlockPositions, 2)});
    cases.push_back({"all zero", std::vector<uint8_t>(BlockPositions, 0)});
    cases.push_back({"one byte", {7}});
    cases.push_back({"two bytes", {250, 1}});
    cases.push_back({"empty", {}});
    std::vector<uint8_t> random(BlockPositions);
    // Values stay at 250 or below, because 251 and 252 act as run digits in the last decoding
    // stage.
    for (uint8_t &b : random) b = uint8_t(rng() % 251);
    cases.push_back({"random", random});
    cases.push_back({"short runs", RandomRuns(rng, BlockPositions, 4, 6)});
    cases.push_back({"long runs", RandomRuns(rng, BlockPositions, 3000, 60)});
    cases.push_back({"last block of a table", RandomRuns(rng, 12345, 40, 30)});
    std::vector<uint8_t> periodic(BlockPositions);
    for (size_t i = 0; i < periodic.size(); i++) periodic[i] = uint8_t(1 + i % 3);
    cases.push_back({"periodic", periodic});
    std::vector<uint8_t> every(BlockPositions);
    for (size_t i = 0; i < every.size(); i++) every[i] = uint8_t((i / 7) % 251);
    cases.push_back({"every value", every});
    for (const auto &c : cases) {
        const Decoded d = Decode(Encode(c.second));
        EXPECT_TRUE(d.ok) << c.first << ": " << d.reason;
        EXPECT_TRUE(d.bytes == c.second) << c.first;
    }
}

TEST(BlockCodec, RunsCompressWell) {
    std::mt19937 rng(5);
    EXPECT_LT(Encode(std::vector<uint8_t>(BlockPositions, 1)).size(), 40u);
    EXPECT_LT(Encode(RandomRuns(rng, BlockPositions, 3000, 4)).size(), 400u);
}

TEST(BlockCodec, StagesOfHandMadeBlocks) {
    // Two digits before the first list position: 1 + 4 copies of the initial front symbol, then
    // the symbol at position 1; the transform of that text repeats its first row.
    Decoded d = Decode(BlockFromSymbols(0, {2, 65, 66, 253, 254, 1}));
    ASSERT_TRUE(d.ok) << d.reason;
    // The digits and the position give 65 five times, then 66. That column is already sorted, so
    // each row leads back to itself, and starting from row 0 yields 65 six times without ever
    // reaching 66.
    EXPECT_EQ(d.bytes, std::vector<uint8_t>(6, 65));

    // The list size and the list alone decode to an empty block.
    d = Decode(BlockFromSymbols(0, {2, 5, 6}));
    ASSERT_TRUE(d.ok) << d.reason;
    EXPECT_TRUE(d.bytes.empty());

    // Final run digits: 251, 65 gives two bytes 65; 252, 251, 65 gives five.
    d = Decode(BlockFromText({251, 65}));
    ASSERT_TRUE(d.ok) << d.reason;
    EXPECT_EQ(d.bytes, std::vector<uint8_t>(2, 65));
    d = Decode(BlockFromText({252, 251, 65}));
    ASSERT_TRUE(d.ok) << d.reason;
    // The first digit weighs least: 252 counts 2 and the 251 after it 1 * 2, so 4 copies join the
    // byte itself. Read in the other order the total would be 1 + 4 + 1 = 6.
    EXPECT_EQ(d.bytes, std::vector<uint8_t>(5, 65));

    // Plain list positions (no digits) through the naive transform give the text back.
    const std::vector<uint8_t> text{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    d = Decode(BlockFromText(text));
    ASSERT_TRUE(d.ok) << d.reason;
    EXPECT_EQ(d.bytes, text);
}

TEST(BlockCodec, DamagedBlocksFail) {
    struct Case {
        const char *what;
        std::vector<uint8_t> block;
    };
    std::vector<uint8_t> longCode = BlockFromSymbols(0, {1, 65, 253});
    // The pairs start right after the header, so this is the length byte of the first symbol,
    // raised from 8 to one above the limit.
    longCode[BlockHeaderBytes + 1] = 25;
    std::vector<uint8_t> hugeRun{1, 65};
    // Each further 254 counts twice the one before, so seventeen ask for 2 + 4 + ... + 131072 =
    // 262142 copies.
    for (int i = 0; i < 17; i++) hugeRun.push_back(254);
    std::vector<uint8_t> finalOverflow(17, 252);
    finalOverflow.push_back(65);
    // The primary index case reuses symbols that decode to six bytes with index 0; their rows are
    // 0 to 5, so 6 is the first index outside.
    const std::vector<Case> cases = {
        {"code length above 24", longCode},
        {"list position past the list", BlockFromSymbols(0, {1, 7, 253, 5})},
        {"primary index out of range", BlockFromSymbols(6, {2, 65, 66, 253, 254, 1})},
        {"move-to-front run over a block", BlockFromSymbols(0, hugeRun)},
        {"final runs over a block", BlockFromText(finalOverflow)},
        {"digits without a list", BlockFromSymbols(0, {0, 253})},
        {"header only", std::vector<uint8_t>(5, 0)},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        const Decoded d = Decode(c.block);
        // The capture must end before the next pass starts one, as gtest allows a single stdout
        // capture at a time.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(d.ok) << c.what;
        if (c.block == longCode) {
            EXPECT_EQ(out, "huffman_annul lun 0 25\n");
        }
    }
}

TEST(BlockCodec, TruncatedAndFlippedBlocksNeverReadOutside) {
    std::mt19937 rng(3);
    const std::vector<uint8_t> values = RandomRuns(rng, BlockPositions, 200, 20);
    const std::vector<uint8_t> block = Encode(values);
    // The step widens with the cut: 0 to 8 one by one, then 10, 12 and so on. The full size is
    // never tried, since the whole block is valid.
    for (size_t cut = 0; cut < block.size(); cut += 1 + cut / 8) {
        const std::vector<uint8_t> part(block.begin(), block.begin() + long(cut));
        EXPECT_FALSE(Decode(part).ok) << cut;
    }
    testing::internal::CaptureStdout();
    for (int trial = 0; trial < 300; trial++) {
        std::vector<uint8_t> damaged = block;
        const int flips = 1 + int(rng() % 4);
        // The xor value is 1 to 255, so each flip changes its byte, though two flips on one byte
        // can cancel. The result may still decode, so a success is checked only for its length.
        for (int f = 0; f < flips; f++) damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
        const Decoded d = Decode(damaged);
        if (d.ok) {
            EXPECT_LE(d.bytes.size(), size_t(BlockPositions));
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(BlockCodec, HuffmanLengthsStayWithinTheLimit) {
    // Fibonacci frequencies make an unlimited code 39 bits deep.
    uint64_t frequency[256] = {};
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 40; s++) {
        frequency[s] = a;
        const uint64_t c = a + b;
        a = b;
        b = c;
    }
    uint8_t length[256];
    HuffmanLengths(frequency, 24, length);
    double kraft = 0;
    for (int s = 0; s < 256; s++) {
        // Length 0 means no code: the 216 symbols with zero frequency must have it and the 40
        // others must not.
        EXPECT_EQ(length[s] > 0, frequency[s] > 0) << s;
        EXPECT_LE(length[s], 24) << s;
        // A prefix code needs the sum of 1 / 2^length to be at most 1. With lengths up to 24 a
        // double holds these sums exactly, so the comparison needs no tolerance.
        if (length[s]) kraft += 1.0 / double(1ULL << length[s]);
    }
    EXPECT_LE(kraft, 1.0);
}

}  // namespace
