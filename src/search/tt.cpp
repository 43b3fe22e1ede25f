/*
 * Owns the storage of the transposition table and the PV hash and sizes, clears, fills and samples
 * both. A key's top four bits choose a piece, its low 32 bits a bucket of four slots, and its
 * upper half is the check word compared there. The stores work on plain copies of a bucket and
 * write one changed or new entry back as two relaxed words. Victims are chosen by age relative to
 * searchGeneration, so advancing it makes older entries easier to replace. Allocation and clearing
 * do not synchronise with anything, so no search may use the tables meanwhile.
 */
#include "search/tt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "search/search_reports.h"

TransPiece TransTable[3];
// Each value must name a piece that is present, because TransBucket adds to that piece's base
// without checking it.
uint8_t TableSelector[16];
uint64_t searchGeneration;

PvSlot *PvHash;
uint64_t pvHashMask;

namespace {

constexpr uint64_t EntriesPerMb = 65536;
// At this size one piece has 2^32 entries, the most that the 32-bit index in TransBucket can
// reach.
constexpr int MaxTransMb = 65536;
constexpr int MaxPvMb = 1024;

// Last resort when not even one megabyte can be allocated, so that the searches always have a
// table. Zero-initialised static storage; its pages are only touched when it is in use.
alignas(64) TransSlot SpareTransSlots[EntriesPerMb];
alignas(64) PvSlot SparePvSlots[EntriesPerMb];

// A block of whole megabytes on a 64-byte boundary, or null when the system refuses it.
template <typename Slot> Slot *AllocSlots(uint64_t megabytes) {
    static_assert(sizeof(Slot) * EntriesPerMb == 1 << 20, "65536 entries to the megabyte");
    void *memory = std::aligned_alloc(64, size_t(megabytes << 20));
    if (!memory) return nullptr;
    Slot *slots = static_cast<Slot *>(memory);
    const uint64_t count = megabytes * EntriesPerMb;
    // Starts the lifetime of the atomics. Both callers clear the table afterwards and do not rely
    // on the values found here.
    for (uint64_t i = 0; i < count; i++)
        new (&slots[i]) Slot;
    return slots;
}

// The spare table is static storage and must not reach free. A null pointer may, which covers the
// first AllocPvHash call.
template <typename Slot> void FreeSlots(Slot *slots, const Slot *spare) {
    if (slots != spare) std::free(slots);
}

// A table that got less memory than its option asked for.
void ReportSmallerTable(const char *option, int wanted, int mb) {
    char line[96];
    std::snprintf(line, sizeof line, "info string %s of %d MB not available, using %d MB", option,
                  wanted, mb);
    searchReports.text(line);
}

inline uint32_t CheckOf(uint64_t key) {
    return uint32_t(key >> 32);
}

inline void WriteTransEntry(TransSlot &slot, const TransEntry &e) {
    // The shifts must mirror LoadTransEntry, and RefreshTransAge also relies on the age being at
    // bit 40.
    slot.word0.store(uint64_t(e.check) | uint64_t(e.flags) << 32 | uint64_t(e.age) << 40 |
                         uint64_t(e.upperDepth) << 48 | uint64_t(e.lowerDepth) << 56,
                     std::memory_order_relaxed);
    // The uint16_t casts stop sign extension: a value of -1 becomes 0xFFFF instead of filling the
    // upper value and the move above it with ones.
    slot.word1.store(uint64_t(uint16_t(e.lowerValue)) | uint64_t(uint16_t(e.upperValue)) << 16 |
                         uint64_t(e.hashMove) << 32 | uint64_t(e.unused) << 48,
                     std::memory_order_relaxed);
}

inline void WritePvEntry(PvSlot &slot, const PvEntry &e) {
    slot.word0.store(uint64_t(e.keyLow) | uint64_t(e.keyHigh) << 32, std::memory_order_relaxed);
    slot.word1.store(uint64_t(uint32_t(e.value)) | uint64_t(e.move) << 32 |
                         uint64_t(e.depth) << 48 | uint64_t(e.age) << 56,
                     std::memory_order_relaxed);
}

inline uint8_t CurrentAge() {
    return uint8_t(searchGeneration);
}
inline uint16_t MoveBits(uint32_t move) {
    return uint16_t(move & 0x7FFF);
}

// Larger is a better victim: searches since the last use first, then lack of depth.
inline int ReplacementScore(uint8_t age, int depth) {
    // The difference is taken modulo 256, so it survives the wrap: generation 2 and age 254 are 4
    // searches apart. One search of age outweighs any depth: an entry one search old at depth 30
    // scores 256 + 225 = 481, a current one at depth 0 only 255.
    return int((searchGeneration - age) & 255) * 256 + (255 - depth);
}

inline int MaxDepth(const TransEntry &e) {
    return std::max(e.upperDepth, e.lowerDepth);
}

// The four entries of a bucket, read once each.
inline void LoadBucket(const TransSlot *bucket, TransEntry (&entries)[4]) {
    // Tests, victim choice and write-back all use these copies. A store by another thread in
    // between can be overwritten, but it cannot change an entry halfway through a decision.
    for (int i = 0; i < 4; i++)
        entries[i] = LoadTransEntry(bucket[i]);
}

// Slot with the largest replacement score, the first one on a tie.
inline int TransVictim(const TransEntry (&entries)[4]) {
    int victim = 0, best = ReplacementScore(entries[0].age, MaxDepth(entries[0]));
    for (int i = 1; i < 4; i++) {
        const int score = ReplacementScore(entries[i].age, MaxDepth(entries[i]));
        if (score > best) best = score, victim = i;
    }
    return victim;
}

inline TransEntry NewEntry(uint32_t check, int flags) {
    // Zeroing leaves both depths at 0, so the bound that the caller does not set counts as absent.
    TransEntry e{};
    e.check = check;
    e.flags = uint8_t(flags);
    e.age = CurrentAge();
    return e;
}

inline void SetLower(TransEntry &e, uint32_t move, int depth, int value) {
    // The flags are left to the caller. The move is replaced even by 0, so a store without a move
    // erases the one in the entry.
    e.lowerDepth = uint8_t(depth);
    e.lowerValue = int16_t(value);
    e.hashMove = MoveBits(move);
    e.age = CurrentAge();
}

inline void SetUpper(TransEntry &e, int depth, int value) {
    e.upperDepth = uint8_t(depth);
    e.upperValue = int16_t(value);
    e.age = CurrentAge();
}

// Keeps the three highest significant bits of mb (100 -> 96, 1000 -> 896).
int RoundTransMb(int mb) {
    // Needs mb of at least 1, since __builtin_clz is undefined for 0.
    int top = 31 - __builtin_clz(unsigned(mb));
    // For 100 the top bit is 6, so the low four bits go and 96 remains. Values below 8 have no
    // more than three bits and stay as they are.
    if (top >= 2) mb &= ~((1 << (top - 2)) - 1);
    return mb;
}

void FreeTransPieces() {
    for (TransPiece &piece : TransTable) {
        // A zero mask marks an absent piece, so this also works on the initial table and on a
        // partly filled one.
        if (piece.mask) FreeSlots(piece.base, SpareTransSlots);
        piece = TransPiece{nullptr, 0};
    }
    // All sixteen nibbles now lead to piece 0, which is where AllocTransTable puts the spare slots
    // if every allocation fails.
    for (uint8_t &piece : TableSelector)
        piece = 0;
}

// Splits mb (three significant bits at most) into pieces, largest first, and allocates them;
// on a refusal frees what it got and returns false.
bool TryAllocTransPieces(int mb) {
    int bits[3], pieces = 0;
    // More than three set bits would overrun the array, so mb must come from RoundTransMb. 896
    // gives bits 9, 8 and 7, that is 512, 256 and 128 MB.
    for (int b = 30; b >= 0; b--)
        if (mb >> b & 1) bits[pieces++] = b;
    for (int p = 0; p < pieces; p++) {
        const uint64_t pieceMb = uint64_t(1) << bits[p];
        TransSlot *base = AllocSlots<TransSlot>(pieceMb);
        if (!base) {
            FreeTransPieces();
            return false;
        }
        // Entries minus 4 has its two low bits clear, so a masked index is always the start of a
        // bucket. Recording the piece at once lets FreeTransPieces find it if a later one is
        // refused.
        TransTable[p] = TransPiece{base, pieceMb * EntriesPerMb - 4};
    }
    // Share the sixteen key nibbles out roughly in proportion to the piece sizes.
    int firstOfPiece1 = 16, firstOfPiece2 = 16;
    // Three pieces are always in the ratio 4:2:1 and get 9, 5 and 2 nibbles. Two pieces get 11 and
    // 5 when the ratio is 2:1, and 13 and 3 when it is 4:1 (five pieces in 80 MB would be 64 and
    // 16).
    if (pieces == 3)
        firstOfPiece1 = 9, firstOfPiece2 = 14;
    else if (pieces == 2)
        firstOfPiece1 = bits[1] == bits[0] - 1 ? 11 : 13;
    for (int slot = 0; slot < 16; slot++)
        TableSelector[slot] = uint8_t(slot >= firstOfPiece2 ? 2 : slot >= firstOfPiece1 ? 1 : 0);
    return true;
}

} // namespace

