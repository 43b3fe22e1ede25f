/*
 * Exercises the main hash table and the separate PV table through their store, probe, clear and
 * sizing calls, then reads raw slots to see exactly which entry changed. A key's high 32 bits are
 * stored as the check and its low bits choose a bucket of four slots, so tests build keys that
 * share a bucket on purpose. The tables and searchGeneration are globals, so the fixture
 * reallocates small tables around each test. Clearing the main table resets searchGeneration to 0,
 * so tests set the generation they want after a clear.
 */
#include "search/tt.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "search/search_reports.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// GCC announces sanitizers through macros, while Clang answers through __has_feature. That query
// sits in a nested #if because a preprocessor without it could not parse the call. The flag skips
// the large allocations and shortens the threaded test.
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// Puts `check` in the upper half, which slots store for matching, and `low` in the lower half,
// which picks the bucket. The top nibble of `check` also chooses the table piece.
uint64_t Key(uint32_t check, uint32_t low) {
    return uint64_t(check) << 32 | low;
}

// A mask is the entry count minus 4, so adding 4 gives the count back, and 65536 entries of 16
// bytes make 1 MB. A mask of 0 means an absent piece and is skipped, otherwise it would count as
// four entries.
int TransTableMb() {
    uint64_t entries = 0;
    for (const TransPiece &piece : TransTable)
        if (piece.mask) entries += piece.mask + 4;
    return int(entries / 65536);
}

// Returns 0 when no PV table is allocated, because the mask means nothing without one.
int PvHashMb() {
    return PvHash ? int((pvHashMask + 4) / 65536) : 0;
}

// Compares the raw bytes, so the age and the unused field must agree too, not just the fields a
// test names.
bool SameEntry(const TransEntry &a, const TransEntry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each test gets fresh small tables; the sizes in place before (or small ones) are restored
// afterwards, so that no test leaves a large table behind.
class TransTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sizes must be read before the two allocations below replace the tables.
        savedTransMb = TransTableMb();
        savedPvMb = PvHashMb();
        AllocTransTable(1);
        AllocPvHash(1);
    }
    void TearDown() override {
        // A saved size of 0 means there was no table before the test. It becomes 1 MB, so a usable
        // table always follows.
        AllocTransTable(savedTransMb ? savedTransMb : 1);
        AllocPvHash(savedPvMb ? savedPvMb : 1);
    }
    int savedTransMb = 0, savedPvMb = 0;
};

struct SizeCase {
    int requested;
    int reported;
    // Expected size of each piece, largest first; 0 marks a piece that is not used.
    int pieceMb[3];
    const char *selector; // piece of each key nibble
    bool large;
};

// A request is cut into at most three power-of-two pieces, and the 16 key nibbles are shared out
// by size. For 7 MB the pieces are 4, 2 and 1, and 16 * 4/7 = 9.1, 16 * 2/7 = 4.6 and 16 * 1/7 =
// 2.3 round to 9, 5 and 2 nibbles. The sum of the pieces is reported, so 100 yields 96.
TEST_F(TransTableTest, SizesSplitIntoPowerOfTwoPiecesWithProportionalSelector) {
    const SizeCase cases[] = {
        {0, 1, {1, 0, 0}, "0000000000000000", false},
        {1, 1, {1, 0, 0}, "0000000000000000", false},
        {3, 3, {2, 1, 0}, "0000000000011111", false},
        {5, 5, {4, 1, 0}, "0000000000000111", false},
        {7, 7, {4, 2, 1}, "0000000001111122", false},
        {100, 96, {64, 32, 0}, "0000000000011111", false},
        {1000, 896, {512, 256, 128}, "0000000001111122", true},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.requested);
        if (c.large && Sanitized) continue;
        // A non-zero value first, so that the check for 0 below proves the allocation reset it.
        searchGeneration = 9;
        EXPECT_EQ(AllocTransTable(c.requested), c.reported);
        EXPECT_EQ(searchGeneration, 0u);
        for (int p = 0; p < 3; p++) {
            const uint64_t entries = uint64_t(c.pieceMb[p]) * 65536;
            // Subtracting 4 from a power of two leaves the two lowest bits clear, so a masked key
            // always lands on the first slot of a bucket. For 1 MB the mask is 65532, or 0xFFFC.
            EXPECT_EQ(TransTable[p].mask, entries ? entries - 4 : 0) << "piece " << p;
            if (entries) {
                // Four 16-byte entries fill 64 bytes, so this alignment keeps a bucket within one
                // 64-byte block.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(TransTable[p].base) % 64, 0u);
            }
        }
        std::string selector;
        for (uint8_t piece : TableSelector)
            selector += char('0' + piece);
        EXPECT_EQ(selector, c.selector);
        // The last bucket of every piece is reachable and holds what is stored there.
        for (uint32_t nibble = 0; nibble < 16; nibble++) {
            const TransPiece &piece = TransTable[TableSelector[nibble]];
            // With all low bits set, masking gives the mask itself, which is the index of the last
            // bucket in whichever piece the nibble selects.
            const uint64_t key = Key(nibble << 28 | 0x1234567, 0xFFFFFFFF);
            ASSERT_EQ(TransBucket(key), piece.base + piece.mask);
            StoreLower(key, 0x155, 3, -7, 0);
            // Nibbles that select the same piece also share its last bucket, so more than four
            // keys can compete for it. Each key is therefore looked for right after its own store,
            // and in all four slots.
            bool found = false;
            for (int i = 0; i < 4; i++)
                found |= LoadTransEntry(TransBucket(key)[i]).check == uint32_t(key >> 32);
            EXPECT_TRUE(found) << "nibble " << nibble;
        }
    }
}

