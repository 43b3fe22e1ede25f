/*
 * Serves decoded blocks of table values from a four-way cache in memory, reading and decoding a
 * block from the table's data file on a miss. SetTotalBaseCacheSize has to run before the first
 * FetchBlock, since it allocates the tags, the read buffer and the decoder's work space. A miss
 * passes from FetchBlock through CheckPassed and DecodeInto to ReadEntry, which opens the file
 * when needed. Damage found on the way marks the table unusable, and later fetches from it fail at
 * once. The state is plain globals without a lock, so calls must not overlap between threads.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "platform/directory.h"

uint32_t totalCacheMisses = 0;
int openDataFiles = 0;

namespace {

constexpr int Ways = 4;
constexpr int32_t NoBlock = -1;

struct CacheTag {
    int32_t block;
    int32_t table;
};

// A power of two once the cache exists, because SlotOf masks with slotsPerWay - 1. While it is 0
// the loops over slots do nothing.
uint32_t slotsPerWay = 0;
CacheTag *tags[Ways];
uint8_t **buffers[Ways];

// The compressed block or super-block last read, kept so that the sub-blocks of one
// super-block are read from the file once.
uint8_t *compressed = nullptr;
// -1 while the buffer holds no complete entry; otherwise the number of the table that
// compressedEntry and compressedLength belong to.
int compressedTable = -1;
uint32_t compressedEntry = 0, compressedLength = 0;
DecodeWork *decodeWork = nullptr;

// Each way has its own factors, so two blocks that collide in one way can still get different
// slots in another. The products may wrap modulo 2^32, as only the low bits are kept.
uint32_t SlotOf(int way, uint32_t block, uint32_t table) {
    static const uint32_t blockFactor[Ways] = {321, 557, 409, 187};
    static const uint32_t tableFactor[Ways] = {123, 179, 671, 773};
    return (blockFactor[way] * block + tableFactor[way] * table) & (slotsPerWay - 1);
}

void ReleaseCache() {
    for (int w = 0; w < Ways; w++) {
        if (buffers[w])
            for (uint32_t s = 0; s < slotsPerWay; s++) std::free(buffers[w][s]);
        std::free(buffers[w]);
        std::free(tags[w]);
        buffers[w] = nullptr;
        tags[w] = nullptr;
    }
    slotsPerWay = 0;
}

std::string DataPath(const TotalTable &t) {
    return std::string(t.directory) + "COMP." + t.displayName;
}

// Returns false so that a failing step can report and return in one statement. The compressed
// entry is dropped along with the table.
bool Unusable(TotalTable &t, const char *reason) {
    t.unusable = true;
    if (compressedTable == t.number) compressedTable = -1;
    std::printf("info string OrrelTotalBase %s unusable: %s\n", DataPath(t).c_str(), reason);
    std::fflush(stdout);
    return false;
}

// Opens the data file on first use; at most 63 data files are open at once. A listed file is
// only opened once its check has passed (FetchBlock).
bool OpenDataFile(TotalTable &t) {
    if (t.data) return true;
    // The count is raised before the open, so each failure below takes it back. At the limit all
    // files are closed and the count restarts at 1 for this one; the closed ones reopen on their
    // next read.
    if (openDataFiles++ == MaxOpenDataFiles) {
        CloseTotalDataFiles();
        openDataFiles = 1;
    }
    long long size;
    const char *why;
    t.data = OpenRegularFile(DataPath(t).c_str(), size, why);
    if (!t.data && !std::strcmp(why, "missing"))
        t.data = OpenRegularFile((std::string(t.directory) + t.dataName).c_str(), size, why);
    if (!t.data) {
        openDataFiles--;
        char reason[128];
        std::snprintf(reason, sizeof reason, "the data file cannot be opened (%s)", why);
        return Unusable(t, reason);
    }
    if (t.dataListed && uint64_t(size) != t.dataSize) {
        std::fclose(t.data);
        t.data = nullptr;
        openDataFiles--;
        return Unusable(t, "its size differs from the manifest");
    }
    return true;
}

// A table whose data file is listed is used once its check has passed: while the check runs
// the probes fail (the search goes on without the table), and a file that failed is named
// once and never read.
bool CheckPassed(TotalTable &t) {
    if (!t.dataListed) return true;
    switch (DataCheckOf(t.number)) {
    case DataGood:
        return true;
    case DataBad:
        return Unusable(t, "checksum differs from the manifest");
    default:
        if (!t.pendingSaid) {
            t.pendingSaid = true;
            std::printf("info string OrrelTotalBase %s not used yet: its checksum is being "
                        "checked\n",
                        DataPath(t).c_str());
            std::fflush(stdout);
        }
        return false;
    }
}

// Reads the compressed data of offset entry e into the buffer.
bool ReadEntry(TotalTable &t, uint32_t e) {
    if (compressedTable == t.number && compressedEntry == e) return true;
    // Cleared before the read, which may overwrite part of the buffer and then fail; the old entry
    // must not be matched after that.
    compressedTable = -1;
    // The length comes from the following offset, so the last offset only marks an end and is no
    // entry of its own.
    if (e + 1 >= t.offsetCount) return Unusable(t, "block past the offset table");
    uint64_t wraps = 0;
    // Restores the high half of the offset: with wrap points 100 and 250, entry 120 has passed
    // one, so 2^32 is added to its stored offset.
    for (int i = 0; i < t.wrapCount; i++) wraps += t.wrap[i] <= e;
    const uint64_t position = (wraps << 32) + t.offsets[e];
    // Unsigned subtraction stays right across a 4 GB boundary: from 0xFFFFFF00 to 0x00000100 gives
    // 512 bytes.
    const uint32_t length = t.offsets[e + 1] - t.offsets[e];
    if (length > CompressedBufferSize) return Unusable(t, "block longer than the compressed-data buffer");
    if (!OpenDataFile(t)) return false;
    static_assert(sizeof(long) == 8, "64-bit file positions");
    if (std::fseek(t.data, long(position), SEEK_SET) != 0 ||
        std::fread(compressed, 1, length, t.data) != length) {
        std::clearerr(t.data);
        return Unusable(t, "offset past the end of the data file");
    }
    compressedTable = t.number;
    compressedEntry = e;
    compressedLength = length;
    return true;
}

bool DecodeInto(TotalTable &t, uint32_t block, uint8_t *dest) {
    const uint64_t first = uint64_t(block) * BlockPositions;
    if (first >= t.positions) return false;
    const bool super = t.positionsPerEntry == SuperBlockPositions;
    // Sixteen blocks share a super-block: block 37 is sub-block 5 of entry 2, and its offset is
    // read from byte 40 of the sub-block table.
    if (!ReadEntry(t, super ? block >> 4 : block)) return false;
    const uint8_t *data = compressed;
    size_t size = compressedLength;
    if (super) {
        // The sub-block table must be there before its entry is read.
        if (size < SuperBlockHeaderBytes) return Unusable(t, "super-block shorter than its sub-block table");
        const uint8_t *entry = compressed + 8 * (block & 15);
        const uint32_t offset = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 |
                                uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24;
        if (offset > size) return Unusable(t, "sub-block offset past the super-block");
        data += offset;
        size -= offset;
    }
    uint32_t length = 0;
    const char *reason = "";
    if (!DecodeBlock(data, size, dest, length, reason, *decodeWork)) return Unusable(t, reason);
    // Only the table's last block may be short: with 100000 positions, block 1 must decode to
    // 34464 bytes. The rest is zeroed, so no values of the buffer's previous block remain there.
    const uint64_t expected = t.positions - first < BlockPositions ? t.positions - first : BlockPositions;
    if (length != expected) return Unusable(t, "block shorter than its positions");
    std::memset(dest + length, 0, BlockPositions - length);
    return true;
}

}  // namespace

// Clamps to 1 to 1024 and rounds down to a power of two, so 100 gives 64. Every cached block is
// lost, and pointers from FetchBlock become invalid.
int SetTotalBaseCacheSize(int megabytes) {
    if (megabytes < 1) megabytes = 1;
    if (megabytes > 1024) megabytes = 1024;
    int m = 1;
    while (m * 2 <= megabytes) m *= 2;
    ReleaseCache();
    if (!compressed) compressed = static_cast<uint8_t *>(std::malloc(CompressedBufferSize));
    if (!decodeWork) decodeWork = static_cast<DecodeWork *>(std::malloc(sizeof(DecodeWork)));
    if (!compressed || !decodeWork) std::abort();
    compressedTable = -1;
    // Four ways of 4 * m slots with 65536 bytes each make m megabytes. The block buffers
    // themselves are allocated when a slot is first filled.
    slotsPerWay = uint32_t(4 * m);
    for (int w = 0; w < Ways; w++) {
        tags[w] = static_cast<CacheTag *>(std::malloc(slotsPerWay * sizeof(CacheTag)));
        buffers[w] = static_cast<uint8_t **>(std::calloc(slotsPerWay, sizeof(uint8_t *)));
        if (!tags[w] || !buffers[w]) std::abort();
        for (uint32_t s = 0; s < slotsPerWay; s++) tags[w][s] = {NoBlock, 0};
    }
    std::printf("TotalBaseCache is %dmb + (1mb)\n", m);
    std::fflush(stdout);
    return 0;
}

// The returned pointer holds only until a later miss refills the slot or the cache is resized. A
// hit needs no look at the checksum verdict, since a block enters the cache only after
// CheckPassed.
const uint8_t *FetchBlock(int table, uint64_t x) {
    TotalTable &t = TotalTables[table];
    if (t.unusable) return nullptr;
    const uint32_t block = uint32_t(x >> 16);
    uint32_t slot[Ways];
    for (int w = 0; w < Ways; w++) {
        slot[w] = SlotOf(w, block, uint32_t(table));
        const CacheTag &tag = tags[w][slot[w]];
        if (tag.block == int32_t(block) && tag.table == table) return buffers[w][slot[w]];
    }
    // Miss: the victim way comes from the miss counter, not from recency.
    if (!CheckPassed(t)) return nullptr;
    const uint32_t m = ++totalCacheMisses;
    uint32_t sum = 0;
    for (int k = 0; k < 16; k++) sum += m >> k;
    // Miss 5 sums 5 + 2 + 1 = 8 and evicts from way 0; miss 6 sums 6 + 3 + 1 = 10 and takes way 2.
    const int way = int(sum % 256) & 3;
    uint8_t *&buffer = buffers[way][slot[way]];
    if (!buffer) buffer = static_cast<uint8_t *>(std::malloc(BlockPositions));
    if (!buffer) return nullptr;
    CacheTag &tag = tags[way][slot[way]];
    tag = {int32_t(block), table};
    if (!DecodeInto(t, block, buffer)) {
        // A failed decode may have overwritten the old block, so the slot is emptied rather than
        // given its former tag back.
        tag = {NoBlock, 0};
        return nullptr;
    }
    return buffer;
}

void ForgetTotalTable(int table) {
    TotalTable &t = TotalTables[table];
    if (t.data) {
        std::fclose(t.data);
        t.data = nullptr;
        openDataFiles--;
    }
    // Tags and the compressed entry know a table only by its number, so leftovers would be served
    // as data of the next table with that number.
    if (compressedTable == table) compressedTable = -1;
    for (int w = 0; w < Ways; w++)
        for (uint32_t s = 0; s < slotsPerWay; s++)
            if (tags[w][s].table == table) tags[w][s] = {NoBlock, 0};
}

void CloseTotalDataFiles() {
    for (int i = 0; i < totalTableCount; i++)
        if (TotalTables[i].data) {
            std::fclose(TotalTables[i].data);
            TotalTables[i].data = nullptr;
        }
}
