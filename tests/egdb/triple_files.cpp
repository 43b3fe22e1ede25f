/*
 * Builds table files for the tests and runs the loader on them. The encoder turns a value per
 * position into runs grouped in fixed-size blocks, behind a 16-byte header and a list of block
 * starts; the single-value form is the header alone. The fixture ties this together: each test
 * gets a temporary directory, fills it through Write, loads it with LoadTripleBasesFrom, and
 * TearDown resets the global loader and evaluation state. A table must be written before the load.
 */
#include "triple_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <random>

#include "egdb/egdb_options.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "shell/command_loop.h"

namespace {

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// One run byte with its continuation bytes: select picks the other state (0 the lower one),
// single marks the one-position exception.
std::vector<uint8_t> RunCode(uint64_t length, int select, bool single) {
    std::vector<uint8_t> code;
    // The low five bits of the length go here, the rest in groups of seven, lowest first. Length
    // 100 with select 1 gives 0xC4 (4, select, continuation), then 0x03.
    uint8_t first = uint8_t((length & 31) | (select << 6) | (single ? 0x20 : 0));
    length >>= 5;
    if (length) first |= 0x80;
    code.push_back(first);
    while (length) {
        uint8_t more = uint8_t(length & 0x7F);
        length >>= 7;
        if (length) more |= 0x80;
        code.push_back(more);
    }
    return code;
}

int Select(int from, int to) {
    // The lower of the two other states is 0, the higher 1.
    for (int other = 1, k = 0; other <= 3; other++)
        if (other != from) {
            if (other == to) return k;
            k++;
        }
    // Reached when both states are equal; the encoder avoids it because the state at i differs
    // from the current one whenever a run starts.
    return -1;
}

}  // namespace

TripleFileImage EncodeTripleFile(const std::vector<uint8_t> &values, uint16_t blockSize,
                                 const uint8_t stateValue[3]) {
    // Inverts stateValue, so values must lie in 1-3 and each must occur in stateValue.
    int stateOf[4] = {0, 0, 0, 0};
    for (int s = 1; s <= 3; s++) stateOf[stateValue[s - 1]] = s;
    std::vector<int> states(values.size());
    for (size_t i = 0; i < values.size(); i++) states[i] = stateOf[values[i]];
    auto runEnd = [&](size_t i) {
        size_t j = i;
        while (j < states.size() && states[j] == states[i]) j++;
        return j;
    };

    std::vector<uint32_t> starts;
    std::vector<uint8_t> data;
    size_t i = 0;
    while (i < states.size()) {
        // A block starts in a state other than its first position's, so that its first byte
        // switches to it.
        const int startState = states[i] == 1 ? 2 : 1;
        // The low two bits hold the start state's value, not its number, which leaves 30 bits for
        // the position index.
        starts.push_back(uint32_t(i) << 2 | stateValue[startState - 1]);
        std::vector<uint8_t> block;
        int state = startState;
        while (i < states.size()) {
            const size_t end = runEnd(i);
            std::vector<uint8_t> code;
            size_t next;
            if (end - i == 1 && end < states.size() && states[end] == state) {
                // One position of another state, then the run of the current one goes on.
                const size_t after = runEnd(end);
                // The length counts only the resumed run, not the exception. In state 1, the
                // positions 2 1 1 1 become 0x23: length 3, single bit, select 0.
                code = RunCode(after - end, Select(state, states[i]), true);
                next = after;
            } else {
                code = RunCode(end - i, Select(state, states[i]), false);
                next = end;
            }
            // A code is never split: i stays put, and the next block encodes this run afresh from
            // its own start state.
            if (block.size() + code.size() > blockSize) break;
            block.insert(block.end(), code.begin(), code.end());
            // After an exception next lies beyond end, so the current state stays.
            if (next == end) state = states[i];
            i = next;
        }
        if (block.empty()) break;  // the block size cannot hold one run byte
        // Padding keeps block n at offset n * blockSize. No run code begins with a zero byte, as
        // lengths are at least 1.
        block.resize(blockSize, 0);
        data.insert(data.end(), block.begin(), block.end());
    }

    TripleFileImage image;
    image.blocks = uint32_t(starts.size());
    std::vector<uint8_t> &out = image.bytes;
    out = {stateValue[0], stateValue[1], stateValue[2], 0};
    Put32(out, uint32_t(data.size()));
    Put32(out, uint32_t(values.size()));
    out.push_back(uint8_t(blockSize));
    out.push_back(uint8_t(blockSize >> 8));
    out.push_back(0);
    out.push_back(0);
    for (uint32_t s : starts) Put32(out, s);
    out.insert(out.end(), data.begin(), data.end());
    return image;
}

