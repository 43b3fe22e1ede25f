// The TripleBase loader and probes on mutated files. An input is a leading byte choosing the
// table's name among a few 2- to 4-man names (so that the header, the block start table and the
// blocks are checked against a real index range), then the file's bytes. The file is written,
// loaded, and when it is accepted every block is decoded at its edges and a fixed set of
// positions of the material is probed (TripleProbe, and TripleLookup on a few).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "egdb/triple.h"
#include "fuzz/fuzz_support.h"
#include "shell/position_cmd.h"

namespace {

// File names as the generator writes them; the short name sets up the probe positions ("" for
// the bare kings).
struct Material {
    const char *file;
    const char *shortName;
};
constexpr Material Materials[] = {
    {"K", ""},    {"N", "N"},   {"B", "B"},   {"Q", "Q"},   {"q", "q"},   {"R", "R"},
    {"r", "r"},   {"P", "P"},   {"p", "p"},   {"Nn", "Nn"}, {"Bb", "Bb"}, {"Bn", "Bn"},
    {"Qr", "Qr"}, {"Rq", "Rq"}, {"Pp", "Pp"}, {"Qp", "Qp"},
};
constexpr int MaterialCount = int(sizeof Materials / sizeof Materials[0]);
constexpr int ProbePositions = 24;
constexpr int LookupPositions = 6;
constexpr uint32_t MaxBlocksDecoded = 256;

std::vector<std::string> fens[MaterialCount];
Position pos;

void DecodeEveryBlock(const TripleTable &t) {
    if (!t.blocks) return;
    volatile int sink = 0;
    const uint32_t blocks = t.blockCount < MaxBlocksDecoded ? t.blockCount : MaxBlocksDecoded;
    for (uint32_t b = 0; b < blocks; b++) {
        const uint32_t first = t.start[b] >> 2;
        const uint32_t next = b + 1 < t.blockCount ? t.start[b + 1] >> 2 : t.positions;
        sink = sink + DecodeTripleValue(t, first);
        if (next > first) sink = sink + DecodeTripleValue(t, next - 1);
    }
    sink = sink + DecodeTripleValue(t, t.positions - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InitFuzzEngine();
    AllocateStateStack(pos);
    for (int m = 0; m < MaterialCount; m++) fens[m] = MaterialFens(Materials[m].shortName, ProbePositions);
    FuzzDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int m = data[0] % MaterialCount;
    const std::string name = std::string("TRIPLE.") + Materials[m].file;
    if (!WriteFuzzFile(name, data + 1, size - 1)) {
        std::fprintf(stderr, "triple fuzz: cannot write %s/%s\n", FuzzDirectory().c_str(), name.c_str());
        std::abort();
    }
    UnloadTripleBases();
    if (LoadTripleFile(FuzzDirectory().c_str(), "TRIPLE.", Materials[m].file)) {
        DecodeEveryBlock(TripleTables[tripleTableCount - 1]);
        int n = 0;
        for (const std::string &fen : fens[m]) {
            if (!ReadFen(pos, fen.c_str())) std::abort();
            ComputeAttackInfo(pos);
            int value;
            if (TripleProbe(pos, value) && (value < -1 || value > 1)) std::abort();
            if (n++ < LookupPositions && TripleLookup(pos, value) && (value < -1 || value > 1))
                std::abort();
        }
    }
    UnloadTripleBases();
    return 0;
}