TEST_F(TransTableTest, HashFullCountsCurrentEntriesAnywhereInTheBucket) {
    // 3 MB gives pieces of 2 and 1 MB. Nibble 0 selects the first and nibble 15 the second, so
    // those two nibbles are enough to reach both.
    AllocTransTable(3);
    // Fills the first `perBucket` slots of every bucket of both pieces.
    auto fill = [](int perBucket) {
        for (uint32_t nibble : {0u, 15u}) {
            const TransPiece &piece = TransTable[TableSelector[nibble]];
            for (uint64_t b = 0; b <= piece.mask; b += 4)
                for (int s = 0; s < perBucket; s++)
                    StoreLower(Key(nibble << 28 | uint32_t(s + 1), uint32_t(b)), 0x41, 2, 0, 0);
        }
    };
    const uint64_t seeds[] = {0, 1, 0x9E3779B97F4A7C15ULL, 0xFFFFFFFFFFFFFFFFULL};
    for (uint64_t seed : seeds)
        EXPECT_EQ(HashFull(seed), 0) << seed;

    // Two of four slots are current, so the result in thousandths should be near 500. The window
    // leaves room for variation between seeds.
    fill(2);
    for (uint64_t seed : seeds) {
        const int full = HashFull(seed);
        EXPECT_GT(full, 420) << seed;
        EXPECT_LT(full, 580) << seed;
    }
    fill(4);
    for (uint64_t seed : seeds)
        EXPECT_EQ(HashFull(seed), 1000) << seed;
    // The entries are still in the table, but they belong to the previous generation and no longer
    // count.
    NextGeneration();
    for (uint64_t seed : seeds)
        EXPECT_EQ(HashFull(seed), 0) << seed;

    searchGeneration = 5;
    ClearTransTable();
    EXPECT_EQ(searchGeneration, 0u);
    for (uint64_t seed : seeds)
        EXPECT_EQ(HashFull(seed), 0) << seed;
    for (const TransPiece &piece : {TransTable[0], TransTable[1]})
        for (uint64_t i = 0; i < piece.mask + 4; i++) {
            const TransEntry e = LoadTransEntry(piece.base[i]);
            // An empty slot has age 128 rather than 0. With age 0 it would look current at
            // generation 0, which is what the clear has just set.
            ASSERT_TRUE(e.check == 0 && e.age == 128 && e.flags == 0 && e.hashMove == 0) << i;
        }
}

enum class Kind { Lower, LowerPv, Upper, UpperPv, AllLower, CutUpper, Exact };

// Exact counts as a lower bound here and as an upper bound in SetsUpper, since it writes both
// sides.
bool SetsLower(Kind k) {
    return k != Kind::Upper && k != Kind::UpperPv && k != Kind::CutUpper;
}
bool SetsUpper(Kind k) {
    return !SetsLower(k) || k == Kind::Exact;
}

