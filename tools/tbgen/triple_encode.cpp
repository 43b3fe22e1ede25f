// Run-length encoding of win/draw/loss sequences into TripleBase files.
#include <cstring>

#include "tbgen/tbgen.h"

namespace tbgen {

namespace {

// Writes v low byte first over four bytes that must already exist; the vector is not grown here,
// so callers size it beforehand.
void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t> &in, size_t at) {
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// The selector bit that names state s seen from state current: 0 for the lower of the two others.
int Selector(int current, int s) {
    // One bit is enough because callers pass an s that differs from current: from state 2 the
    // choices are 1 (bit 0) and 3 (bit 1), from state 3 they are 1 and 2.
    int lower = current == 1 ? 2 : 1;
    return s == lower ? 0 : 1;
}

// Bytes of one group: run length, the other state's selector, and whether it is a single position.
int GroupBytes(uint64_t length, uint8_t *out, int selector, bool single) {
    int n = 0;
    // The low five bits of the length share this byte with the single flag (32), the selector (64)
    // and the mark that more bytes follow (128). Later bytes carry seven bits each, low ones
    // first. A length of 100 with selector 0 gives 0x84, 0x03, since 100 is 3 * 32 + 4.
    uint8_t first = uint8_t((length & 31) | (selector << 6) | (single ? 32 : 0));
    length >>= 5;
    if (length) first |= 0x80;
    out[n++] = first;
    while (length) {
        uint8_t b = uint8_t(length & 127);
        length >>= 7;
        if (length) b |= 0x80;
        out[n++] = b;
    }
    return n;
}

// States chosen for each position: the current state while it is allowed, else the allowed
// state that stays allowed longest.
std::vector<uint8_t> ChooseStates(const std::vector<uint8_t> &allowed) {
    std::vector<uint8_t> states(allowed.size());
    // Zero is no state, so the first position goes through the search below.
    int current = 0;
    for (size_t i = 0; i < allowed.size(); ++i) {
        uint8_t mask = allowed[i];
        if (current && (mask >> (current - 1) & 1)) {
            states[i] = uint8_t(current);
            continue;
        }
        int best = 0;
        size_t bestReach = 0;
        for (int s = 1; s <= 3; ++s) {
            if (!(mask >> (s - 1) & 1)) continue;
            size_t j = i;
            while (j < allowed.size() && j < i + 4096 && (allowed[j] >> (s - 1) & 1)) ++j;
            // The strict comparison gives ties to the lower state, and the look-ahead stops after
            // 4096 positions, so states allowed beyond that tie as well. For the masks 3, 2, 6
            // state 1 reaches one position and state 2 reaches three, so 2 is taken.
            if (!best || j > bestReach) best = s, bestReach = j;
        }
        // A mask with no state allowed leaves best at 0 and falls back to state 2.
        current = best ? best : 2;
        states[i] = uint8_t(current);
    }
    return states;
}

}  // namespace

TripleFile EncodeTriple(const std::vector<uint8_t> &allowed, int blockSize) {
    TripleFile file;
    const uint64_t n = allowed.size();
    // A bit that survives the AND is a state allowed at each position, so one value can stand for
    // the whole table. State 2 is preferred, then 1, then 3; an empty table gets 2.
    uint8_t common = 7;
    for (uint8_t a : allowed) common &= a;
    if (common || n == 0) {
        int v = (common & 2) ? 2 : (common & 1) ? 1 : (common & 4) ? 3 : 2;
        file.singleValue = true;
        file.bytes.assign(16, 0);
        // Byte 1 stays zero, which is how DecodeTriple recognises a file without blocks.
        file.bytes[0] = uint8_t(v);
        Put32(file.bytes, 8, uint32_t(n));
        return file;
    }
    file.singleValue = false;
    std::vector<uint8_t> states = ChooseStates(allowed);
    // Runs of equal states.
    std::vector<std::pair<uint8_t, uint64_t>> runs;
    for (uint64_t i = 0; i < n; ++i) {
        if (!runs.empty() && runs.back().first == states[i]) ++runs.back().second;
        else runs.push_back({states[i], 1});
    }
    std::vector<uint32_t> starts;
    std::vector<uint8_t> data;
    size_t r = 0;
    uint64_t runOffset = 0;  // positions of runs[r] already written
    uint64_t position = 0;
    while (r < runs.size()) {
        // A new block: its start state is one the first group switches away from.
        size_t blockStart = data.size();
        data.resize(blockStart + size_t(blockSize), 0);
        size_t used = 0;
        // A group can only name a state other than the current one, so a block must not start in
        // the state of its first run.
        int current = runs[r].first == 1 ? 2 : 1;
        starts.push_back(uint32_t(position << 2 | uint64_t(current)));
        while (r < runs.size()) {
            uint8_t group[16];
            int bytes;
            uint64_t covered;
            uint8_t s = runs[r].first;
            uint64_t left = runs[r].second - runOffset;
            // One position of s followed by a return to current puts both runs into one group, and
            // current stays as it is. From state 1, a single 2 and then four 1s become the one
            // byte 0x24: length 4 plus the flag 32.
            bool single = left == 1 && r + 1 < runs.size() && runs[r + 1].first == current;
            if (single) {
                bytes = GroupBytes(runs[r + 1].second, group, Selector(current, s), true);
                covered = 1 + runs[r + 1].second;
            } else {
                bytes = GroupBytes(left, group, Selector(current, s), false);
                covered = left;
            }
            // A group that does not fit is discarded and r stays put, so the next block encodes
            // the same run again from its own start state. This keeps each block decodable without
            // the one before it.
            if (used + size_t(bytes) > size_t(blockSize)) break;
            std::memcpy(&data[blockStart + used], group, size_t(bytes));
            used += size_t(bytes);
            position += covered;
            if (single) {
                r += 2;
            } else {
                current = s;
                ++r;
            }
            runOffset = 0;
        }
        if (used == 0) break;  // cannot happen with blocks of at least 16 bytes
    }
    file.bytes.assign(16, 0);
    file.bytes[0] = 1, file.bytes[1] = 2, file.bytes[2] = 3;
    Put32(file.bytes, 4, uint32_t(data.size()));
    Put32(file.bytes, 8, uint32_t(n));
    file.bytes[12] = uint8_t(blockSize), file.bytes[13] = uint8_t(blockSize >> 8);
    size_t at = file.bytes.size();
    file.bytes.resize(at + 4 * starts.size());
    for (size_t i = 0; i < starts.size(); ++i) Put32(file.bytes, at + 4 * i, starts[i]);
    file.bytes.insert(file.bytes.end(), data.begin(), data.end());
    return file;
}

int DecodeTriple(const std::vector<uint8_t> &file, uint64_t index) {
    if (file[1] == 0) return file[0];
    uint32_t total = Get32(file, 4), blockSize = file[12] | file[13] << 8;
    uint32_t blocks = total / blockSize;
    uint32_t b = 0;
    while (b + 1 < blocks && (Get32(file, 16 + 4 * (b + 1)) >> 2) <= index) ++b;
    uint32_t entry = Get32(file, 16 + 4 * b);
    // Inverts the header's state-to-value bytes, to turn the value in the block's start entry back
    // into a state.
    int stateOf[4] = {0, 0, 0, 0};
    for (int s = 1; s <= 3; ++s) stateOf[file[s - 1]] = s;
    int state = stateOf[entry & 3];
    // Counts the positions still to pass in this block and turns negative in the group that covers
    // the index. With start state 1 and the byte 0x24, offset 0 returns state 2 at once, while
    // offset 3 gives 3 - 1 - 4 = -2 and returns state 1.
    int64_t n = int64_t(index) - int64_t(entry >> 2);
    size_t at = 16 + 4 * size_t(blocks) + size_t(b) * blockSize, end = at + blockSize;
    while (at < end) {
        uint8_t first = file[at++];
        uint64_t length = first & 31;
        int shift = 5;
        uint8_t last = first;
        while ((last & 0x80) && at < end) {
            last = file[at++];
            length |= uint64_t(last & 127) << shift;
            shift += 7;
        }
        // Must mirror Selector: bit 0 means the lower of the two states that are not the current
        // one.
        int lower = state == 1 ? 2 : 1, higher = state == 3 ? 2 : 3;
        int other = (first & 64) ? higher : lower;
        if (first & 32) {
            if (n == 0) return file[other - 1];
            --n;
        } else {
            state = other;
        }
        n -= int64_t(length);
        if (n < 0) return file[state - 1];
    }
    return file[state - 1];
}

}  // namespace tbgen