TripleFileImage SingleValueFile(uint8_t value) {
    TripleFileImage image;
    image.bytes.assign(16, 0);
    // Bytes 8-11, the position count, stay zero until Write fills them in.
    image.bytes[0] = value;
    return image;
}

bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that the file is closed even after a short write; buffered data can
    // also fail here.
    return std::fclose(f) == 0 && ok;
}

std::string MakeTempDirectory(const char *tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place and needs a writable, terminated string.
    buffer.push_back(0);
    const char *made = mkdtemp(buffer.data());
    return made ? std::string(made) : std::string();
}

void RemoveTree(const std::string &path) {
    // The path is empty when SetUp failed to make a directory, since TearDown still runs then.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string LoadTripleBasesFrom(const std::string &directory) {
    std::snprintf(tripleBaseDirectory, DirectoryLength, "%s", directory.c_str());
    testing::internal::CaptureStdout();
    LoadTripleBases();
    return testing::internal::GetCapturedStdout();
}

std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> values;
    uint8_t value = 1;
    while (values.size() < count) {
        const int kind = int(random() % 8);
        size_t length = kind < 3   ? 1
                        : kind < 6 ? 1 + random() % 40
                        : kind < 7 ? 100 + random() % 900
                                   : 4000 + random() % 9000;
        // Steps to one of the other two values, so neighbouring runs never merge: 3 becomes 1 or
        // 2.
        value = uint8_t(1 + (value + random() % 2) % 3);
        for (; length && values.size() < count; length--) values.push_back(value);
    }
    return values;
}

void TripleFiles::SetUp() {
    InitEngine();
    dir = MakeTempDirectory("tavrinn-triple");
    ASSERT_FALSE(dir.empty());
}

void TripleFiles::TearDown() {
    UnloadTripleBases();
    tripleBasesLoaded = false;
    dbInEval = true;
    tripleBaseDirectory[0] = 0;
    // Cached scores may come from this test's tables.
    ClearEvalCache();
    RemoveTree(dir);
}

void TripleFiles::Write(const std::string &relative, const std::vector<uint8_t> &bytes) {
    const std::filesystem::path path = std::filesystem::path(dir) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::vector<uint8_t> file = bytes;
    // A single-value header carries the position count of its table, as the loader demands.
    const std::string name = path.filename().string();
    char shortName[MaxUnits + 1];
    TableShape shape;
    // Seven is the length of "TRIPLE.". Encoded tables with StandardStates have 2 in byte 1 and
    // pass through unchanged.
    if (file.size() == 16 && file[1] == 0 && name.size() > 7) {
        const std::string table = name.substr(7);
        uint64_t positions = 0;
        if (table == "K" || table == "k") positions = PawnlessKingPairs;
        else if (NormaliseTableName(table.c_str(), shortName) && TableShapeFromName(shortName, IndexFamily::Triple, shape))
            positions = shape.positions;
        for (int i = 0; i < 4; i++) file[8 + i] = uint8_t(positions >> (8 * i));
    }
    ASSERT_TRUE(WriteBytes(path.string(), file)) << path;
}