// The upper-bound stores take no move, so `move` is ignored for those kinds. The checks on
// hashMove in the test below depend on this.
void Apply(Kind kind, uint64_t key, uint32_t move, int depth, int value) {
    switch (kind) {
    case Kind::Lower:
        StoreLower(key, move, depth, value, 0);
        break;
    case Kind::LowerPv:
        StoreLower(key, move, depth, value, TT_PV_LOWER);
        break;
    case Kind::Upper:
        StoreUpper(key, depth, value, 0);
        break;
    case Kind::UpperPv:
        StoreUpper(key, depth, value, TT_PV_UPPER);
        break;
    case Kind::AllLower:
        StoreAllLower(key, move, depth, value);
        break;
    case Kind::CutUpper:
        StoreCutUpper(key, depth, value);
        break;
    case Kind::Exact:
        StoreExact(key, move, depth, value, TT_EXACT);
        break;
    }
}

struct StoreCase {
    const char *name;
    Kind first;
    int firstDepth;
    Kind second;
    int secondDepth;
    bool inPlace;  // the second store updates the first entry rather than taking a new one
    uint8_t flags; // of the entry the second store wrote
};

// Stores one position twice and checks whether the second store reuses slot 0 or opens slot 1.
// Reuse needs the side being written to be no deeper than the new depth, and an exact entry is
// never altered by a single bound. An all-lower or cut-upper store also refuses to replace a plain
// bound on its side, whereas a plain store may replace a marked one and clears the mark.
TEST_F(TransTableTest, SecondStoreOfAPositionUpdatesInPlaceOnlyWhenAllowed) {
    // A plain lower bound sets 0x01 and a plain upper bound 0x02, and their PV forms add 0x80 and
    // 0x40. An upper PV bound beside a lower PV bound thus gives 0xC3.
    const StoreCase cases[] = {
        {"upper beside pv lower", Kind::LowerPv, 8, Kind::UpperPv, 6, true, 0xC3},
        {"lower beside pv upper", Kind::UpperPv, 6, Kind::Lower, 8, true, 0x43},
        {"plain lower drops the pv mark", Kind::LowerPv, 4, Kind::Lower, 6, true, 0x01},
        {"plain upper drops the pv mark", Kind::UpperPv, 4, Kind::Upper, 6, true, 0x02},
        {"lower of equal depth", Kind::Lower, 8, Kind::Lower, 8, true, 0x01},
        {"shallower lower", Kind::Lower, 8, Kind::Lower, 6, false, 0x01},
        {"shallower upper", Kind::Upper, 8, Kind::Upper, 6, false, 0x02},
        {"lower onto exact", Kind::Exact, 10, Kind::Lower, 12, false, 0x01},
        {"upper onto exact", Kind::Exact, 10, Kind::UpperPv, 12, false, 0x42},
        {"all-lower onto absent lower", Kind::Upper, 6, Kind::AllLower, 4, true, 0x0B},
        {"all-lower onto plain lower", Kind::Lower, 4, Kind::AllLower, 6, false, 0x09},
        {"all-lower onto all-lower", Kind::AllLower, 4, Kind::AllLower, 6, true, 0x09},
        {"shallower all-lower", Kind::AllLower, 6, Kind::AllLower, 4, false, 0x09},
        {"plain lower clears the all mark", Kind::AllLower, 4, Kind::Lower, 6, true, 0x01},
        {"cut-upper onto absent upper", Kind::Lower, 6, Kind::CutUpper, 4, true, 0x07},
        {"cut-upper onto plain upper", Kind::Upper, 4, Kind::CutUpper, 6, false, 0x06},
        {"cut-upper onto cut-upper", Kind::CutUpper, 4, Kind::CutUpper, 6, true, 0x06},
        {"plain upper clears the cut mark", Kind::CutUpper, 4, Kind::Upper, 6, true, 0x02},
        {"exact over shallower bounds", Kind::LowerPv, 8, Kind::Exact, 10, true, TT_EXACT},
        {"exact under deeper bound", Kind::Upper, 12, Kind::Exact, 10, false, TT_EXACT},
    };
    // Moves carry ordering bits above bit 14, which the table must drop.
    const uint32_t firstMove = 0x2AB << 15 | 0x0ABC, secondMove = 0x1F << 15 | 0x1234;
    // The two values differ, so a side left over from the first store cannot pass for one written
    // by the second.
    const int firstValue = -120, secondValue = -29990;
    const uint64_t key = Key(0x5EEDF00D, 0x00ABCDE4);
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClearTransTable();
        // Must follow the clear, which sets the generation back to 0.
        searchGeneration = 7;
        const TransSlot *bucket = TransBucket(key);
        Apply(c.first, key, firstMove, c.firstDepth, firstValue);
        const TransEntry before = LoadTransEntry(bucket[0]);
        ASSERT_EQ(before.check, 0x5EEDF00Du);
        Apply(c.second, key, secondMove, c.secondDepth, secondValue);

        const TransEntry e = LoadTransEntry(bucket[c.inPlace ? 0 : 1]);
        // The next slot must still be empty, which shows that the second store did not leave an
        // extra copy.
        EXPECT_EQ(LoadTransEntry(bucket[c.inPlace ? 1 : 2]).check, 0u);
        if (!c.inPlace) {
            EXPECT_TRUE(SameEntry(LoadTransEntry(bucket[0]), before));
        }
        EXPECT_EQ(e.check, 0x5EEDF00Du);
        EXPECT_EQ(int(e.flags), int(c.flags));
        EXPECT_EQ(e.age, 7);
        EXPECT_EQ(e.unused, 0);
        if (SetsLower(c.second)) {
            EXPECT_EQ(e.lowerDepth, c.secondDepth);
            EXPECT_EQ(e.lowerValue, secondValue);
            EXPECT_EQ(e.hashMove, 0x1234);
        } else {
            // An upper bound has no move of its own. In place it keeps the move of the earlier
            // store, and in a new slot the move stays 0.
            EXPECT_EQ(e.hashMove, c.inPlace ? before.hashMove : 0);
            EXPECT_EQ(e.lowerDepth, c.inPlace ? before.lowerDepth : 0);
            EXPECT_EQ(e.lowerValue, c.inPlace ? before.lowerValue : 0);
        }
        if (SetsUpper(c.second)) {
            EXPECT_EQ(e.upperDepth, c.secondDepth);
            EXPECT_EQ(e.upperValue, secondValue);
        } else {
            EXPECT_EQ(e.upperDepth, c.inPlace ? before.upperDepth : 0);
            EXPECT_EQ(e.upperValue, c.inPlace ? before.upperValue : 0);
        }
    }
}

