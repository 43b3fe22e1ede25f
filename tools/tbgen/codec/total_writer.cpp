/*
 * Turns a table's value bytes into a compressed data file and its index of offsets. WriteTotalBase
 * runs the passes: WriteData pulls a batch from the source, checks it, encodes its blocks in
 * parallel and hands them in order to TotalDataFile, which writes them singly or in groups of
 * sixteen. The calls must run Open, Add for each block, Finish, then Commit, as Finish adds the
 * closing offset that Commit takes as the data size. A group too large for the reader restarts the
 * table in single blocks where the layout allows it.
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

// Lowest byte first whatever the host's order: 65536 gives 0, 0, 1, 0.
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// Encodes blocks [first, last) of the table in parallel from their values (values[0] is the
// first position of block first). False with a message on a mismatch.
bool EncodeBlocks(const uint8_t *values, uint64_t count, uint64_t first, uint64_t last,
                  int threads, std::vector<std::vector<uint8_t>> &encoded, std::string &message) {
    // One slot per block, sized before the threads start, so each block writes only its own slot
    // and needs no lock.
    encoded.assign(size_t(last - first), {});
    std::vector<std::string> failures(size_t(last - first));
    ParallelFor(
        last - first, threads,
        [&](uint64_t begin, uint64_t end) {
            for (uint64_t b = first + begin; b < first + end; b++) {
                const uint64_t start = b * BlockPositions;
                // Only the table's last block can be short: with count 70000, block 1 holds 70000
                // - 65536 = 4464 values.
                const uint32_t n = uint32_t(std::min<uint64_t>(BlockPositions, count - start));
                EncodeCheckedBlock(values + (b - first) * BlockPositions, n, b,
                                   encoded[size_t(b - first)], failures[size_t(b - first)]);
            }
        },
        1);
    // Scanned in block order, so the lowest failing block is reported whichever thread ended
    // first.
    for (const std::string &f : failures)
        if (!f.empty()) {
            message = f;
            return false;
        }
    return true;
}

// Writes the data file a batch of blocks at a time (whole super-blocks), read from the source.
TotalOutcome WriteData(TotalDataFile &file, const std::string &displayName,
                       const TotalValueSource &source, uint64_t count, int threads,
                       uint64_t batchBlocks, std::string &message) {
    const uint64_t blocks = TotalBlocks(count);
    const uint64_t perEntry = file.super ? SubBlocks : 1;
    // Rounded up to whole super-blocks: 20 blocks asked for with 16 per entry give (20 + 15) / 16
    // * 16 = 32.
    const uint64_t batch =
        (std::max<uint64_t>(batchBlocks, 1) + perEntry - 1) / perEntry * perEntry;
    std::vector<uint8_t> values(size_t(std::min(blocks, batch) * BlockPositions));
    std::vector<std::vector<uint8_t>> encoded;
    for (uint64_t first = 0; first < blocks; first += batch) {
        const uint64_t last = std::min(blocks, first + batch);
        const uint64_t start = first * BlockPositions;
        const uint64_t n = std::min(count, last * BlockPositions) - start;
        source(start, n, values.data());
        // The check comes before the encoding because EncodeBlock takes no byte above 250.
        if (!CheckTotalValues(displayName, values.data(), start, n, message) ||
            !EncodeBlocks(values.data(), count, first, last, threads, encoded, message))
            return TotalOutcome::Failed;
        for (std::vector<uint8_t> &block : encoded)
            if (TotalOutcome o = file.Add(block, message); o != TotalOutcome::Written) return o;
    }
    return file.Finish(message);
}

}  // namespace

bool EncodeCheckedBlock(const uint8_t *values, uint32_t n, uint64_t b, std::vector<uint8_t> &out,
                        std::string &message) {
    // Kept per thread, so parallel calls never share a buffer and later blocks reuse it.
    thread_local std::unique_ptr<DecodeWork> decodeWork(new DecodeWork);
    thread_local std::vector<uint8_t> check(BlockPositions);
    out.clear();
    EncodeBlock(values, n, out);
    uint32_t length = 0;
    const char *reason = "";
    // The length is compared first, so memcmp only looks at bytes this decode produced.
    if (!DecodeBlock(out.data(), out.size(), check.data(), length, reason, *decodeWork) ||
        length != n || std::memcmp(check.data(), values, n) != 0) {
        message = "block " + std::to_string(b) + " does not decode to its values";
        return false;
    }
    return true;
}

bool CheckTotalValues(const std::string &displayName, const uint8_t *values, uint64_t first,
                      uint64_t n, std::string &message) {
    for (uint64_t i = 0; i < n; i++)
        if (values[i] > TotalLargestValue) {
            message = displayName + ": position " + std::to_string(first + i) + " has value " +
                      std::to_string(values[i]) + ", above the largest storable value 250";
            return false;
        }
    return true;
}

// Automatic changes over above 256 * 65536 = 16777216 positions; a table of exactly that size
// stays in single blocks.
bool TotalSuperBlocks(uint64_t count, BlockLayout layout) {
    return layout == BlockLayout::Super ||
           (layout == BlockLayout::Automatic && count > 256 * uint64_t(BlockPositions));
}

// Resets all running state, since the fallback to single blocks opens the same object a second
// time.
bool TotalDataFile::Open(const std::string &directory, const std::string &name, uint64_t count_,
                         bool super_, std::string &message) {
    displayName = name;
    dataPath = directory + "/COMP." + name;
    indexPath = directory + "/iCOMP." + name;
    count = count_;
    super = super_;
    position = 0;
    offsets.clear();
    waiting.clear();
    added = 0;
    return data.Open(dataPath, message);
}

// A super-block goes out once its sixteen blocks (fewer at the table's end) have come.
TotalOutcome TotalDataFile::Add(std::vector<uint8_t> &block, std::string &message) {
    ++added;
    if (!super) {
        offsets.push_back(position);
        position += block.size();
        return data.Write(block.data(), block.size(), message) ? TotalOutcome::Written
                                                               : TotalOutcome::Failed;
    }
    waiting.emplace_back();
    waiting.back().swap(block);
    // The second test lets a short last group out: of 20 blocks, the 16th and the 20th each cause
    // a flush.
    if (waiting.size() < size_t(SubBlocks) && added < TotalBlocks(count))
        return TotalOutcome::Written;
    return FlushSuperBlock(message);
}

// Sub-block entries: offsets from the start of the super-block; entries past the table's last
// block point to the end.
TotalOutcome TotalDataFile::FlushSuperBlock(std::string &message) {
    offsets.push_back(position);
    std::vector<uint8_t> header;
    // The first block starts right behind the header. With blocks of 100 and 50 bytes and a header
    // of H, the entries are H, H + 100, then H + 150 for all the rest.
    uint32_t offset = uint32_t(SuperBlockHeaderBytes);
    for (size_t i = 0; i < size_t(SubBlocks); i++) {
        PutU32(header, offset);
        PutU32(header, 0);
        if (i < waiting.size()) offset += uint32_t(waiting[i].size());
    }
    // By now offset is the size of the whole super-block, tested before any of its bytes are
    // written.
    if (offset > CompressedBufferSize) return TotalOutcome::TooLarge;
    if (!data.Write(header.data(), header.size(), message)) return TotalOutcome::Failed;
    position += header.size();
    for (const std::vector<uint8_t> &b : waiting) {
        if (!data.Write(b.data(), b.size(), message)) return TotalOutcome::Failed;
        position += b.size();
    }
    waiting.clear();
    return TotalOutcome::Written;
}

TotalOutcome TotalDataFile::Finish(std::string &message) {
    if (!waiting.empty())
        if (TotalOutcome o = FlushSuperBlock(message); o != TotalOutcome::Written) return o;
    // The end of the data closes the list, so it has one entry more than there are blocks or
    // super-blocks; an empty table has just this one.
    offsets.push_back(position);
    return TotalOutcome::Written;
}

bool TotalDataFile::Commit(TotalWriteStats &stats, std::string &message) {
    std::vector<uint8_t> index(TotalIndexMagic, TotalIndexMagic + 4);
    PutU32(index, super ? SuperBlockPositions : BlockPositions);
    PutU32(index, 0);
    PutU32(index, uint32_t(offsets.size()));
    for (uint64_t offset : offsets) PutU32(index, uint32_t(offset));  // modulo 2^32
    AtomicFile indexFile;
    // The new index is fully written before the old one is removed, so a failure up to here leaves
    // an existing table as it was.
    if (!indexFile.Open(indexPath, message) || !indexFile.Write(index.data(), index.size(), message))
        return false;
    // The index file appears last: a reader that finds it finds the whole table.
    std::remove(indexPath.c_str());
    if (!data.Commit(message) || !indexFile.Commit(message)) return false;
    stats.positions = count;
    stats.dataBytes = offsets.back();
    stats.indexBytes = index.size();
    stats.superBlocks = super;
    // Counts both files; an empty table gives 0 instead of a division by zero.
    stats.bitsPerPosition = count ? double(stats.dataBytes + stats.indexBytes) * 8 / double(count) : 0;
    return true;
}

bool WriteTotalBase(const std::string &directory, const std::string &displayName,
                    const TotalValueSource &source, uint64_t count, BlockLayout layout, int threads,
                    TotalWriteStats &stats, std::string &message, uint64_t batchBlocks) {
    stats = TotalWriteStats{};
    threads = std::max(1, threads);
    // With 4 threads this is 32 blocks, or 2097152 value bytes held at once.
    if (!batchBlocks) batchBlocks = uint64_t(threads) * 8;
    TotalDataFile file;
    // Two passes at most: TooLarge comes only from flushing a super-block, and the second pass has
    // none.
    for (bool super = TotalSuperBlocks(count, layout);; super = false) {
        if (!file.Open(directory, displayName, count, super, message)) return false;
        const TotalOutcome outcome =
            WriteData(file, displayName, source, count, threads, batchBlocks, message);
        if (outcome == TotalOutcome::Written) break;
        // The partial data is dropped before Open uses the same file object again, and also when
        // giving up.
        file.data.Abandon();
        if (outcome == TotalOutcome::Failed || !TooLargeFallsBack(displayName, layout, message))
            return false;
    }
    return file.Commit(stats, message);
}

// Reached only after TooLarge, so in practice it parts Automatic, which goes on, from Super, which
// must fail.
bool TooLargeFallsBack(const std::string &displayName, BlockLayout layout, std::string &message) {
    if (layout != BlockLayout::Super) return true;
    message = displayName + ": a super-block does not fit the reader's buffer of " +
              std::to_string(CompressedBufferSize) + " bytes";
    return false;
}
