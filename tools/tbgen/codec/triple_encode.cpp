#include "triple_encode.h"

#include <cstring>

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

} // namespace

int ChooseTripleState(int current, const uint8_t *allowed, uint64_t n) {
    if (current && (allowed[0] >> (current - 1) & 1)) return current;
    int best = 0;
    uint64_t bestReach = 0;
    for (int s = 1; s <= 3; ++s) {
        if (!(allowed[0] >> (s - 1) & 1)) continue;
        uint64_t j = 0;
        while (j < n && j < TripleLookahead && (allowed[j] >> (s - 1) & 1))
            ++j;
        if (!best || j > bestReach) best = s, bestReach = j;
    }
    return best ? best : 2;
}

TripleEncoder::TripleEncoder(int blockSize_) : blockSize(blockSize_) {}

void TripleEncoder::Add(const uint8_t *allowed, size_t count) {
    for (size_t i = 0; i < count; ++i)
        common &= allowed[i];
    pending.insert(pending.end(), allowed, allowed + count);
    received += count;
    Choose(false);
}

// States chosen for each position: the current state while it is allowed, else the allowed
// state that stays allowed longest. An index is chosen once the lookahead past it has arrived,
// or at the end.
void TripleEncoder::Choose(bool final) {
    const uint64_t base = chosen;
    const uint64_t end = final ? received
                               : received >= TripleLookahead ? received - TripleLookahead + 1 : 0;
    const uint8_t *allowed = pending.data(); // allowed[i] is the state of index base + i
    const uint64_t n = received - base;
    for (uint64_t i = 0; base + i < end; ++i) {
        current = ChooseTripleState(current, allowed + i, n - i);
        AddRun(uint8_t(current), 1);
    }
    if (end > chosen) {
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(end - base));
        chosen = end;
    }
}

// Writes the finished runs as groups, filling blocks in order; a run of one position followed
// by a run of the state before it is one group. Keeps the last run until the one after it is
// known, unless this is the end.
void TripleEncoder::Emit(bool final) {
    size_t r = 0;
    while (!stuck && r < done.size() && (final || r + 1 < done.size())) {
        if (!blockOpen) {
            // A new block: its start state is one the first group switches away from.
            data.resize(data.size() + size_t(blockSize), 0);
            used = 0;
            blockState = done[r].state == 1 ? 2 : 1;
            starts.push_back(TripleStartEntry(position, blockState));
            blockOpen = true;
        }
        uint8_t group[16];
        int bytes;
        uint64_t covered;
        const uint8_t s = done[r].state;
        const uint64_t left = done[r].length;
        const bool single = left == 1 && r + 1 < done.size() && done[r + 1].state == blockState;
        if (single) {
            bytes = GroupBytes(done[r + 1].length, group, Selector(blockState, s), true);
            covered = 1 + done[r + 1].length;
        } else {
            bytes = GroupBytes(left, group, Selector(blockState, s), false);
            covered = left;
        }
        if (used + size_t(bytes) > size_t(blockSize)) {
            stuck = used == 0; // cannot happen with blocks of at least 16 bytes
            blockOpen = false;
            continue;
        }
        std::memcpy(&data[data.size() - size_t(blockSize) + used], group, size_t(bytes));
        used += size_t(bytes);
        position += covered;
        if (single) {
            r += 2;
        } else {
            blockState = s;
            ++r;
        }
    }
    done.erase(done.begin(), done.begin() + std::ptrdiff_t(r));
}

void TripleEncoder::AddRun(uint8_t state, uint64_t length) {
    if (growing.length && growing.state == state) {
        growing.length += length;
        return;
    }
    if (growing.length) done.push_back(growing);
    growing = {state, length};
    if (done.size() >= 2) Emit(false);
}

TripleFile TripleEncoder::Finish() {
    Choose(true);
    return Complete();
}

TripleFile TripleEncoder::FinishRuns(uint64_t positions, uint8_t commonStates) {
    received = positions;
    common = commonStates;
    return Complete();
}

TripleFile TripleEncoder::Complete() {
    if (growing.length) done.push_back(growing);
    growing = {0, 0};
    Emit(true);
    TripleFile file;
    const uint64_t n = received;
    if (common || n == 0) {
        int v = (common & 2) ? 2 : (common & 1) ? 1 : (common & 4) ? 3 : 2;
        file.singleValue = true;
        file.bytes.assign(TripleHeaderBytes, 0);
        file.bytes[0] = uint8_t(v);
        Put32(file.bytes, TriplePositionsAt, uint32_t(n));
        return file;
    }
    file.singleValue = false;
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

TripleFile EncodeTriple(const std::vector<uint8_t> &allowed, int blockSize) {
    TripleEncoder encoder(blockSize);
    encoder.Add(allowed.data(), allowed.size());
    return encoder.Finish();
}