int AllocTransTable(int megabytes) {
    searchGeneration = 0;
    // The old table goes first, so both never need memory at the same time; its contents are lost.
    FreeTransPieces();
    const int wanted = RoundTransMb(std::clamp(megabytes, 1, MaxTransMb));
    int mb = wanted;
    while (!TryAllocTransPieces(mb)) {
        if (mb == 1) {
            TransTable[0] = TransPiece{SpareTransSlots, EntriesPerMb - 4};
            break;
        }
        // mb is at least 2 here, so the half is never 0 and the loop ends at 1 at the latest.
        mb = RoundTransMb(mb / 2);
    }
    if (mb != wanted) ReportSmallerTable("Hash", wanted, mb);
    ClearTransTable();
    return mb;
}

void ClearTransTable() {
    for (const TransPiece &piece : TransTable) {
        if (!piece.mask) continue;
        const uint64_t entries = piece.mask + 4;
        for (uint64_t i = 0; i < entries; i++) {
            // Puts 128 into the age byte. With the generation reset to 0 below, an empty entry
            // scores 128 * 256 + 255, far above anything stored in the current search.
            piece.base[i].word0.store(uint64_t(128) << 40, std::memory_order_relaxed);
            piece.base[i].word1.store(0, std::memory_order_relaxed);
        }
    }
    searchGeneration = 0;
}

