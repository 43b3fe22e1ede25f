/*
 * Prepares what the TotalBase tests read: throwaway directories, table files in them, and board
 * positions matching a table placement. Value arrays go through the generator's writer, while
 * constant tables are assembled here as a data file and an index of offsets into it. The reader's
 * registrations are shared by the whole program, so a test resets them before registering its own
 * directory.
 */
#include "egdb/total_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "block_encode.h"
#include "egdb/block_decode.h"
#include "shell/command_loop.h"
#include "total_writer.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path = (fs::temp_directory_path() / ("tavrinn-total-" + std::to_string(rd()))).string();
        // create_directory returns false when the name already exists, so a directory left by
        // another run is never reused; a new number is drawn instead.
        if (fs::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    // Data files are closed before their directory is removed. The error code keeps remove_all
    // from throwing out of a destructor.
    CloseTotalDataFiles();
    std::error_code ec;
    fs::remove_all(path, ec);
}

void ResetTotalBases() {
    InitEngine();
    testing::internal::CaptureStdout();
    InitTotalBases();
    testing::internal::GetCapturedStdout();
}

TotalTable ShapeOf(const char *shortName) {
    TotalTable t;
    std::memset(&t, 0, sizeof t);
    EXPECT_TRUE(TotalShapeFromName(shortName, t)) << shortName;
    return t;
}

std::string WriteTable(const std::string &dir, const char *shortName, const std::vector<uint8_t> &values,
                       int layout) {
    char display[16];
    TotalDisplayName(shortName, display);
    TotalWriteStats stats;
    std::string message;
    if (!WriteTotalBase(dir, display, values.data(), values.size(), BlockLayout(layout), 4, stats, message))
        return message.empty() ? "failed" : message;
    return "";
}

namespace {
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

void WriteConstantTable(const std::string &dir, const char *shortName, uint8_t value) {
    const TotalTable t = ShapeOf(shortName);
    char display[16];
    TotalDisplayName(shortName, display);
    const uint64_t blocks = (t.positions + BlockPositions - 1) / BlockPositions;
    // Lies between 1 and BlockPositions: with blocks of 100, 250 positions leave 50 and 200 leave
    // a full 100, not 0.
    const uint32_t lastLength = uint32_t(t.positions - (blocks - 1) * BlockPositions);
    const std::vector<uint8_t> full(BlockPositions, value), last(lastLength, value);
    std::vector<uint8_t> fullBlock, lastBlock;
    EncodeBlock(full.data(), BlockPositions, fullBlock);
    EncodeBlock(last.data(), lastLength, lastBlock);
    const uint64_t supers = (blocks + SubBlocks - 1) / SubBlocks;
    std::vector<uint8_t> data, index(TotalIndexMagic, TotalIndexMagic + 4);
    PutU32(index, SuperBlockPositions);
    PutU32(index, 0);
    // One offset more than there are super-blocks; the extra one, written after the loop, marks
    // the end of the data.
    PutU32(index, uint32_t(supers + 1));
    for (uint64_t s = 0; s < supers; s++) {
        PutU32(index, uint32_t(data.size()));
        const bool final = s + 1 == supers;
        for (int i = 0; i < SubBlocks; i++) {
            const bool isLast = final && s * SubBlocks + uint64_t(i) == blocks - 1;
            // Offsets count from the start of the super-block. Every entry points at the one full
            // block behind the header, except the table's last block, which points at the shorter
            // one after it.
            PutU32(data, uint32_t(SuperBlockHeaderBytes + (isLast ? fullBlock.size() : 0)));
            PutU32(data, 0);
        }
        data.insert(data.end(), fullBlock.begin(), fullBlock.end());
        if (final) data.insert(data.end(), lastBlock.begin(), lastBlock.end());
    }
    PutU32(index, uint32_t(data.size()));
    std::ofstream(dir + "/COMP." + display, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
    std::ofstream(dir + "/iCOMP." + display, std::ios::binary).write(reinterpret_cast<const char *>(index.data()), long(index.size()));
}

bool SetPlacement(Position &pos, const TableShape &table, const TablePlacement &pl,
                  bool whiteToMove, Bitboard *pairs) {
    std::memset(pos.board, 0, sizeof pos.board);
    pos.state = pos.stateStack + 1;
    std::memset(pos.state, 0, sizeof *pos.state);
    if (pairs) *pairs = 0;
    auto place = [&](Square s, int piece) {
        // Flips the rank, 12 to 52 for example; a negative square stays negative and is refused
        // below.
        if (!whiteToMove) s ^= 56;
        if (s < 0 || s > 63 || pos.board[s]) return false;
        pos.board[s] = uint8_t(piece);
        return true;
    };
    const int own = whiteToMove ? 0 : BlackBit, other = whiteToMove ? BlackBit : 0;
    if (!place(pl.kingToMove, King | own) || !place(pl.otherKing, King | other)) return false;
    for (int i = 0; i < MaxUnits; i++) {
        const int code = table.code[i];
        if (code == CodeEmpty) continue;
        const Square s = pl.square[i];
        if (code == CodePair) {
            if (!place(s, Pawn | own) || !place(s + 8, Pawn | other)) return false;
            // With Black to move the white pawn is the pair's upper one, flipped: s = 12 gives 20
            // ^ 56 = 44.
            if (pairs) *pairs |= Bit(whiteToMove ? s : (s + 8) ^ 56);
            continue;
        }
        int kind = code & 7;
        const Square real = whiteToMove ? s : s ^ 56;
        // Flipping the rank changes a square's colour, so the bishop's kind comes from the real
        // square, while place gets s and flips it itself.
        if (kind == CodeBishop) kind = IsDark(real) ? DarkBishop : LightBishop;
        if (!place(s, kind | (code < CodeOpponent ? own : other))) return false;
    }
    pos.whiteToMove = whiteToMove;
    return SetupPosition(pos).ok;
}