// Kept also covers an empty slot that stays empty.
enum class Outcome { Kept, Written, Wiped };

struct ExactCase {
    int exactDepth; // slot 0: an exact entry of the position
    int lowerDepth; // slot 1: a lower bound of the same position beside it
    int newDepth;   // then StoreExact at this depth
    Outcome slot[3];
};

// StoreExact walks the copies of a position, rewrites the first one that is not deeper and wipes
// later ones that are not deeper either. With depths 10 and 12 and a new depth of 12, slot 0 is
// written and slot 1 wiped; if slot 1 has depth 14 it survives. When both copies are deeper, the
// new entry takes slot 2.
TEST_F(TransTableTest, ExactStoreTakesFirstShallowerCopyAndWipesLaterOnes) {
    const ExactCase cases[] = {
        {10, 12, 12, {Outcome::Written, Outcome::Wiped, Outcome::Kept}},
        {10, 11, 12, {Outcome::Written, Outcome::Wiped, Outcome::Kept}},
        {10, 14, 12, {Outcome::Written, Outcome::Kept, Outcome::Kept}},
        {20, 6, 10, {Outcome::Kept, Outcome::Written, Outcome::Kept}},
        {20, 24, 10, {Outcome::Kept, Outcome::Kept, Outcome::Written}},
    };
    const uint64_t key = Key(0xC0FFEE01, 0x77770);
    for (const ExactCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.exactDepth) + "/" + std::to_string(c.lowerDepth) + " <- " +
                     std::to_string(c.newDepth));
        ClearTransTable();
        searchGeneration = 3;
        StoreExact(key, 0x101, c.exactDepth, 50, TT_EXACT);
        // A lower bound may not alter an exact entry, so this lands in slot 1 whatever its depth.
        // The assertion on before[1] confirms the setup.
        StoreLower(key, 0x202, c.lowerDepth, 60, 0);
        const TransSlot *bucket = TransBucket(key);
        TransEntry before[3];
        for (int i = 0; i < 3; i++)
            before[i] = LoadTransEntry(bucket[i]);
        ASSERT_EQ(before[1].check, 0xC0FFEE01u);

        StoreExact(key, 0x8303, c.newDepth, -75, TT_EXACT);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const TransEntry e = LoadTransEntry(bucket[i]);
            if (c.slot[i] == Outcome::Kept) {
                EXPECT_TRUE(SameEntry(e, before[i]));
            } else if (c.slot[i] == Outcome::Wiped) {
                TransEntry wiped{};
                // Flipping the top bit puts the age 128 generations away from the current one,
                // here 3 ^ 0x80 = 131, so the wiped slot does not look recent.
                wiped.age = 3 ^ 0x80;
                EXPECT_TRUE(SameEntry(e, wiped));
            } else {
                // Both bounds get the same depth and value. The move 0x8303 loses bit 15 and is
                // stored as 0x0303.
                const TransEntry written{
                    0xC0FFEE01, TT_EXACT, 3, uint8_t(c.newDepth), uint8_t(c.newDepth), -75,
                    -75,        0x0303,   0};
                EXPECT_TRUE(SameEntry(e, written));
            }
        }
        // StoreExact also feeds the PV table, even when deeper copies in the main table were kept.
        PvEntry pv;
        ASSERT_TRUE(ProbePv(key, pv));
        EXPECT_EQ(pv.value, -75);
        EXPECT_EQ(pv.move, 0x0303);
        EXPECT_EQ(pv.depth, c.newDepth);
    }
}

