/*
 * Support code for fuzz targets: it sets up the engine, gives raw input bytes a usable form as
 * text or files, and generates test positions for a material. The scratch directory is created on
 * first request and its path kept in a file-level string, which later calls, the file writer and
 * the exit handler all share. Position generation draws pseudo-random placements and keeps those
 * the engine's own FEN reader accepts, so it runs the engine setup first.
 */
#include "fuzz/fuzz_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "board/attacks.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"
#include "support/fen_text.h"

void InitFuzzEngine() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!std::getenv("TAVRINN_FUZZ_OUTPUT")) {
        // Text already buffered must leave before the descriptor is redirected, or it would end up
        // in /dev/null too.
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    InitEngine();
}

std::string InputText(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

namespace {

std::string fuzzDirectory;

void RemoveFuzzDirectory() {
    std::error_code ignored;
    if (!fuzzDirectory.empty()) std::filesystem::remove_all(fuzzDirectory, ignored);
}

}  // namespace

const std::string &FuzzDirectory() {
    if (!fuzzDirectory.empty()) return fuzzDirectory;
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path base = fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // One directory per process, named by its id. libFuzzer leaves some ways without running
    // the exit handlers (a crash, a timeout, the end of the time), so the directories of
    // processes that are gone are swept here.
    const std::string prefix = "tavrinn-fuzz.";
    for (const fs::directory_entry &e : fs::directory_iterator(base, ignored)) {
        const std::string name = e.path().filename().string();
        // A name shorter than the prefix compares unequal, so the substr below never starts past
        // the end.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string pid = name.substr(prefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!fs::exists("/proc/" + pid, ignored)) fs::remove_all(e.path(), ignored);
    }
    const fs::path mine = base / (prefix + std::to_string(getpid()));
    // The sweep spares a directory bearing this process's own id, since that id is alive in /proc.
    // One left by an earlier process with the same id is removed here, because create_directory
    // returns false for an existing directory.
    fs::remove_all(mine, ignored);
    if (!fs::create_directory(mine, ignored)) {
        std::fprintf(stderr, "fuzz: cannot make the directory %s\n", mine.c_str());
        std::abort();
    }
    fuzzDirectory = mine.string();
    std::atexit(RemoveFuzzDirectory);
    return fuzzDirectory;
}

bool WriteFuzzFile(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = FuzzDirectory() + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors from the final flush.
    return std::fclose(f) == 0 && ok;
}

std::vector<std::string> MaterialFens(const char *shortName, int count) {
    InitFuzzEngine();
    std::vector<std::string> fens;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const char *p = shortName; *p; p++) seed = (seed ^ uint8_t(*p)) * 0x100000001B3ull;
    auto next = [&seed]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting by 33 leaves 31 bits, so the int is never negative and next() % 64 stays within
        // 0 to 63.
        return int(seed >> 33);
    };
    static Position pos;
    if (!pos.stateStack) AllocateStateStack(pos);
    // The attempt limit means that fewer than count positions, even none, can come back.
    for (int attempt = 0; attempt < 4000 && int(fens.size()) < count; attempt++) {
        // The colour follows the number accepted so far, so a rejected attempt is retried with the
        // same side to move.
        const bool blackToMove = fens.size() % 2 == 1;
        char board[64];
        std::memset(board, 0, sizeof board);
        // Kings, then the units; the side to move owns the upper-case letters.
        std::string pieces = "Kk";
        for (const char *p = shortName; *p; p++) pieces += *p;
        bool placed = true;
        for (char c : pieces) {
            const bool pawn = c == 'P' || c == 'p';
            int square = -1;
            for (int tries = 0; tries < 64 && square < 0; tries++) {
                const int s = next() % 64;
                if (board[s] || (pawn && (s < 8 || s >= 56))) continue;
                square = s;
            }
            if (square < 0) {
                placed = false;
                break;
            }
            const bool mover = std::isupper(uint8_t(c));
            // With "Qr" and Black to move, Q belongs to the mover and becomes a black q, while r
            // becomes a white R.
            const bool white = mover != blackToMove;
            board[square] = char(white ? std::toupper(uint8_t(c)) : std::tolower(uint8_t(c)));
        }
        if (!placed) continue;
        std::string fen = PlacementText(board);
        fen += blackToMove ? " b - - 0 1" : " w - - 0 1";
        if (ReadFen(pos, fen.c_str())) fens.push_back(fen);
    }
    return fens;
}
