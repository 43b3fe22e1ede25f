#include "triple_encode.h"

#include <cstring>
#include <utility>

#include "egdb/triple_layout.h"

namespace {

void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// The selector bit that names state s seen from state current: 0 for the lower of the two others.
int Selector(int current, int s) {
    int lower = current == 1 ? 2 : 1;
    return s == lower ? 0 : 1;
}

// Bytes of one group: run length, the other state's selector, and whether it is a single position.
int GroupBytes(uint64_t length, uint8_t *out, int selector, bool single) {
    int n = 0;
    uint8_t first = uint8_t((length & TripleRunLowMask) | (selector ? TripleSelectBit : 0) |
                            (single ? TripleSingleBit : 0));
    length >>= TripleRunLowBits;
    if (length) first |= TripleMoreBit;
    out[n++] = first;
    while (length) {
        uint8_t b = uint8_t(length & TripleMoreMask);
        length >>= TripleMoreBits;
        if (length) b |= TripleMoreBit;
        out[n++] = b;
    }
    return n;
}

// States chosen for each position: the current state while it is allowed, else the allowed
// state that stays allowed longest.
std::vector<uint8_t> ChooseStates(const std::vector<uint8_t> &allowed) {
    std::vector<uint8_t> states(allowed.size());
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
            while (j < allowed.size() && j < i + 4096 && (allowed[j] >> (s - 1) & 1))
                ++j;
            if (!best || j > bestReach) best = s, bestReach = j;
        }
        current = best ? best : 2;
        states[i] = uint8_t(current);
    }
    return states;
}

} // namespace

TripleFile EncodeTriple(const std::vector<uint8_t> &allowed, int blockSize) {
    TripleFile file;
    const uint64_t n = allowed.size();
    uint8_t common = 7;
    for (uint8_t a : allowed)
        common &= a;
    if (common || n == 0) {
        int v = (common & 2) ? 2 : (common & 1) ? 1 : (common & 4) ? 3 : 2;
        file.singleValue = true;
        file.bytes.assign(TripleHeaderBytes, 0);
        file.bytes[0] = uint8_t(v);
        Put32(file.bytes, TriplePositionsAt, uint32_t(n));
        return file;
    }
    file.singleValue = false;
    std::vector<uint8_t> states = ChooseStates(allowed);
    // Runs of equal states.
    std::vector<std::pair<uint8_t, uint64_t>> runs;
    for (uint64_t i = 0; i < n; ++i) {
        if (!runs.empty() && runs.back().first == states[i])
            ++runs.back().second;
        else
            runs.push_back({states[i], 1});
    }
    std::vector<uint32_t> starts;
    std::vector<uint8_t> data;
    size_t r = 0;
    uint64_t runOffset = 0; // positions of runs[r] already written
    uint64_t position = 0;
    while (r < runs.size()) {
        // A new block: its start state is one the first group switches away from.
        size_t blockStart = data.size();
        data.resize(blockStart + size_t(blockSize), 0);
        size_t used = 0;
        int current = runs[r].first == 1 ? 2 : 1;
        starts.push_back(TripleStartEntry(position, current));
        while (r < runs.size()) {
            uint8_t group[16];
            int bytes;
            uint64_t covered;
            uint8_t s = runs[r].first;
            uint64_t left = runs[r].second - runOffset;
            bool single = left == 1 && r + 1 < runs.size() && runs[r + 1].first == current;
            if (single) {
                bytes = GroupBytes(runs[r + 1].second, group, Selector(current, s), true);
                covered = 1 + runs[r + 1].second;
            } else {
                bytes = GroupBytes(left, group, Selector(current, s), false);
                covered = left;
            }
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
        if (used == 0) break; // cannot happen with blocks of at least 16 bytes
    }
    file.bytes.assign(TripleHeaderBytes, 0);
    file.bytes[0] = 1, file.bytes[1] = 2, file.bytes[2] = 3;
    Put32(file.bytes, TripleDataBytesAt, uint32_t(data.size()));
    Put32(file.bytes, TriplePositionsAt, uint32_t(n));
    file.bytes[TripleBlockSizeAt] = uint8_t(blockSize);
    file.bytes[TripleBlockSizeAt + 1] = uint8_t(blockSize >> 8);
    size_t at = file.bytes.size();
    file.bytes.resize(at + 4 * starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
        Put32(file.bytes, at + 4 * i, starts[i]);
    file.bytes.insert(file.bytes.end(), data.begin(), data.end());
    return file;
}
