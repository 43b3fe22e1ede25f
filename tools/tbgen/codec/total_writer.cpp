/*
 * Writes a table as a data file of compressed blocks and an index file of offsets into it.
 * WriteTotalBase picks the layout and runs WriteData, which pulls values from the source batch by
 * batch, checks them, has EncodeBlocks compress them in parallel and writes the results in order.
 * If a super-block turns out too large under the automatic layout, the data file is thrown away
 * and the whole pass repeated with plain blocks. Both files stay under temporary names until their
 * contents are complete, and the index is committed last.
 */
#include "total_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "atomic_write.h"
#include "block_encode.h"
#include "egdb/block_decode.h"
#include "work_pool.h"

namespace {

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// Encodes blocks [first, last) of the table in parallel from their values (values[0] is the
// first position of block first); each block is decoded again and compared with its values.
// False with a message on a mismatch.
bool EncodeBlocks(const uint8_t *values, uint64_t count, uint64_t first, uint64_t last,
                  int threads, std::vector<std::vector<uint8_t>> &encoded, std::string &message) {
    encoded.assign(size_t(last - first), {});
    // Each block has its own slot here and in encoded, so the threads share no element and need no
    // lock.
    std::vector<std::string> failures(size_t(last - first));
    ParallelFor(
        last - first, threads,
        [&](uint64_t begin, uint64_t end) {
            // The decoder's work area and the check buffer are kept per thread and reused from
            // block to block.
            thread_local std::unique_ptr<DecodeWork> decodeWork(new DecodeWork);
            thread_local std::vector<uint8_t> check(BlockPositions);
            for (uint64_t b = first + begin; b < first + end; b++) {
                const uint64_t start = b * BlockPositions;
                // The table's last block holds just the positions that remain; every other block
                // is full.
                const uint32_t n = uint32_t(std::min<uint64_t>(BlockPositions, count - start));
                const uint8_t *block = values + (b - first) * BlockPositions;
                std::vector<uint8_t> &out = encoded[size_t(b - first)];
                EncodeBlock(block, n, out);
                uint32_t length = 0;
                const char *reason = "";
                if (!DecodeBlock(out.data(), out.size(), check.data(), length, reason,
                                 *decodeWork) ||
                    length != n || std::memcmp(check.data(), block, n) != 0)
                    failures[size_t(b - first)] =
                        "block " + std::to_string(b) + " does not decode to its values";
            }
        },
        1);
    // Scanning in block order reports the lowest failing block, however the threads were
    // scheduled.
    for (const std::string &f : failures)
        if (!f.empty()) {
            message = f;
            return false;
        }
    return true;
}

// False with a message when a value of positions [first, first + n) is above 250.
bool CheckValues(const std::string &displayName, const uint8_t *values, uint64_t first, uint64_t n,
                 std::string &message) {
    for (uint64_t i = 0; i < n; i++)
        if (values[i] > TotalLargestValue) {
            message = displayName + ": position " + std::to_string(first + i) + " has value " +
                      std::to_string(values[i]) + ", above the largest storable value 250";
            return false;
        }
    return true;
}

// TooLarge arises with super-blocks alone and is kept apart from Failed because another layout can
// still succeed.
enum class Outcome { Written, Failed, TooLarge };

// Writes the data file a batch of blocks at a time (whole super-blocks), read from the source.
Outcome WriteData(AtomicFile &data, const std::string &displayName, const TotalValueSource &source,
                  uint64_t count, bool super, int threads, uint64_t batchBlocks,
                  std::vector<uint64_t> &offsets, std::string &message) {
    const uint64_t blocks = (count + BlockPositions - 1) / BlockPositions;
    const uint64_t perEntry = super ? SubBlocks : 1;
    // Rounds the batch up to whole index entries, since the header of a super-block needs the
    // sizes of all its blocks before the first is written. A batch of 0 counts as 1.
    const uint64_t batch =
        (std::max<uint64_t>(batchBlocks, 1) + perEntry - 1) / perEntry * perEntry;
    uint64_t position = 0;
    // A repeated pass must not keep the offsets of the one before.
    offsets.clear();
    std::vector<uint8_t> values(size_t(std::min(blocks, batch) * BlockPositions));
    std::vector<std::vector<uint8_t>> encoded;
    for (uint64_t first = 0; first < blocks; first += batch) {
        const uint64_t last = std::min(blocks, first + batch);
        const uint64_t start = first * BlockPositions;
        // The last batch stops at count, not at the end of its last block.
        const uint64_t n = std::min(count, last * BlockPositions) - start;
        source(start, n, values.data());
        if (!CheckValues(displayName, values.data(), start, n, message) ||
            !EncodeBlocks(values.data(), count, first, last, threads, encoded, message))
            return Outcome::Failed;
        for (uint64_t e = first; e < last; e += perEntry) {
            offsets.push_back(position);
            const uint64_t end = std::min(last, e + perEntry);
            if (super) {
                // Sub-block entries: offsets from the start of the super-block; entries past
                // the table's last block point to the end.
                std::vector<uint8_t> header;
                // The first block starts right behind the header, and each further offset adds the
                // size of the block before it. With blocks of 100 and 50 bytes and a header of H
                // bytes, the entries are H, H + 100, then H + 150 for all the rest.
                uint32_t offset = uint32_t(SuperBlockHeaderBytes);
                for (uint64_t i = e; i < e + SubBlocks; i++) {
                    PutU32(header, offset);
                    PutU32(header, 0);
                    if (i < end) offset += uint32_t(encoded[size_t(i - first)].size());
                }
                // By now offset is the size of the whole super-block, header included. Earlier
                // super-blocks may already be in the file, so the caller has to discard it.
                if (offset > CompressedBufferSize) return Outcome::TooLarge;
                if (!data.Write(header.data(), header.size(), message)) return Outcome::Failed;
                position += header.size();
            }
            for (uint64_t i = e; i < end; i++) {
                const std::vector<uint8_t> &block = encoded[size_t(i - first)];
                if (!data.Write(block.data(), block.size(), message)) return Outcome::Failed;
                position += block.size();
            }
        }
    }
    // One more offset marks the end of the data, so the size of any entry, the last included, is
    // the difference of two neighbours. An empty table has the single offset 0.
    offsets.push_back(position);
    return Outcome::Written;
}

}  // namespace

bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                    const TotalValueSource &source, uint64_t count, BlockLayout layout, int threads,
                    TotalWriteStats &stats, std::string &message, uint64_t batchBlocks) {
    stats = TotalWriteStats{};
    threads = std::max(1, threads);
    // By default a batch has eight blocks per thread, which bounds the values and encoded blocks
    // held in memory whatever the size of the table.
    if (!batchBlocks) batchBlocks = uint64_t(threads) * 8;
    const std::string dataPath = directory + "/COMP." + displayName;
    const std::string indexPath = directory + "/iCOMP." + displayName;

    // The automatic layout uses super-blocks for tables longer than 256 blocks; exactly 256 still
    // get plain ones.
    bool super = layout == BlockLayout::Super ||
                 (layout == BlockLayout::Automatic && count > 256 * uint64_t(BlockPositions));
    std::vector<uint64_t> offsets;
    AtomicFile data;
    // Runs at most twice: the second pass has super false, and without super-blocks WriteData
    // cannot return TooLarge.
    for (;;) {
        if (!data.Open(dataPath, message)) return false;
        const Outcome outcome = WriteData(data, displayName, source, count, super, threads,
                                          batchBlocks, offsets, message);
        if (outcome == Outcome::Written) break;
        data.Abandon();
        if (outcome == Outcome::Failed) return false;
        if (layout == BlockLayout::Super) {
            message = displayName + ": a super-block does not fit the reader's buffer of " +
                      std::to_string(CompressedBufferSize) + " bytes";
            return false;
        }
        super = false;
    }

    std::vector<uint8_t> index(TotalIndexMagic, TotalIndexMagic + 4);
    PutU32(index, super ? SuperBlockPositions : BlockPositions);
    PutU32(index, 0);
    // The number of offsets includes the end mark, so it is one more than the number of entries.
    PutU32(index, uint32_t(offsets.size()));
    for (uint64_t offset : offsets) PutU32(index, uint32_t(offset));  // modulo 2^32
    AtomicFile indexFile;
    // The new index is written in full to its temporary file before the old one is removed. A
    // failure up to here leaves the previous table as it was, and the destructors remove both
    // temporary files.
    if (!indexFile.Open(indexPath, message) || !indexFile.Write(index.data(), index.size(), message))
        return false;
    // The index file appears last: a reader that finds it finds the whole table.
    std::remove(indexPath.c_str());
    // The old index is already gone, so a stop between the two commits leaves data with no index
    // rather than data beside an index of other contents. When one pass was enough, killing at
    // step 4 or 5 of CountFileStep shows this state: the data file is renamed at step 4, the index
    // at step 6.
    if (!data.Commit(message) || !indexFile.Commit(message)) return false;
    stats.positions = count;
    // The end mark equals the number of bytes written to the data file, super-block headers
    // included; it is kept in 64 bits here, unlike in the index.
    stats.dataBytes = offsets.back();
    stats.indexBytes = index.size();
    stats.superBlocks = super;
    stats.bitsPerPosition = count ? double(stats.dataBytes + stats.indexBytes) * 8 / double(count) : 0;
    return true;
}