// Slots are filled in order, so generations never decrease along a case (an empty slot must
// stay the better victim while the bucket fills).
struct VictimCase {
    const char *name;
    int generation[4]; // of the store that filled each slot
    int depth[4];
    int refreshSlot; // slot refreshed at the final generation, or -1
    int finalGeneration;
    int victim;
};

// Age decides first, then depth, then slot order. The age difference is taken modulo 256: from
// generation 255 to 1 it is 2, so that slot is evicted despite its depth of 40. In the refresh
// case slot 0 is shallowest but current, so slot 1 goes, the first of three equal older ones.
TEST_F(TransTableTest, VictimIsOldestThenShallowestThenFirst) {
    const VictimCase cases[] = {
        {"shallowest of equally old", {5, 5, 5, 5}, {8, 4, 6, 4}, -1, 5, 1},
        {"first on a full tie", {5, 5, 5, 5}, {6, 6, 6, 6}, -1, 5, 0},
        {"older beats shallower", {4, 5, 5, 5}, {30, 2, 2, 2}, -1, 5, 0},
        {"age difference wraps at 256", {255, 1, 1, 1}, {40, 2, 2, 2}, -1, 1, 0},
        {"a refresh makes an entry young", {3, 3, 3, 3}, {2, 9, 9, 9}, 0, 4, 1},
    };
    for (const VictimCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClearTransTable();
        // All keys here share the low half 0x440, and a 1 MB table has a single piece, so they all
        // meet in this bucket.
        TransSlot *bucket = TransBucket(Key(1, 0x440));
        for (int i = 0; i < 4; i++) {
            searchGeneration = uint64_t(c.generation[i]);
            StoreUpper(Key(uint32_t(i + 1), 0x440), c.depth[i], 0, 0);
            ASSERT_EQ(LoadTransEntry(bucket[i]).check, uint32_t(i + 1)) << "fill order";
        }
        searchGeneration = uint64_t(c.finalGeneration);
        if (c.refreshSlot >= 0) RefreshTransAge(bucket[c.refreshSlot]);
        StoreLower(Key(99, 0x440), 0, 1, 0, 0);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(LoadTransEntry(bucket[i]).check, i == c.victim ? 99u : uint32_t(i + 1))
                << "slot " << i;
    }
}

