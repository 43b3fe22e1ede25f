// The transposition table and the PV hash, shared by every search thread without locks.
#pragma once

#include <atomic>
#include <cstdint>

// A plain copy of one transposition entry, fields in the table's order.
struct TransEntry {
    uint32_t check; // upper half of the position key; 0 = empty
    uint8_t flags;
    uint8_t age;        // searchGeneration of the last store or cut-off
    uint8_t upperDepth; // 0 = no upper bound
    uint8_t lowerDepth; // 0 = no lower bound
    int16_t lowerValue;
    int16_t upperValue;
    uint16_t hashMove; // 15-bit move, 0 = none
    uint16_t unused;
};

constexpr uint8_t TT_LOWER = 0x01;     // a lower bound is present
constexpr uint8_t TT_UPPER = 0x02;     // an upper bound is present
constexpr uint8_t TT_CUT_UPPER = 0x04; // upper bound from a fail-low at an expected-cut node
constexpr uint8_t TT_ALL_LOWER = 0x08; // lower bound from a fail-high at an expected-all node
constexpr uint8_t TT_EXACT = 0x10;     // exact score; bound stores never overwrite it in place
constexpr uint8_t TT_NO_MOVES = 0x20;  // no legal move in the position
constexpr uint8_t TT_PV_UPPER = 0x40;  // upper bound stored by a PV node or the root
constexpr uint8_t TT_PV_LOWER = 0x80;  // lower bound stored by a PV node or the root

// One 16-byte table entry as two words, only ever accessed as relaxed atomics so that
// concurrent probes and stores are well defined; a reader may combine the words of two
// different stores, which the searches tolerate.
// word0: check | flags << 32 | age << 40 | upperDepth << 48 | lowerDepth << 56
// word1: lowerValue | upperValue << 16 | hashMove << 32 (values as 16-bit two's complement)
struct TransSlot {
    std::atomic<uint64_t> word0;
    std::atomic<uint64_t> word1;
};
static_assert(sizeof(TransSlot) == 16, "a transposition entry is 16 bytes");

// One power-of-two piece of the table; mask = entries - 4, 0 when the piece is absent.
struct TransPiece {
    TransSlot *base;
    uint64_t mask;
};
extern TransPiece TransTable[3];
// [check >> 28]: the piece holding positions with that top nibble of the check word.
extern uint8_t TableSelector[16];
// Current search age, 0..255.
extern uint64_t searchGeneration;

// The first of the four slots (one 64-byte cache line) of the key's bucket.
inline TransSlot *TransBucket(uint64_t key) {
    const TransPiece &piece = TransTable[TableSelector[key >> 60]];
    return piece.base + (uint32_t(key) & uint32_t(piece.mask));
}

inline TransEntry LoadTransEntry(const TransSlot &slot) {
    const uint64_t w0 = slot.word0.load(std::memory_order_relaxed);
    const uint64_t w1 = slot.word1.load(std::memory_order_relaxed);
    TransEntry e;
    e.check = uint32_t(w0);
    e.flags = uint8_t(w0 >> 32);
    e.age = uint8_t(w0 >> 40);
    e.upperDepth = uint8_t(w0 >> 48);
    e.lowerDepth = uint8_t(w0 >> 56);
    e.lowerValue = int16_t(uint16_t(w1));
    e.upperValue = int16_t(uint16_t(w1 >> 16));
    e.hashMove = uint16_t(w1 >> 32);
    e.unused = uint16_t(w1 >> 48);
    return e;
}

// Marks the entry as used in this search, after it produced a cut-off.
inline void RefreshTransAge(TransSlot &slot) {
    const uint64_t w0 = slot.word0.load(std::memory_order_relaxed);
    slot.word0.store((w0 & ~(uint64_t(0xFF) << 40)) | (searchGeneration << 40),
                     std::memory_order_relaxed);
}

// Frees the old table and allocates one of megabytes (1..65536, kept to its three highest
// significant bits and split into up to three power-of-two pieces), halving the size while the
// system refuses it; clears it and returns the megabytes in use.
int AllocTransTable(int megabytes);
// Every entry empty with age 128 (so it is the first victim), searchGeneration 0.
void ClearTransTable();
// The age of the next search, wrapping from 255 to 0.
void NextGeneration();

// Bound and exact stores. Moves are masked to 15 bits; depths are half-plies (1..255); values
// fit 16 bits. Each store updates an entry of the same position in place when its rules allow,
// and otherwise overwrites the bucket's oldest, then shallowest entry.
// Exact score; also stores into the PV hash and wipes shallower duplicates of the position.
void StoreExact(uint64_t key, uint32_t move, int depth, int value, int flags);
// Lower bound; extraFlags is 0 or TT_PV_LOWER.
void StoreLower(uint64_t key, uint32_t move, int depth, int value, int extraFlags);
// Upper bound; the entry's move is kept. extraFlags is 0 or TT_PV_UPPER.
void StoreUpper(uint64_t key, int depth, int value, int extraFlags);
// Lower bound from an expected-all node; replaces only an absent or equally marked lower bound.
void StoreAllLower(uint64_t key, uint32_t move, int depth, int value);
// Upper bound from an expected-cut node; replaces only an absent or equally marked upper bound.
void StoreCutUpper(uint64_t key, int depth, int value);

// How many of 1000 entries sampled from the seed are occupied and carry the current age.
int HashFull(uint64_t seed);

// A plain copy of one PV hash entry.
struct PvEntry {
    uint32_t keyLow;
    uint32_t keyHigh;
    int32_t value; // exact score
    uint16_t move; // 15 bits
    uint8_t depth;
    uint8_t age;
};

// One 16-byte PV hash entry as two relaxed-atomic words.
// word0: the full key; word1: value | move << 32 | depth << 48 | age << 56
struct PvSlot {
    std::atomic<uint64_t> word0;
    std::atomic<uint64_t> word1;
};
static_assert(sizeof(PvSlot) == 16, "a PV hash entry is 16 bytes");

extern PvSlot *PvHash;
extern uint64_t pvHashMask; // entries - 4

inline PvSlot *PvBucket(uint64_t key) {
    return PvHash + (uint32_t(key) & uint32_t(pvHashMask));
}

inline PvEntry LoadPvEntry(const PvSlot &slot) {
    const uint64_t w0 = slot.word0.load(std::memory_order_relaxed);
    const uint64_t w1 = slot.word1.load(std::memory_order_relaxed);
    return PvEntry{uint32_t(w0),       uint32_t(w0 >> 32), int32_t(uint32_t(w1)),
                   uint16_t(w1 >> 32), uint8_t(w1 >> 48),  uint8_t(w1 >> 56)};
}

// Clamps to 1..1024, rounds down to a power of two (halving further while the system refuses
// the memory), replaces the table by a zeroed one of that size and returns the megabytes used.
int AllocPvHash(int megabytes);
// Zeroes every entry (new game).
void ClearPvHash();
// Exact score of the position under its full key; an entry of the same key is overwritten
// whatever its depth.
void StorePv(uint64_t key, uint32_t move, int depth, int value);
// Copies the first entry of the bucket matching both key halves; false when there is none.
bool ProbePv(uint64_t key, PvEntry &entry);
