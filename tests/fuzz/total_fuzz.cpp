// The TotalBase index reader and block decoder on mutated files. An input is a leading byte
// choosing the table's name among a few 3- and 4-man names, two bytes (little-endian) giving
// the index file's length, the index file and then the data file. Both are written and the
// table registered; when it is accepted the first blocks are fetched and a fixed set of
// positions of the material is probed (TotalProbe, and TotalLookup on a few). The data file's
// bytes also go straight to the block decoder, whatever the index says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "fuzz/fuzz_support.h"
#include "shell/position_cmd.h"

namespace {

struct Material {
    const char *display;  // as the file names hold it
    const char *shortName;
};
constexpr Material Materials[] = {
    {"KQK", "Q"},   {"KKQ", "q"},   {"KBK", "B"},   {"KNK", "N"},   {"KPK", "P"},
    {"KKP", "p"},   {"KRK", "R"},   {"KNKN", "Nn"}, {"KBKB", "Bb"}, {"KQKR", "Qr"},
    {"KPKP", "Pp"}, {"KRKP", "Rp"},
};
constexpr int MaterialCount = int(sizeof Materials / sizeof Materials[0]);
constexpr int ProbePositions = 24;
constexpr int LookupPositions = 6;
constexpr uint64_t MaxBlocksFetched = 40;

std::vector<std::string> fens[MaterialCount];
Position pos;
DecodeWork work;
uint8_t decoded[BlockPositions];

// Drops every registration and the cached blocks, so that nothing of one input reaches the
// next (InitTotalBases would also rebuild the combination tables, slowly).
void ForgetTables() {
    CloseTotalDataFiles();
    for (int i = 0; i < totalTableCount; i++) {
        std::free(TotalTables[i].offsets);
        std::memset(&TotalTables[i], 0, sizeof TotalTables[i]);
    }
    totalTableCount = 0;
    totalOffsetEntries = 0;
    openDataFiles = 0;
    ClearRegistry(TotalRegistry);
    SetTotalBaseCacheSize(1);
}

void Write(const std::string &name, const uint8_t *data, size_t size) {
    if (WriteFuzzFile(name, data, size)) return;
    std::fprintf(stderr, "total fuzz: cannot write %s/%s\n", FuzzDirectory().c_str(), name.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InitFuzzEngine();
    AllocateStateStack(pos);
    for (int m = 0; m < MaterialCount; m++) fens[m] = MaterialFens(Materials[m].shortName, ProbePositions);
    FuzzDirectory();
    ForgetTables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 3) return 0;
    const Material &material = Materials[input[0] % MaterialCount];
    size_t indexSize = size_t(input[1]) | size_t(input[2]) << 8;
    if (indexSize > size - 3) indexSize = size - 3;
    const uint8_t *index = input + 3, *data = index + indexSize;
    const size_t dataSize = size - 3 - indexSize;

    // The decoder on the raw bytes: from the start, as a block layout's first block, and past
    // a super-block's sub-block entries.
    uint32_t length;
    const char *reason;
    DecodeBlock(data, dataSize, decoded, length, reason, work);
    if (dataSize > SuperBlockHeaderBytes)
        DecodeBlock(data + SuperBlockHeaderBytes, dataSize - SuperBlockHeaderBytes, decoded, length,
                    reason, work);

    Write(std::string("iCOMP.") + material.display, index, indexSize);
    Write(std::string("COMP.") + material.display, data, dataSize);
    if (RegisterTotalFile(FuzzDirectory().c_str(), "iCOMP.", material.display)) {
        const int table = totalTableCount - 1;
        const uint64_t positions = TotalTables[table].positions;
        volatile int sink = 0;
        for (uint64_t b = 0; b < MaxBlocksFetched && b * BlockPositions < positions; b++)
            if (const uint8_t *block = FetchBlock(table, b * BlockPositions)) sink = sink + block[0];
        int n = 0;
        for (const std::string &fen : fens[input[0] % MaterialCount]) {
            if (!ReadFen(pos, fen.c_str())) std::abort();
            ComputeAttackInfo(pos);
            int value;
            TotalProbe(pos, value);
            if (n++ < LookupPositions) TotalLookup(pos, value);
        }
    }
    ForgetTables();
    return 0;
}
