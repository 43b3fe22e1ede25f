#include "egdb/triple.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egdb/egdb_options.h"
#include "egdb/table_scan.h"
#include "egdb/triple_layout.h"
#include "platform/directory.h"

bool tripleBasesLoaded = false;
bool dbInEval = true;
int tripleTableCount = 0;
TripleTable TripleTables[MaxTripleTables];
TableShape TripleShapes[MaxTripleTables];
DbRegistry TripleRegistry;
TripleTotals tripleTotals;

namespace {

// Protocol output of the loader; loading runs on the main thread between searches.
void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

constexpr int HeaderBytes = TripleHeaderBytes;
constexpr uint64_t MaxPositions = TripleMaxPositions;

// The two states other than s, lower one first.
constexpr uint8_t OtherState[4][2] = {{0, 0}, {2, 3}, {1, 3}, {1, 2}};

// The state after a run byte c in state s: the same after a single position (bit 5), else the
// other state that bit 6 selects. One load instead of branches on bits that follow no pattern.
struct StateSteps {
    uint8_t next[4][256];
};
constexpr StateSteps MakeStateSteps() {
    StateSteps t{};
    for (int s = 1; s <= 3; s++)
        for (int c = 0; c < 256; c++)
            t.next[s][c] =
                (c & TripleSingleBit) ? uint8_t(s) : OtherState[s][(c & TripleSelectBit) ? 1 : 0];
    return t;
}
constexpr StateSteps NextState = MakeStateSteps();
// The decoder reads the single and select bits by their positions.
static_assert(TripleSingleBit == 1 << 5 && TripleSelectBit == 1 << 6, "run group bits");

// The length of the run a group's first byte starts, its continuation bytes read (p moves past
// them); bits past the 40th are dropped, a run that long covers every block anyway. Bounded,
// the block's end stops the reading: false when it comes inside the continuation bytes.
template <bool Bounded>
__attribute__((always_inline)) inline bool ReadRun(uint32_t code, const uint8_t *&p,
                                                   const uint8_t *end, int64_t &run) {
    run = code & TripleRunLowMask;
    if (__builtin_expect(!(code & TripleMoreBit), 1)) return true;
    for (int shift = TripleRunLowBits; !Bounded || p < end; shift += TripleMoreBits) {
        const uint8_t more = *p++;
        if (shift < 40) run += int64_t(more & TripleMoreMask) << shift;
        if (!(more & TripleMoreBit)) return true;
    }
    return false;
}

uint32_t Read32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Why a file was refused, printed with its path.
bool Refuse(const std::string &path, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool Refuse(const std::string &path, const char *format, ...) {
    char reason[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    Say("info string TripleBase %s refused: %s\n", path.c_str(), reason);
    return false;
}

struct FileCloser {
    std::FILE *file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// The header bytes a table does not use are written as zero; others mean the file is not what
// its name says.
bool UnusedBytesZero(const std::string &path, const uint8_t *header,
                     std::initializer_list<int> unused) {
    for (int at : unused)
        if (header[at] != 0)
            return Refuse(path, "header byte %d is %d, not 0", at, header[at]);
    return true;
}

// A copy of a text in memory of its own.
char *CopyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Header values must name each of the three values once.
bool ValidValues(const uint8_t *header) {
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 3; i++) {
        if (header[i] < 1 || header[i] > 3 || seen[header[i]]) return false;
        seen[header[i]] = true;
    }
    return true;
}

// About this many buckets a block: each entry costs 8 bytes beside the block's 64. Buckets
// stay small enough for the entry's position fields.
constexpr int JumpsPerBlock = 2;
constexpr int MaxJumpShift = 13;
constexpr uint32_t JumpFieldMask = 0x3FFF;
static_assert((1u << MaxJumpShift) <= JumpFieldMask, "bucket size fits the jump fields");

// Reads a block's run groups in order, as the decoder does, noting where each group starts
// and which positions it decides.
struct GroupWalk {
    const uint8_t *p;      // the current group
    const uint8_t *end;    // the block's end
    const uint8_t *next;   // the byte after the current group
    uint32_t code;         // its first byte
    uint32_t state;        // the state before it
    int64_t reached;       // the first position it decides
    int64_t upto;          // the position after the last it decides
    bool complete;         // false when the block ends inside its continuation bytes

    // Moves to the group that decides position x; false when the block ends first.
    bool Find(int64_t x) {
        for (;;) {
            code = *p;
            next = p + 1;
            int64_t run;
            complete = ReadRun<true>(code, next, end, run);
            upto = reached + ((code >> 5) & 1) + run;
            if (upto > x) return true;
            if (next >= end) return false;
            reached = upto;
            state = NextState.next[state][code];
            p = next;
        }
    }
};

// The jump table of a loaded table with blocks: walks every block's run groups once and
// notes, for each bucket starting in the block, the group its first position lies in. Out of
// line, the walk keeps its variables in registers (loading is 5 % faster).
__attribute__((noinline)) bool BuildJumps(TripleTable &t) {
    const uint32_t n = t.blockCount;
    const uint64_t positions = t.positions;
    int shift = 0;
    while (shift < MaxJumpShift && (positions >> (shift + 1)) >= uint64_t(JumpsPerBlock) * n)
        shift++;
    const int64_t span = int64_t(1) << shift;
    const uint64_t count = ((positions - 1) >> shift) + 1;
    t.jump = static_cast<TripleJump *>(std::malloc(count * sizeof(TripleJump)));
    if (!t.jump) return false;
    t.jumpShift = shift;
    // A bucket decoded the long way names the block its first position lies in.
    auto longWay = [](uint32_t block) { return TripleJump{block, 0}; };
    // A bucket whose last positions lie in the next block, which must then decode the short
    // way too, and the block of its first position.
    uint64_t pending = count;
    uint32_t pendingBlock = 0;
    for (uint32_t b = 0; b < n; b++) {
        const int64_t first = t.start[b] >> 2;
        const int64_t next = b + 1 < n ? int64_t(t.start[b + 1] >> 2) : int64_t(positions);
        // A block starting where the next one starts holds no position.
        if (next == first) continue;
        const uint64_t before = pending;
        const uint32_t beforeBlock = pendingBlock;
        pending = count;
        const uint64_t firstBucket = uint64_t(first + span - 1) >> shift;
        GroupWalk w{t.data + size_t(b) * t.blockSize, nullptr, nullptr, 0,
                    t.stateOf[t.start[b] & 3], first, first, true};
        w.end = w.p + t.blockSize;
        uint64_t i = firstBucket;
        for (; int64_t(i << shift) < next; i++) {
            const int64_t at = int64_t(i << shift);
            if (!w.Find(at)) break;
            const bool tail = b + 1 < n && next - at < span;
            const int64_t toNext = tail ? next - at : span;
            TripleJump &j = t.jump[i];
            if (tail && b + 2 < n && int64_t(t.start[b + 2] >> 2) < at + span) {
                // More than one block starts in the bucket.
                j = longWay(b);
                continue;
            }
            if (tail) {
                pending = i;
                pendingBlock = b;
            }
            uint32_t resumeState;
            int64_t decided;
            if ((w.code & TripleSingleBit) && at == w.reached) {
                // The bucket starts on a single position: decoding starts at its group.
                j.offset = uint32_t(w.p - t.data);
                resumeState = w.state;
                decided = 0;
            } else {
                j.offset = uint32_t(w.next - t.data);
                resumeState = NextState.next[w.state][w.code];
                decided = std::min(w.upto - at, toNext);
            }
            const uint32_t nextState = tail ? t.stateOf[t.start[b + 1] & 3] : 0;
            j.info = resumeState | nextState << 2 | uint32_t(decided) << 4 | uint32_t(toNext) << 18;
        }
        // The block's runs must reach its last position through complete groups, or its
        // positions are decoded the long way.
        const bool regular = int64_t(i << shift) >= next && w.Find(next - 1) && w.complete;
        if (!regular) {
            if (before < count) t.jump[before] = longWay(beforeBlock);
            for (uint64_t k = firstBucket; k < count && int64_t(k << shift) < next; k++)
                t.jump[k] = longWay(b);
        }
    }
    return true;
}

// Reads the block start table and the blocks into t; false (with the reason printed) when the
// file does not hold what its header says. Nothing beyond the start table is read (or
// allocated) before the start table has been found sound; hash takes every byte read.
bool ReadBlocks(std::FILE *file, const std::string &path, long long fileSize,
                const uint8_t *header, const TableShape &shape, TripleTable &t, StreamHash &hash) {
    const uint32_t dataBytes = Read32(header + TripleDataBytesAt);
    const uint32_t positions = Read32(header + TriplePositionsAt);
    const uint32_t blockSize =
        uint32_t(header[TripleBlockSizeAt]) | uint32_t(header[TripleBlockSizeAt + 1]) << 8;
    if (!ValidValues(header))
        return Refuse(path, "header values %d %d %d are not 1, 2 and 3", header[0], header[1],
                      header[2]);
    if (!UnusedBytesZero(path, header, {3, 14, 15})) return false;
    if (blockSize == 0) return Refuse(path, "block size 0");
    if (dataBytes == 0 || dataBytes % blockSize != 0)
        return Refuse(path, "data size %u is not a positive multiple of the block size %u",
                      dataBytes, blockSize);
    if (positions != shape.positions)
        return Refuse(path, "%u positions, the table's index range is %llu", positions,
                      (unsigned long long)shape.positions);
    if (positions >= MaxPositions) return Refuse(path, "index range %u too large", positions);
    const uint32_t n = dataBytes / blockSize;
    // Every block starts at a later position than the one before.
    if (n > positions) return Refuse(path, "%u blocks for %u positions", n, positions);
    const long long expected = HeaderBytes + 4LL * n + (long long)dataBytes;
    if (fileSize != expected)
        return Refuse(path, "%lld bytes, the header gives %lld (%s)", fileSize, expected,
                      fileSize < expected ? "truncated" : "trailing bytes");

    int shift = 0;
    while ((uint64_t(1) << (shift + 1)) <= n) shift++;
    const uint64_t entries = uint64_t(2) << shift;
    t.start = static_cast<uint32_t *>(std::malloc(entries * sizeof(uint32_t)));
    if (!t.start) return Refuse(path, "not enough memory for %u blocks", n);
    uint8_t *raw = reinterpret_cast<uint8_t *>(t.start);
    if (std::fread(raw, 4, n, file) != n) return Refuse(path, "read failed");
    HashAdd(hash, raw, size_t(n) * 4);
    for (uint32_t b = 0; b < n; b++) {
        // In place: entry b's bytes are read before entry b is written.
        const uint32_t e = Read32(raw + size_t(b) * 4);
        const uint32_t first = e >> 2;
        if ((e & 3) == 0) return Refuse(path, "block %u starts with value 0", b);
        if (b == 0 && first != 0) return Refuse(path, "the first block starts at %u, not 0", first);
        if (b > 0 && first < (t.start[b - 1] >> 2))
            return Refuse(path, "block start table out of order at block %u", b);
        if (first >= positions)
            return Refuse(path, "block %u starts at %u, past the last position", b, first);
        t.start[b] = e;
    }
    for (uint64_t b = n; b < entries; b++) t.start[b] = positions << 2;
    // Cache-line aligned, so that a 64-byte block is one line.
    t.data = static_cast<uint8_t *>(std::aligned_alloc(64, (size_t(dataBytes) + 63) & ~size_t(63)));
    if (!t.data) return Refuse(path, "not enough memory for %u bytes", dataBytes);
    if (std::fread(t.data, 1, dataBytes, file) != dataBytes) return Refuse(path, "read failed");
    HashAdd(hash, t.data, dataBytes);
    t.blocks = true;
    t.blockSize = blockSize;
    t.blockCount = n;
    t.positions = positions;
    t.searchShift = shift;
    for (int s = 1; s <= 3; s++) t.value[s] = header[s - 1];
    for (int s = 1; s <= 3; s++) t.stateOf[t.value[s]] = uint8_t(s);
    if (!BuildJumps(t)) return Refuse(path, "not enough memory for %u blocks", n);
    return true;
}

// A single-value table holds its header alone, whose sizes are zero and whose position count
// is the material's.
bool CheckSingleValue(const std::string &path, long long fileSize, const uint8_t *header,
                      const TableShape &shape) {
    if (header[0] < 1 || header[0] > 3)
        return Refuse(path, "single value %d is not 1, 2 or 3", header[0]);
    if (fileSize != HeaderBytes)
        return Refuse(path, "a single-value table of %lld bytes, not %d", fileSize, HeaderBytes);
    if (!UnusedBytesZero(path, header, {2, 3, 14, 15})) return false;
    const uint32_t dataBytes = Read32(header + TripleDataBytesAt);
    const uint32_t positions = Read32(header + TriplePositionsAt);
    const uint32_t blockSize =
        uint32_t(header[TripleBlockSizeAt]) | uint32_t(header[TripleBlockSizeAt + 1]) << 8;
    if (dataBytes != 0 || blockSize != 0)
        return Refuse(path, "a single-value table with data size %u and block size %u", dataBytes,
                      blockSize);
    // The count field holds 32 bits: the generator writes the range modulo 2^32.
    if (positions != uint32_t(shape.positions))
        return Refuse(path, "%u positions, the table's index range is %llu", positions,
                      (unsigned long long)shape.positions);
    return true;
}

void CountHit(Position &pos) {
    __atomic_store_n(&pos.tbHits, __atomic_load_n(&pos.tbHits, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELAXED);
}

void FreeTable(TripleTable &t) {
    std::free(t.start);
    std::free(t.jump);
    std::free(t.data);
    std::free(t.source);
    t = TripleTable{};
}

// The look-up is a search over values -1, 0 and +1 with a window (alpha, beta): a result at or
// below alpha is an upper bound, one at or above beta a lower bound, anything between exact.
// A position whose table is missing is not given up at once: a sibling found later may still
// settle its parent (a win for the side to move there), and only then is the look-up answered.
template <Color Us> bool Resolve(Position &pos, int alpha, int beta, int &value);

// Whether the king of side C is attacked, from the board alone.
template <Color C> bool KingAttacked(const Position &pos) {
    constexpr int Opp = ColorBase<Opposite(C)>;
    const Square k = C == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const Bitboard *bb = pos.pieceBB;
    const Bitboard queens = bb[Opp + Queen];
    const Bitboard diagonal = bb[Opp + LightBishop] | bb[Opp + DarkBishop] | queens;
    const Bitboard straight = bb[Opp + Rook] | queens;
    return (PawnAttacks<C>(k) & bb[Opp + Pawn]) || (KnightAttacks[k] & bb[Opp + Knight]) ||
           (KingAttacks[k] & bb[Opp + King]) ||
           ((BishopRays[k] & diagonal) && (BishopAttacksOf(pos, k) & diagonal)) ||
           ((RookRays[k] & straight) && (RookAttacksOf(pos, k) & straight));
}

// Values are never above +1: a win ends a search whatever the window.
inline bool Settles(int best, int beta) { return best >= beta || best == 1; }

// A position that is not resolved through its evasions: its direct value (when the table has
// it), raised by the captures and promotions of GenCaptures where they do better.
template <Color Us>
bool ResolveCaptures(Position &pos, int alpha, int beta, bool haveDirect, int direct, int &value) {
    constexpr Color Them = Opposite(Us);
    int best = haveDirect ? direct : -1;
    if (haveDirect && Settles(best, beta)) {
        value = best;
        return true;
    }
    bool missing = !haveDirect;
    Move list[MaxMoves];
    const Move *end = GenCaptures<Us>(pos, list, pos.pieceBB[ColorBase<Them>]);
    for (const Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMove<Us>(pos, move);
        ComputeAttackInfo(pos);
        const PlyState *child = pos.state;
        if (Us == White ? child->whiteKingCheckers : child->blackKingCheckers) {
            UnmakeMove<Us>(pos, move);
            continue;
        }
        int childValue;
        const bool found = Resolve<Them>(pos, -beta, -std::max(alpha, best), childValue);
        UnmakeMove<Us>(pos, move);
        if (!found) {
            missing = true;
            continue;
        }
        if (-childValue > best) {
            best = -childValue;
            if (Settles(best, beta)) {
                value = best;
                return true;
            }
        }
    }
    if (missing) return false;
    value = best;
    return true;
}

// A position in check with five or more men (its table need not hold it): the best of its
// legal evasions. Each evasion's position is probed directly first; its direct value bounds
// what the evasion can give (the opponent can only improve on it with a capture). The probes
// of all evasions go together, each step (the jump entry, then the run bytes) fetched for all
// of them before the next, so that their memory loads overlap. The evasions are then settled
// in the order of their bounds, best first (captures of the checker first among equals), until
// no bound left can beat the best value found: a lost position costs one probe an evasion.
template <Color Us> bool ResolveEvasions(Position &pos, int alpha, int beta, int &value) {
    constexpr Color Them = Opposite(Us);
    Move generated[MaxMoves];
    const Move *const generatedEnd = GenEvasions<Us>(pos, generated, ~0ULL);
    if (generatedEnd == generated) {
        value = -1;
        return true;
    }
    // Captures first, each group in the generator's order.
    Move list[MaxMoves];
    Move *end = list;
    for (const Move *m = generated; m < generatedEnd; m++)
        if (pos.board[ToSq(*m)]) *end++ = *m;
    for (const Move *m = generated; m < generatedEnd; m++)
        if (!pos.board[ToSq(*m)]) *end++ = *m;

    struct Evasion {
        Move move;
        TripleSpot spot;
        TripleResume resume;
        int8_t bound;  // the most the evasion can give the side to move
        int8_t direct; // the direct value after it, when probed
        bool probed;
    };
    Evasion evasions[MaxMoves];
    int count = 0;
    for (const Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMove<Us>(pos, move);
        // Whether the evasion is legal and whether it checks is all a probe needs; the attack
        // information waits until the evasion is settled.
        if (KingAttacked<Us>(pos)) {
            UnmakeMove<Us>(pos, move);
            continue;
        }
        Evasion &e = evasions[count++];
        e.move = move;
        e.bound = 1;
        e.direct = 0;
        // A check given back with five or more men, an en-passant square after a double step
        // or a missing table: settled by the full look-up, with no bound known.
        const bool checked = KingAttacked<Them>(pos);
        e.probed = !(checked && PopCount(pos.occupied) > 4) && !pos.state->epSquare &&
                   FindTripleSpot(pos, e.spot);
        if (e.probed && e.spot.table->blocks)
            __builtin_prefetch(&e.spot.table->jump[e.spot.index >> e.spot.table->jumpShift]);
        UnmakeMove<Us>(pos, move);
    }
    for (int i = 0; i < count; i++) {
        Evasion &e = evasions[i];
        if (!e.probed || !e.spot.table->blocks) continue;
        e.resume = TripleResumeOf(*e.spot.table, e.spot.index);
        if (e.resume.bytes) __builtin_prefetch(e.resume.bytes);
    }
    for (int i = 0; i < count; i++) {
        Evasion &e = evasions[i];
        if (!e.probed) continue;
        const TripleTable &t = *e.spot.table;
        e.direct = int8_t(2 - (t.blocks ? DecodeTripleResume(t, e.resume) : t.value[1]));
        e.bound = int8_t(-e.direct);
        CountHit(pos);
    }

    // Stable insertion sort by bound, highest first.
    for (int i = 1; i < count; i++) {
        const Evasion e = evasions[i];
        int j = i;
        for (; j > 0 && evasions[j - 1].bound < e.bound; j--) evasions[j] = evasions[j - 1];
        evasions[j] = e;
    }
    int best = -1;
    bool missing = false;
    for (int i = 0; i < count; i++) {
        const Evasion &e = evasions[i];
        const int floor = std::max(alpha, best);
        if (e.bound <= floor) {
            // No evasion left can beat the floor: an upper bound when it is alpha.
            if (missing) return false;
            value = std::max(best, int(e.bound));
            return true;
        }
        MakeMove<Us>(pos, e.move);
        ComputeAttackInfo(pos);
        int childValue;
        const bool found =
            e.probed ? ResolveCaptures<Them>(pos, -beta, -floor, true, e.direct, childValue)
                     : Resolve<Them>(pos, -beta, -floor, childValue);
        UnmakeMove<Us>(pos, e.move);
        if (!found) {
            missing = true;
            continue;
        }
        if (-childValue > best) {
            best = -childValue;
            if (Settles(best, beta)) {
                value = best;
                return true;
            }
        }
    }
    if (missing) return false;
    value = best;
    return true;
}

template <Color Us> bool Resolve(Position &pos, int alpha, int beta, int &value) {
    const PlyState *st = pos.state;
    if (st->castling || st->epSquare) return false;
    if (Us == White ? st->blackKingCheckers : st->whiteKingCheckers) return false;
    // With five or more men a position in check is resolved through its evasions (the tables
    // need not hold it); otherwise captures and promotions are tried beside the direct value.
    const bool inCheck = (Us == White ? st->whiteKingCheckers : st->blackKingCheckers) != 0;
    if (inCheck && PopCount(pos.occupied) > 4) return ResolveEvasions<Us>(pos, alpha, beta, value);
    int direct;
    const bool haveDirect = TripleProbe(pos, direct);
    return ResolveCaptures<Us>(pos, alpha, beta, haveDirect, direct, value);
}

}  // namespace

void InitTripleBases() {
    ClearRegistry(TripleRegistry);
    tripleTableCount = 0;
    tripleTotals = TripleTotals{};
    tripleBasesLoaded = false;
    dbInEval = true;
}

void UnloadTripleBases() {
    for (int i = 0; i < tripleTableCount; i++) FreeTable(TripleTables[i]);
    ClearRegistry(TripleRegistry);
    tripleTableCount = 0;
    tripleTotals = TripleTotals{};
}

namespace {

// What a table adds to the totals of the memory line.
void CountTable(const TripleTable &t, int sign) {
    if (!t.blocks) return;
    tripleTotals.dataBytes += sign * int64_t(t.blockCount) * t.blockSize;
    tripleTotals.startEntries += sign * (int64_t(2) << t.searchShift);
    tripleTotals.blocks += sign * int64_t(t.blockCount);
}

// Reads the open file into t, checking it against its manifest entry when it has one; false
// with the reason printed.
bool ReadTripleFile(std::FILE *file, const std::string &path, long long size,
                    const ManifestEntry *entry, TableShape &shape, TripleTable &t) {
    if (entry && uint64_t(size) != entry->size)
        return Refuse(path, "%lld bytes, the manifest gives %llu", size,
                      (unsigned long long)entry->size);
    uint8_t header[HeaderBytes] = {};
    const size_t got = std::fread(header, 1, HeaderBytes, file);
    StreamHash hash;
    HashStart(hash);
    HashAdd(hash, header, got);
    if (got >= 2 && header[1] == 0) {
        // A single-value table: the first byte answers every position.
        if (!CheckSingleValue(path, size, header, shape)) return false;
        t.blocks = false;
        t.value[1] = header[0];
        t.positions = uint32_t(std::min<uint64_t>(shape.positions, 0xFFFFFFFFu));
        shape.singleValue = true;
    } else {
        if (got < size_t(HeaderBytes)) return Refuse(path, "truncated header");
        if (!ReadBlocks(file, path, size, header, shape, t, hash)) return false;
        shape.singleValue = false;
    }
    if (entry && HashEnd(hash) != entry->hash)
        return Refuse(path, "checksum differs from the manifest");
    return true;
}

} // namespace

bool LoadTripleFile(const char *directory, const char *prefix, const char *name,
                    const Manifest *manifest) {
    const std::string fileName = std::string(prefix) + name;
    const std::string path = std::string(directory) + "/" + fileName;
    char shortName[MaxUnits + 1];
    TableShape shape;
    if (!std::strcmp(name, "K") || !std::strcmp(name, "k")) {
        // The bare kings: no unit at all, the table a capture of the last unit reaches.
        shortName[0] = 0;
        TableShapeFromName("", IndexFamily::Triple, shape);
    } else if (!NormaliseTableName(name, shortName) ||
               !TableShapeFromName(shortName, IndexFamily::Triple, shape)) {
        return Refuse(path, "table name %s not understood", name);
    }
    if (tripleTableCount >= MaxTripleTables)
        return Refuse(path, "more than %d tables", MaxTripleTables);
    Manifest own;
    if (!manifest) {
        own = DirectoryManifest(directory);
        manifest = &own;
    }
    const ManifestEntry *entry = manifest->Find(fileName);
    if (entry) entry->met = true;
    if (entry && entry->damagedLine) return Refuse(path, "%s", DamagedLineReason(*entry).c_str());
    const bool checked = entry != nullptr;

    // One table per material: a file its manifest lists wins over one no manifest lists,
    // whatever the order of the directories; otherwise the first one loaded stays.
    const int32_t held = TripleRegistry.entry[RegistryKey(shape.code)];
    const int replaced = held < 0 ? -1 : held & 0xFFFF;
    if (replaced >= 0) {
        const TripleTable &other = TripleTables[replaced];
        if (other.source && path == other.source) return false;
        if (other.checked || !checked) {
            Say("info string TripleBase %s skipped: %s holds the same table%s\n", path.c_str(),
                other.source ? other.source : "another file",
                other.checked ? " and its manifest lists it" : " and was loaded first");
            return false;
        }
    }

    long long size;
    const char *why;
    std::FILE *file = OpenRegularFile(path.c_str(), size, why);
    if (!file) {
        if (!std::strcmp(why, "missing")) {
            Say("No file %s\n", path.c_str());
            return false;
        }
        return Refuse(path, "%s", why);
    }
    FileCloser closer{file};
    if (!entry && manifest->present)
        Say("info string TripleBase %s unchecked: not in its directory's manifest\n", path.c_str());

    TripleTable &t = TripleTables[tripleTableCount];
    t = TripleTable{};
    if (!ReadTripleFile(file, path, size, entry, shape, t)) {
        FreeTable(t);
        return false;
    }
    std::snprintf(t.name, sizeof t.name, "%s", shortName);
    t.checked = checked;
    t.source = CopyText(path);
    int number = tripleTableCount;
    if (replaced >= 0) {
        Say("info string TripleBase %s used in place of %s: the same table, and its manifest "
            "lists it\n",
            path.c_str(), TripleTables[replaced].source);
        CountTable(TripleTables[replaced], -1);
        FreeTable(TripleTables[replaced]);
        TripleTables[replaced] = t;
        t = TripleTable{};
        number = replaced;
    } else {
        tripleTableCount++;
    }
    CountTable(TripleTables[number], 1);
    TripleShapes[number] = shape;
    RegisterTable(TripleRegistry, number, shape);
    return true;
}

void LoadTripleBases() {
    LoadTripleDirectory(tripleBaseDirectory);
}

void LoadTripleDirectory(const char *directory) {
    tripleBasesLoaded = true;
    UnloadTripleBases();
    static const char *const readPrefixes[] = {"TRIPLE.", "triple.", nullptr};
    if (directory[0])
        ScanTableDirectories(directory, {"2", "3", "4", "5", "Z"},
                             {"TripleBase", "TRIPLE.", "triple.", readPrefixes, LoadTripleFile});
    else
        Say("info string OrrelTripleBaseDirectory is not set\n");
    const int64_t megabytes =
        ((tripleTotals.dataBytes + 4 * tripleTotals.startEntries) >> 20) + tripleTableCount / 256 + 1;
    Say("info string %d OrrelTripleBases (%dmb): %lld data %lld+%lld indici\n", tripleTableCount,
        int(megabytes), (long long)tripleTotals.dataBytes, (long long)tripleTotals.startEntries,
        (long long)tripleTotals.blocks);
}

TripleBlockStart TripleBlockOf(const TripleTable &t, uint32_t x) {
    // The last block starting at or before x: a search of fixed depth over the start table,
    // whose entries past the last block lie past every position.
    const uint32_t *start = t.start;
    uint32_t b = 0;
    for (uint32_t step = uint32_t(1) << t.searchShift; step; step >>= 1)
        if ((start[b + step] >> 2) <= x) b += step;
    return TripleBlockStart{b, start[b]};
}

int DecodeTripleBlock(const TripleTable &t, TripleBlockStart block, uint32_t x) {
    // Walk the runs of the block from its start state; past its end the last state holds.
    uint32_t state = t.stateOf[block.entry & 3];
    int64_t n = int64_t(x) - int64_t(block.entry >> 2);
    const uint8_t *p = t.data + size_t(block.block) * t.blockSize;
    const uint8_t *const end = p + t.blockSize;
    while (p < end) {
        const uint32_t code = *p++;
        int64_t run;
        ReadRun<true>(code, p, end, run);
        // A single position of the other state: the answer when it is the one looked for.
        const uint32_t single = (code >> 5) & 1;
        if ((n | int64_t(single ^ 1)) == 0) return t.value[OtherState[state][(code >> 6) & 1]];
        state = NextState.next[state][code];
        n -= run + single;
        if (n < 0) return t.value[state];
    }
    return t.value[state];
}

TripleResume TripleResumeOf(const TripleTable &t, uint32_t x) {
    const TripleJump j = t.jump[x >> t.jumpShift];
    const uint32_t d = x & ((uint32_t(1) << t.jumpShift) - 1);
    const uint32_t state = j.info & 3;
    const uint32_t decided = (j.info >> 4) & JumpFieldMask;
    const uint32_t toNext = j.info >> 18;
    // Inside the run the bucket starts in: no byte to read.
    if (d < decided) return TripleResume{nullptr, 0, state};
    if (toNext == 0) {
        // From the block the bucket starts in to the last one starting at or before x (the
        // start table's entries past the last block lie past every position), decoded from
        // its start.
        uint32_t b = j.offset;
        while ((t.start[b + 1] >> 2) <= x) b++;
        const int value = DecodeTripleBlock(t, TripleBlockStart{b, t.start[b]}, x);
        return TripleResume{nullptr, 0, t.stateOf[value]};
    }
    if (d >= toNext) {
        // In the next block, from its start: the block after the one the offset lies in (an
        // offset past a group may be the block's end).
        const uint32_t block = (j.offset - (decided != 0)) / t.blockSize + 1;
        return TripleResume{t.data + size_t(block) * t.blockSize, int64_t(d - toNext),
                            (j.info >> 2) & 3};
    }
    return TripleResume{t.data + j.offset, int64_t(d - decided), state};
}

int DecodeTripleResume(const TripleTable &t, TripleResume r) {
    if (!r.bytes) return t.value[r.state];
    // The same walk as DecodeTripleBlock's, without its end test: the jump table sends here
    // only positions whose runs end inside the block.
    const uint8_t *p = r.bytes;
    uint32_t state = r.state;
    int64_t n = r.n;
    for (;;) {
        const uint32_t code = *p++;
        int64_t run;
        ReadRun<false>(code, p, nullptr, run);
        const uint32_t single = (code >> 5) & 1;
        if ((n | int64_t(single ^ 1)) == 0) return t.value[OtherState[state][(code >> 6) & 1]];
        state = NextState.next[state][code];
        n -= run + single;
        if (n < 0) return t.value[state];
    }
}

int DecodeTripleValue(const TripleTable &t, uint32_t x) {
    return DecodeTripleResume(t, TripleResumeOf(t, x));
}

bool FindTripleSpot(const Position &pos, TripleSpot &spot) {
    // Find the table: blocked pairs count as Z units where a table exists for them; otherwise
    // the pairs are given up one at a time, from the lowest square.
    Bitboard pairs = PairCandidates(pos);
    Signature sig;
    int table;
    uint64_t index;
    for (;;) {
        // Giving up a pair only adds units: more than four stay more than four.
        if (!BuildSignature(pos, pairs, sig)) return false;
        if (SignatureToTable(TripleRegistry, TripleShapes, sig, table, index)) break;
        if (sig.count >= MaxUnits || !pairs) return false;
        pairs &= pairs - 1;
    }
    const TripleTable &t = TripleTables[table];
    if (t.blocks && index >= t.positions) return false;
    spot.table = &t;
    spot.index = uint32_t(index);
    return true;
}

bool TripleProbe(Position &pos, int &value) {
    TripleSpot spot;
    if (!FindTripleSpot(pos, spot)) return false;
    // The value for the side to move, and the hit.
    const TripleTable &t = *spot.table;
    value = 2 - (t.blocks ? DecodeTripleValue(t, spot.index) : t.value[1]);
    CountHit(pos);
    return true;
}

bool TripleLookup(Position &pos, int &value) {
    // The window takes in every value: the answer is exact.
    const bool found = pos.whiteToMove ? Resolve<White>(pos, -2, 2, value)
                                       : Resolve<Black>(pos, -2, 2, value);
    // The positions tried after captures rewrote the pinner maps of the position.
    ComputeAttackInfo(pos);
    return found;
}

bool TripleQualifies(const Position &pos) {
    const Bitboard blocked = pos.pieceBB[WPawn] & (pos.pieceBB[BPawn] >> 8);
    return PopCount(pos.occupied & ~blocked) <= 2 + MaxUnits;
}