void NextGeneration() {
    // Must stay within eight bits, because RefreshTransAge shifts it into the word unmasked and a
    // larger value would spill into upperDepth.
    searchGeneration = (searchGeneration + 1) & 255;
}

namespace {

// The shape of the four bound stores: the first entry of the key's bucket that may take the
// bound is retagged and updated in place; without one, a new entry with newFlags replaces the
// bucket's victim.
template <class Takes, class Retag, class Set>
inline void StoreBound(uint64_t key, int newFlags, Takes takes, Retag retag, Set set) {
    TransSlot *bucket = TransBucket(key);
    const uint32_t check = CheckOf(key);
    TransEntry entries[4];
    LoadBucket(bucket, entries);
    for (int i = 0; i < 4; i++) {
        TransEntry &e = entries[i];
        // A matching entry that refuses the bound does not end the scan. If no other takes it, the
        // position gets a second entry, or the refusing one is itself the victim.
        if (e.check == check && takes(e)) {
            retag(e);
            set(e);
            WriteTransEntry(bucket[i], e);
            return;
        }
    }
    TransEntry e = NewEntry(check, newFlags);
    set(e);
    WriteTransEntry(bucket[TransVictim(entries)], e);
}

} // namespace

// A lower bound of equal depth is replaced, a deeper one is kept. The mask 0x76 drops TT_LOWER,
// TT_ALL_LOWER and TT_PV_LOWER: flags 0x8B become 0x02, then 0x03 once TT_LOWER is set again.
void StoreLower(uint64_t key, uint32_t move, int depth, int value, int extraFlags) {
    StoreBound(
        key, extraFlags | TT_LOWER,
        [&](const TransEntry &e) { return !(e.flags & TT_EXACT) && e.lowerDepth <= depth; },
        // The lower bound's provenance bits go with it; the upper bound's stay.
        [&](TransEntry &e) { e.flags = uint8_t(extraFlags | (e.flags & 0x76) | TT_LOWER); },
        [&](TransEntry &e) { SetLower(e, move, depth, value); });
}

// The mirror of StoreLower: 0xBB drops TT_CUT_UPPER and TT_PV_UPPER and keeps the flags of the
// lower bound.
void StoreUpper(uint64_t key, int depth, int value, int extraFlags) {
    StoreBound(
        key, extraFlags | TT_UPPER,
        [&](const TransEntry &e) { return !(e.flags & TT_EXACT) && e.upperDepth <= depth; },
        [&](TransEntry &e) { e.flags = uint8_t(extraFlags | (e.flags & 0xBB) | TT_UPPER); },
        [&](TransEntry &e) { SetUpper(e, depth, value); });
}

void StoreAllLower(uint64_t key, uint32_t move, int depth, int value) {
    StoreBound(
        key, TT_LOWER | TT_ALL_LOWER,
        [&](const TransEntry &e) {
            // An unmarked lower bound is not displaced here, even by a deeper marked one, whereas
            // StoreLower may replace a marked bound.
            return (e.lowerDepth == 0 || (e.flags & TT_ALL_LOWER)) && e.lowerDepth <= depth;
        },
        [](TransEntry &e) { e.flags |= TT_LOWER | TT_ALL_LOWER; },
        [&](TransEntry &e) { SetLower(e, move, depth, value); });
}

void StoreCutUpper(uint64_t key, int depth, int value) {
    StoreBound(
        key, TT_UPPER | TT_CUT_UPPER,
        [&](const TransEntry &e) {
            // Once StoreUpper has updated an entry the mark is gone, and this store is refused
            // there until the upper bound is absent again.
            return (e.upperDepth == 0 || (e.flags & TT_CUT_UPPER)) && e.upperDepth <= depth;
        },
        [](TransEntry &e) { e.flags |= TT_UPPER | TT_CUT_UPPER; },
        [&](TransEntry &e) { SetUpper(e, depth, value); });
}