// The PV table is one power-of-two block. The request is rounded down, 3 to 2 and 1000 to 512, and
// anything below 1 becomes 1.
TEST_F(TransTableTest, PvHashSizes) {
    const struct {
        int requested, reported;
        bool large;
    } cases[] = {{0, 1, false}, {-7, 1, false}, {1, 1, false}, {3, 2, false}, {1000, 512, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        if (c.large && Sanitized) continue;
        EXPECT_EQ(AllocPvHash(c.requested), c.reported);
        EXPECT_EQ(pvHashMask, uint64_t(c.reported) * 65536 - 4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(PvHash) % 64, 0u);
    }
    AllocPvHash(1);
}

TEST_F(TransTableTest, PvStoreMatchesFullKeyAndOverwritesWhateverTheDepth) {
    searchGeneration = 2;
    const uint64_t key = Key(0xABCD0123, 0x5678AA0);
    StorePv(key, 0x4000 | 0x123, 20, 150);
    // Shallower than the first store, yet it must win. The move bits from 15 up are dropped,
    // leaving 0x456, and -40000 shows that values here may exceed 16 bits.
    StorePv(key, 0xFFFF8000 | 0x456, 4, -40000);
    PvEntry e;
    ASSERT_TRUE(ProbePv(key, e));
    EXPECT_EQ(e.move, 0x456);
    EXPECT_EQ(e.depth, 4);
    EXPECT_EQ(e.value, -40000);
    EXPECT_EQ(e.age, 2);
    int copies = 0;
    for (int i = 0; i < 4; i++)
        copies += LoadPvEntry(PvBucket(key)[i]).keyHigh == 0xABCD0123;
    EXPECT_EQ(copies, 1);
    // Same bucket, one key half differing: no match, and a store takes an entry of its own.
    for (const uint64_t other : {key ^ uint64_t(1) << 40, key ^ uint64_t(1) << 20}) {
        // Bit 40 changes only the high half. Bit 20 changes the low half but lies above the 1 MB
        // mask 0xFFFC, so the bucket stays the same and only a comparison of the full key tells
        // the positions apart.
        EXPECT_FALSE(ProbePv(other, e));
        StorePv(other, 0x789, 6, 5);
        ASSERT_TRUE(ProbePv(other, e));
        EXPECT_EQ(e.move, 0x789);
        ASSERT_TRUE(ProbePv(key, e));
        EXPECT_EQ(e.move, 0x456);
    }

    // Victim: oldest, then shallowest.
    ClearPvHash();
    const int depths[4] = {9, 3, 7, 3};
    for (int i = 0; i < 4; i++)
        StorePv(Key(uint32_t(i + 1), 0x40), 0x11, depths[i], 0);
    // Slots 1 and 3 tie at depth 3, so the first of them, slot 1, is replaced and now holds depth
    // 12.
    StorePv(Key(99, 0x40), 0x22, 12, 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(LoadPvEntry(PvBucket(0x40)[i]).keyHigh, i == 1 ? 99u : uint32_t(i + 1)) << i;
    // A later store of key 1 refreshes it in place; the shallowest of the old ones goes next.
    NextGeneration();
    StorePv(Key(1, 0x40), 0x22, 1, 0);
    // Slot 0 has depth 1 but is current. The old slots have depths 12, 7 and 3, so slot 3 is the
    // victim.
    StorePv(Key(100, 0x40), 0x22, 1, 0);
    EXPECT_EQ(LoadPvEntry(PvBucket(0x40)[0]).keyHigh, 1u);
    EXPECT_EQ(LoadPvEntry(PvBucket(0x40)[3]).keyHigh, 100u);
}

// Reads the first field of statm, the total virtual size in pages, and converts it to bytes. The
// result is 0 if the file cannot be opened or parsed.
uint64_t VirtualBytes() {
    unsigned long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

// With 400 MB of address space to spare, the first size that fits is 256 MB for either table.
// (Sizes below the allocator's mapping threshold could still come from memory it already
// holds, so only large sizes give a predictable answer.)
TEST_F(TransTableTest, RefusedMemoryFallsBackToSmallerTables) {
    if (Sanitized) GTEST_SKIP() << "sanitizers reserve address space of their own";
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(VirtualBytes() + (uint64_t(400) << 20));
    // A limit already below the planned one would change which size fits first, so the expected
    // 256 MB would not hold.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < tight.rlim_cur)
        GTEST_SKIP() << "address space already limited";
    // The lines go through the search's reports.
    static std::string out;
    out.clear();
    const SearchReports reports = searchReports;
    searchReports.text = [](const char *line) { out += std::string(line) + "\n"; };
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const int pv = AllocPvHash(1024);
    const uint64_t pvMask = pvHashMask;
    // Gives back the 256 MB PV table before the next request. Otherwise only about 144 MB would be
    // left, and the main table could not reach 256 MB. The mask is saved first because this call
    // changes it.
    AllocPvHash(1);
    const int trans = AllocTransTable(65536);
    // The limit and the reports are restored before the checks, so that a failing check can
    // allocate memory for its message.
    setrlimit(RLIMIT_AS, &saved);
    searchReports = reports;
    EXPECT_EQ(pv, 256);
    EXPECT_EQ(pvMask, uint64_t(256) * 65536 - 4);
    EXPECT_EQ(trans, 256);
    EXPECT_EQ(TransTableMb(), 256);
    EXPECT_NE(out.find("info string PVHash of 1024 MB not available, using 256 MB"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("info string Hash of 65536 MB not available, using 256 MB"),
              std::string::npos)
        << out;
    // The low half is all ones, so the entry goes to the last bucket, which shows that the
    // fallback table is usable up to its end.
    const uint64_t key = Key(0x0BADCAFE, 0xFFFFFFFF);
    StoreExact(key, 0x77, 5, 11, TT_EXACT);
    EXPECT_EQ(LoadTransEntry(*TransBucket(key)).lowerValue, 11);
}

// Two threads store and probe the same bucket; every field read must be one some thread wrote.
TEST_F(TransTableTest, ConcurrentStoresAndProbesStayWellFormed) {
    const int iterations = Sanitized ? 50000 : 200000;
    // Each thread counts in its own `bad` and adds the sum once at the end, so the counter does
    // not synchronise the threads while they race.
    std::atomic<int> malformed{0};
    auto worker = [&](uint64_t seed) {
        uint64_t x = seed;
        auto next = [&x] {
            // A xorshift step. The state must not be 0, or it would stay 0 forever; both seeds are
            // non-zero.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            return x;
        };
        int bad = 0;
        for (int n = 0; n < iterations; n++) {
            const uint64_t r = next();
            // Six positions compete for four slots, so the threads keep evicting each other's
            // entries as well as updating shared ones.
            const uint64_t key = Key(uint32_t(r % 6 + 1), 0x1230);
            // The random bits from 23 up must be dropped by the table. What remains is 0x100 to
            // 0x107, a pattern that a mixed-up entry is unlikely to match.
            const uint32_t move = uint32_t(r >> 8 & 0xFF800000) | 0x100 | uint32_t(r >> 20 & 7);
            // Depths run from 1 to 32 and values from -255 to 256, the range checked below.
            const int depth = int(r >> 24 & 31) + 1, value = int(r >> 32 & 511) - 255;
            switch (r >> 40 & 7) {
            case 0:
                StoreLower(key, move, depth, value, TT_PV_LOWER);
                break;
            case 1:
                StoreUpper(key, depth, value, 0);
                break;
            case 2:
                StoreAllLower(key, move, depth, value);
                break;
            case 3:
                StoreCutUpper(key, depth, value);
                break;
            case 4:
                StoreExact(key, move, depth, value, TT_EXACT);
                break;
            default:
                StoreLower(key, move, depth, value, 0);
                break;
            }
            TransSlot *bucket = TransBucket(key);
            for (int i = 0; i < 4; i++) {
                const TransEntry e = LoadTransEntry(bucket[i]);
                if (e.hashMove != 0 && (e.hashMove & ~7) != 0x100) bad++;
                // A side that was never written holds 0, which is inside the range, so no test of
                // the flags is needed.
                if (e.lowerValue < -255 || e.lowerValue > 256) bad++;
                if (e.upperValue < -255 || e.upperValue > 256) bad++;
                // Adds age refreshes to the race. The other thread may have replaced the slot
                // since it was loaded.
                if (e.check == uint32_t(key >> 32) && e.lowerDepth >= depth)
                    RefreshTransAge(bucket[i]);
            }
            PvEntry pv;
            if (ProbePv(key, pv) && pv.move != 0 && (pv.move & ~7) != 0x100) bad++;
            // Runs the fill count against live stores now and then, often enough to overlap them
            // without dominating the run time.
            if (n % 4096 == 0) HashFull(r);
        }
        malformed += bad;
    };
    std::thread a(worker, 0x123456789ULL), b(worker, 0xFEDCBA987ULL);
    // Both threads use locals of this test by reference, so they must finish before the result is
    // read and the test returns.
    a.join();
    b.join();
    EXPECT_EQ(malformed.load(), 0);
}

} // namespace