void StoreExact(uint64_t key, uint32_t move, int depth, int value, int flags) {
    StorePv(key, move, depth, value);
    TransSlot *bucket = TransBucket(key);
    const uint32_t check = CheckOf(key);
    TransEntry entries[4];
    LoadBucket(bucket, entries);
    TransEntry e = NewEntry(check, flags);
    SetLower(e, move, depth, value);
    SetUpper(e, depth, value);
    for (int i = 0; i < 4; i++) {
        // A deeper entry of the position is kept and the scan goes on; if every match is deeper,
        // the exact score goes to the bucket's victim.
        if (entries[i].check != check || MaxDepth(entries[i]) > depth) continue;
        WriteTransEntry(bucket[i], e);
        // Later copies of the position that are no deeper are now redundant: empty them and
        // make them the first victims.
        TransEntry wiped{};
        // Flipping the top bit puts the age 128 searches away: at generation 5 it becomes 133, and
        // (5 - 133) & 255 is 128.
        wiped.age = uint8_t(CurrentAge() ^ 0x80);
        for (int j = i + 1; j < 4; j++)
            if (entries[j].check == check && MaxDepth(entries[j]) <= depth)
                WriteTransEntry(bucket[j], wiped);
        return;
    }
    WriteTransEntry(bucket[TransVictim(entries)], e);
}

int HashFull(uint64_t seed) {
    uint64_t x = seed;
    int count = 0;
    for (int i = 0; i < 1000; i++) {
        x = x * 0xECA97530F2468BD1ULL + 0x43218765EDCB09AFULL;
        const TransPiece &piece = TransTable[TableSelector[x >> 60]];
        // mask + 3 is entries - 1, so any slot of a bucket can be sampled, not just the first.
        const TransEntry e = LoadTransEntry(piece.base[uint32_t(x) & uint32_t(piece.mask + 3)]);
        if (e.check != 0 && e.age == CurrentAge()) count++;
    }
    return count;
}

int AllocPvHash(int megabytes) {
    int mb = 1;
    // Requests below 2, zero and negative ones included, leave mb at 1; 300 gives 256.
    while (mb * 2 <= std::min(megabytes, MaxPvMb))
        mb *= 2;
    const int wanted = mb;
    FreeSlots(PvHash, SparePvSlots);
    PvHash = nullptr;
    pvHashMask = 0;
    for (; mb >= 1; mb /= 2)
        if ((PvHash = AllocSlots<PvSlot>(uint64_t(mb)))) break;
    if (!PvHash) {
        PvHash = SparePvSlots;
        // The loop above left mb at 0, and the spare table holds exactly one megabyte.
        mb = 1;
    }
    if (mb != wanted) ReportSmallerTable("PVHash", wanted, mb);
    pvHashMask = uint64_t(mb) * EntriesPerMb - 4;
    ClearPvHash();
    return mb;
}

void ClearPvHash() {
    // Needs a table in place: unlike a transposition piece, a mask of 0 is not treated as absent
    // here.
    const uint64_t entries = pvHashMask + 4;
    for (uint64_t i = 0; i < entries; i++) {
        PvHash[i].word0.store(0, std::memory_order_relaxed);
        PvHash[i].word1.store(0, std::memory_order_relaxed);
    }
}

void StorePv(uint64_t key, uint32_t move, int depth, int value) {
    PvSlot *bucket = PvBucket(key);
    const PvEntry stored{uint32_t(key),  CheckOf(key),   int32_t(value),
                         MoveBits(move), uint8_t(depth), CurrentAge()};
    // Scores are never negative, so the first slot is always accepted as the initial victim.
    int victim = 0, best = -1;
    for (int i = 0; i < 4; i++) {
        const PvEntry e = LoadPvEntry(bucket[i]);
        // The same key wins over any victim seen earlier in the scan, which keeps one thread from
        // storing a position twice.
        if (e.keyLow == stored.keyLow && e.keyHigh == stored.keyHigh) {
            WritePvEntry(bucket[i], stored);
            return;
        }
        const int score = ReplacementScore(e.age, e.depth);
        if (score > best) best = score, victim = i;
    }
    WritePvEntry(bucket[victim], stored);
}

bool ProbePv(uint64_t key, PvEntry &entry) {
    const PvSlot *bucket = PvBucket(key);
    for (int i = 0; i < 4; i++) {
        const PvEntry e = LoadPvEntry(bucket[i]);
        if (e.keyLow == uint32_t(key) && e.keyHigh == CheckOf(key)) {
            entry = e;
            return true;
        }
    }
    // The caller's entry is left untouched on a miss.
    return false;
}
