// Checkpoints of a material's generation: the files of each process's share, written at ply
// boundaries and read back by a run that resumes.
#include "tbgen/checkpoint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <zstd.h>
#include <zstd_errors.h>

#include "atomic_write.h"
#include "egdb/manifest.h"
#include "platform/directory.h"
#include "tbgen/cluster.h"
#include "tbgen/slot_codes.h"

namespace fs = std::filesystem;

namespace tbgen {

namespace {

// ReadHeader compares this line whole, so a change of the file's layout has to change it too, or
// older files would be read by the new rules.
constexpr const char *FirstLine = "tavrinn-tbgen checkpoint 2";
// Counted over all lines of the header, newlines included, so that a file without the closing
// empty line is given up early.
constexpr size_t MaxHeaderBytes = 4096;
constexpr size_t ChunkBytes = size_t(1) << 20;

// A slot's code in the file: 0 undecided (or no position: then the byte before, for longer
// runs), 1 a draw, 2 + 2n a win in n plies, 3 + 2n a loss in n plies, Escape then the value's
// two bytes for longer distances.
constexpr uint8_t Undecided = 0, Escape = 255;
// The longest distance for which both results fit below Escape: a loss in 125 is 3 + 250 = 253,
// while a loss in 126 would be 255, Escape itself.
constexpr int ShortPlies = 125;

// Swapping with an empty vector gives the memory back, which clear() would not. Used when an
// overlay failed, as the arrays may then hold a mixture of starting and saved values.
void EmptyArrays(Share &share) {
    for (const ShareOfTable &t : share.tables) {
        std::vector<int16_t>().swap(t.store->value);
        std::vector<uint64_t>().swap(t.store->epKeys);
        std::vector<int16_t>().swap(t.store->epValue);
        std::vector<uint8_t>().swap(t.store->captures);
        std::vector<uint16_t>().swap(*t.lowestPly);
    }
}

// The binary that runs: a checkpoint of another build is not used, its values may differ.
const std::string &BinaryHash() {
    // Computed on the first call and kept, since the header of every file opened or written needs
    // it. The word unreadable stands in when the hash fails; OpenShare then refuses all files.
    static const std::string hash = [] {
        long long size;
        const char *why;
        std::FILE *f = OpenRegularFile("/proc/self/exe", size, why);
        if (!f) return std::string("unreadable");
        std::vector<uint8_t> buffer(1 << 20);
        Hash128 h;
        const bool read = HashStream(f, uint64_t(size), buffer.data(), buffer.size(), h);
        std::fclose(f);
        return read ? HashText(h) : std::string("unreadable");
    }();
    return hash;
}

// The compressed frame of a file, written through a buffer.
struct FrameOut {
    // The file and the error text belong to the caller and must outlive this object.
    AtomicFile &file;
    std::string &error;
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::vector<uint8_t> in, out;
    size_t used = 0;
    bool ok = true;
    FrameOut(AtomicFile &f, std::string &e, int threads)
        : file(f), error(e), in(ChunkBytes), out(ZSTD_CStreamOutSize()) {
        ok = context != nullptr;
        if (ok) {
            ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 6);
            ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
            // Without a library built for threads this stays at one: not an error.
            ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, std::max(0, threads - 1));
        } else {
            error = "cannot start the compression";
        }
    }
    ~FrameOut() { ZSTD_freeCCtx(context); }
    // Hands the gathered bytes to the compressor and writes whatever it gives out. A failure sets
    // ok to false and nothing sets it back, so a later call cannot hide it.
    bool Pass(ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{in.data(), used, 0};
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const size_t left = ZSTD_compressStream2(context, &output, &input, mode);
            if (ZSTD_isError(left)) {
                error = std::string("compression failed: ") + ZSTD_getErrorName(left);
                return ok = false;
            }
            if (!file.Write(out.data(), output.pos, error)) return ok = false;
            // When continuing, it is enough that the input was taken, though output may still wait
            // inside the compressor; when ending, only a result of 0 says that the whole frame,
            // checksum included, has come out.
            if (mode == ZSTD_e_continue ? input.pos == input.size : left == 0) break;
        }
        used = 0;
        return true;
    }
    void Put(const void *data, size_t size) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        while (ok && size > 0) {
            const size_t n = std::min(size, in.size() - used);
            std::memcpy(&in[used], p, n);
            used += n, p += n, size -= n;
            if (used == in.size()) Pass(ZSTD_e_continue);
        }
    }
    void Byte(uint8_t b) {
        if (used == in.size() && !Pass(ZSTD_e_continue)) return;
        in[used++] = b;
    }
    // Has to be called before the file is committed: until then the last part of the data is still
    // in the buffer or the compressor.
    bool End() { return ok && Pass(ZSTD_e_end); }
};

// The frame of a file, read back through a buffer.
struct FrameIn {
    std::FILE *file;
    ZSTD_DCtx *context = ZSTD_createDCtx();
    std::vector<uint8_t> in, out;
    ZSTD_inBuffer input{nullptr, 0, 0};
    size_t at = 0, end = 0; // of out
    // Starts at 1 so that a file with nothing after its header counts as cut short, not as a frame
    // that ended.
    size_t last = 1;        // the decoder's last hint: 0 once the frame ended
    std::string why;
    explicit FrameIn(std::FILE *f) : file(f), in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize()) {
        input.src = in.data();
        if (!context) why = "cannot start the decompression";
    }
    ~FrameIn() { ZSTD_freeDCtx(context); }
    // Fills out again; false at the end of the frame or on damage (why says which).
    bool Refill() {
        // The first error stays: after damage no more is decoded, and why keeps its first reason.
        if (!why.empty()) return false;
        at = end = 0;
        // The decoder can take input without giving any output, as for the frame's header, so this
        // goes on until at least one byte is there.
        while (end == 0) {
            if (last == 0) return false; // one frame only
            if (input.pos == input.size) {
                input.size = std::fread(in.data(), 1, in.size(), file);
                input.pos = 0;
                // The file ran out while the decoder still expected more of the frame.
                if (input.size == 0) {
                    why = "damaged (its frame is cut short)";
                    return false;
                }
            }
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            last = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(last)) {
                why = ZSTD_getErrorCode(last) == ZSTD_error_checksum_wrong
                          ? "damaged (its checksum does not match)"
                          : std::string("damaged (its frame does not decode: ") +
                                ZSTD_getErrorName(last) + ")";
                return false;
            }
            end = output.pos;
        }
        return true;
    }
    bool Read(void *data, size_t size) {
        uint8_t *p = static_cast<uint8_t *>(data);
        while (size > 0) {
            if (at == end && !Refill()) {
                // Refill leaves why empty only when the frame ended properly, so here the data is
                // shorter than the reader's layout asks for.
                if (why.empty()) why = "damaged (its frame ends early)";
                return false;
            }
            const size_t n = std::min(size, end - at);
            std::memcpy(p, &out[at], n);
            at += n, p += n, size -= n;
        }
        return true;
    }
    bool Byte(uint8_t &b) {
        if (at == end && !Refill()) {
            if (why.empty()) why = "damaged (its frame ends early)";
            return false;
        }
        b = out[at++];
        return true;
    }
    // The frame read to its end (the rest skipped, or else none may be left), its checksum
    // met, and nothing after it in the file.
    bool Finish(bool skip = false) {
        // The first round covers bytes decoded but not yet read, the later ones what Refill still
        // brings. Even with all values read, Refill has to run once more, for only at the frame's
        // end does the decoder compare the checksum.
        for (bool more = at < end; more || Refill(); more = false) {
            if (!skip) {
                why = "damaged (its frame holds more than the share)";
                return false;
            }
        }
        if (!why.empty()) return false;
        // Bytes after the frame can be in the input buffer already or still in the file, so both
        // are looked at.
        if (input.pos != input.size || std::fgetc(file) != EOF) {
            why = "damaged (bytes after its frame)";
            return false;
        }
        return true;
    }
};

// Writes a value array's codes.
void PutCodes(FrameOut &out, const std::vector<int16_t> &values) {
    // The count goes first, so that a reader can tell an array of another size before it lays any
    // value.
    const uint64_t count = values.size();
    out.Put(&count, sizeof count);
    uint8_t previous = Undecided;
    for (const int16_t v : values) {
        // The reader skips these slots, so any one-byte code will do. A win in 3, an illegal slot
        // and a loss in 2 are written as 8, 8, 7.
        if (v == Illegal) {
            out.Byte(previous);
            continue;
        }
        const int plies = DecidedPlies(v);
        uint8_t code;
        if (IsUndecided(v))
            code = Undecided;
        else if (v == 0)
            code = 1;
        else if (plies <= ShortPlies)
            code = uint8_t((IsWin(v) ? 2 : 3) + 2 * plies);
        else
            code = Escape;
        out.Byte(code);
        if (code == Escape) {
            out.Byte(uint8_t(uint16_t(v)));
            out.Byte(uint8_t(uint16_t(v) >> 8));
        } else {
            // An escaped value is not remembered: repeating Escape for an illegal slot would make
            // the reader take the next two bytes as its value.
            previous = code;
        }
    }
}

// Lays a value array's codes over the array; false with the reason.
bool OverlayCodes(FrameIn &in, std::vector<int16_t> &values, std::string &why) {
    // The array must already hold the run's starting values, with its illegal slots marked: the
    // file does not say which slots those are, and only decided values are laid over.
    uint64_t count;
    if (!in.Read(&count, sizeof count)) return false;
    if (count != values.size()) {
        why = "damaged (its arrays do not match the tables: " + std::to_string(count) +
              " entries for " + std::to_string(values.size()) + ")";
        return false;
    }
    for (int16_t &v : values) {
        uint8_t code;
        if (!in.Byte(code)) return false;
        int16_t saved;
        if (code == Escape) {
            uint8_t low, high;
            if (!in.Byte(low) || !in.Byte(high)) return false;
            saved = int16_t(uint16_t(low | high << 8));
        } else {
            // Undoes PutCodes: code 8 gives (8 - 2) / 2 = 3 plies and is even, a win in 3; code 7
            // gives 2 plies and is odd, a loss in 2. For codes 0 and 1 the plies are not used.
            const int plies = (code - 2) / 2;
            saved = code == Undecided ? 0 : code == 1 ? 0
                    : code % 2 == 0   ? int16_t(MateValue - plies)
                                      : int16_t(-(MateValue - plies));
        }
        // Tested only after the code was read, since an illegal slot has its byte in the file too
        // and the next slots would otherwise shift.
        if (v == Illegal) continue;
        if (code != Undecided) {
            v = saved;
        } else if (!IsUndecided(v)) {
            // A decided slot never becomes undecided again.
            why = "damaged (its values do not match the moves of the positions)";
            return false;
        }
    }
    return true;
}

// The header's lines that name the run: the material, the binary, the processes and the deal.
std::string RunLines(const std::string &material, const Distribution &dist, const Share &share) {
    // Compared as one text with the header read back, so a different order of the tables refuses a
    // file just as a different count does. The ply and the longest distance stay out, as they
    // differ from save to save.
    std::string text = "material " + material + "\nbinary " + BinaryHash() + "\nprocesses " +
                       std::to_string(dist.size) + "\nrank " + std::to_string(dist.rank) + "\n";
    for (const ShareOfTable &t : share.tables)
        text += "table " + std::to_string(t.store->positions) + " " + std::to_string(t.store->own) +
                "\n";
    return text;
}

// The ply and the longest distance start at -1, which tells ReadHeader after the last line that
// one of them was missing.
struct Header {
    std::string run; // the lines of RunLines
    int ply = -1, longest = -1;
};

// Value of a line "KEY VALUE", or false.
bool Field(const std::string &line, const char *key, std::string &value) {
    // The space after the key is part of the match, so a key that is only the beginning of a
    // longer word does not count.
    const size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != ' ') return false;
    value = line.substr(n + 1);
    return true;
}

bool Number(const std::string &text, uint64_t &value) {
    // Digits only, without sign or space, and at most 19 of them: the largest such number is still
    // below 2 to the 64th, so the conversion cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// Reads the header of an open file; false with the reason.
bool ReadHeader(std::FILE *f, Header &h, std::string &why) {
    char line[512];
    bool first = true;
    size_t bytes = 0;
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            why = "damaged (its header is cut short)";
            return false;
        }
        bytes += std::strlen(line);
        std::string text(line);
        // A line of more than 511 characters fills the buffer without its newline and is refused
        // here as well, so the lines that RunLines makes have to stay shorter.
        if (text.empty() || text.back() != '\n' || bytes > MaxHeaderBytes) {
            why = "damaged (its header is cut short)";
            return false;
        }
        text.pop_back();
        if (first) {
            if (text != FirstLine) {
                why = "not a checkpoint of this generator";
                return false;
            }
            first = false;
            continue;
        }
        // The empty line ends the header and leaves the file at the first byte of the frame, where
        // FrameIn starts.
        if (text.empty()) break;
        std::string value;
        uint64_t n;
        if (Field(text, "ply", value) && Number(value, n)) {
            h.ply = int(n);
        } else if (Field(text, "longest", value) && Number(value, n)) {
            h.longest = int(n);
        } else {
            // Lines that are not understood are kept too, and so make the comparison with RunLines
            // fail instead of passing unseen.
            h.run += text + "\n";
        }
    }
    if (h.ply < 0 || h.longest < 0) {
        why = "damaged (its header lacks a line)";
        return false;
    }
    return true;
}

// Where a header differs from this run.
std::string Mismatch(const std::string &theirs, const std::string &ours) {
    // Finds the first line with the key, or gives none. The keys below are asked in order of how
    // much they explain; when these agree, only the table lines are left to differ.
    auto line = [](const std::string &text, const char *key) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            std::string value;
            if (Field(text.substr(at, end - at), key, value)) return value;
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return std::string("none");
    };
    if (line(theirs, "material") != line(ours, "material"))
        return "a checkpoint of " + line(theirs, "material");
    if (line(theirs, "binary") != line(ours, "binary"))
        return "written by another build of tavrinn-tbgen";
    if (line(theirs, "processes") != line(ours, "processes") ||
        line(theirs, "rank") != line(ours, "rank"))
        return "written by process " + line(theirs, "rank") + " of " + line(theirs, "processes");
    return "of another deal of the tables";
}

// Opens a file of this run's share and checks its header; false with the reason.
std::FILE *OpenShare(const std::string &path, const std::string &material, const Distribution &dist,
                     const Share &share, int ply, Header &h, std::string &why) {
    long long size;
    const char *reason;
    std::FILE *f = OpenRegularFile(path.c_str(), size, reason);
    if (!f) {
        why = std::string("cannot be read (") + reason + ")";
        return nullptr;
    }
    // Each refusal sets why and falls through to the close below. Only the last branch returns the
    // file, open at its frame, and the caller closes it. An unreadable binary is tested before the
    // run's lines, because two such headers would otherwise compare equal.
    if (!ReadHeader(f, h, why)) {
    } else if (BinaryHash() == "unreadable") {
        why = "not usable: this program's binary cannot be read to compare";
    } else if (h.run != RunLines(material, dist, share)) {
        why = Mismatch(h.run, RunLines(material, dist, share));
    } else if (h.ply != ply) {
        why = "damaged (its header says ply " + std::to_string(h.ply) + ")";
    } else {
        return f;
    }
    std::fclose(f);
    return nullptr;
}

// The plies of this share's files with a sound header; the others are named.
std::vector<uint64_t> PliesHeld(const CheckpointPlace &place, const Distribution &dist,
                                const Share &share) {
    std::vector<uint64_t> plies;
    std::vector<DirectoryEntry> entries;
    // A directory that cannot be listed, such as one not made yet, counts as holding no
    // checkpoints.
    if (!ListDirectory(place.dir.c_str(), entries)) return plies;
    const std::string prefix = place.material + ".";
    // Must agree with CheckpointPath: the name is this prefix and then the ply in digits.
    // RemoveOlder builds the same prefix.
    const std::string own =
        prefix + std::to_string(dist.rank) + "-of-" + std::to_string(dist.size) + ".ply";
    for (const DirectoryEntry &e : entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = place.dir + "/" + e.name;
        uint64_t ply;
        if (e.name.compare(0, own.size(), own) != 0 || !Number(e.name.substr(own.size()), ply)) {
            // The files of other processes are theirs to judge; process 0 names the rest.
            const size_t of = e.name.find("-of-", prefix.size());
            const std::string size = of == std::string::npos ? "" : e.name.substr(of + 4);
            // The dot is compared along with the number, so that in a run of 2 processes a file of
            // 24 is not taken for one of its own. Only process 0 speaks, or each process would
            // print the same line.
            if (dist.rank == 0 && size.compare(0, std::to_string(dist.size).size() + 1,
                                               std::to_string(dist.size) + ".") != 0)
                std::fprintf(stderr, "tavrinn-tbgen: %s: not of a run of %d process%s; ignored\n",
                             path.c_str(), dist.size, dist.size == 1 ? "" : "es");
            continue;
        }
        Header h;
        std::string why;
        // Only the header is looked at here; the frame, which takes far longer, is decoded by
        // CheckShare for the one ply that is chosen.
        std::FILE *f = OpenShare(path, place.material, dist, share, int(ply), h, why);
        if (!f) {
            std::fprintf(stderr, "tavrinn-tbgen: %s: %s; ignored\n", path.c_str(), why.c_str());
            continue;
        }
        std::fclose(f);
        plies.push_back(ply);
    }
    return plies;
}

// The highest ply every process holds, or -1.
int CommonPly(const Distribution &dist, const std::vector<uint64_t> &own) {
    std::set<uint64_t> common(own.begin(), own.end());
    if (dist.shared) {
        // Every process sends its whole list to every other, so all reach the same answer. A run
        // stopped in the middle of a save may leave one process with plies 20 and 30 and another
        // with 20 alone: the common ply is 20.
        std::vector<std::vector<uint64_t>> out(size_t(dist.size), own), in;
        std::string error;
        if (!cluster::Exchange(out, in, error)) cluster::Abort(error, 1);
        for (const auto &theirs : in) {
            std::set<uint64_t> both;
            for (uint64_t p : theirs)
                if (common.count(p)) both.insert(p);
            common.swap(both);
        }
    }
    return common.empty() ? -1 : int(*common.rbegin());
}

// In a shared run this is a step of all the processes together, so none may return before it on a
// finding of its own.
bool AnyProcess(const Distribution &dist, bool value) {
    return dist.shared ? cluster::AnyAll(value) : value;
}

// Whether every process can use its file of the share (a share that one process cannot use is
// used by none); a process that cannot names its file and the reason.
bool UsedByAll(const Distribution &dist, bool usable, const std::string &path,
               const std::string &why) {
    // The question to the others follows even when this process's own file is good, because they
    // wait for its answer.
    if (!usable)
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s; ignored, the table starts over\n",
                     path.c_str(), why.c_str());
    return !AnyProcess(dist, !usable);
}

// Removes the files of this process's share other than the one of the ply.
void RemoveOlder(const CheckpointPlace &place, const Distribution &dist, int ply) {
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(place.dir.c_str(), entries)) return;
    const std::string own = place.material + "." + std::to_string(dist.rank) + "-of-" +
                            std::to_string(dist.size) + ".ply";
    // Files of higher plies go too, such as one left from a save that not all processes finished.
    const std::string keep = own + std::to_string(ply);
    for (const DirectoryEntry &e : entries)
        if (e.name.compare(0, own.size(), own) == 0 && e.name != keep)
            std::remove((place.dir + "/" + e.name).c_str());
}

// With TBGEN_TIMING, the time a save or a read took and the file's size.
void ShowCost(const char *what, int rank, int ply, const std::string &path,
              std::chrono::steady_clock::time_point start) {
    if (!std::getenv("TBGEN_TIMING")) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A size that cannot be read is shown as 0.0 and is no error: this line is for information
    // only.
    std::error_code ec;
    const double mb = double(fs::file_size(path, ec)) / 1048576.0;
    std::fprintf(stderr, "[checkpoint of process %d %s at ply %d: %.1f MB in %.3f s]\n", rank,
                 what, ply, ec ? 0.0 : mb, seconds);
}

} // namespace

std::string CheckpointDirectory(const std::string &dir) {
    return dir + "/checkpoint";
}

double CheckpointSeconds() {
    const char *text = std::getenv("TAVRINN_TBGEN_CHECKPOINT_SECONDS");
    if (!text) return 600;
    char *end;
    const double seconds = std::strtod(text, &end);
    // The whole text has to be a number. Written as a negation, the last test also refuses NaN,
    // for which every comparison is false. Zero is allowed and makes a save due at each call of
    // SaveIfDue.
    if (end == text || *end || !(seconds >= 0)) {
        static bool said = false;
        if (!std::exchange(said, true))
            std::fprintf(stderr,
                         "tavrinn-tbgen: TAVRINN_TBGEN_CHECKPOINT_SECONDS='%s' is no number of "
                         "seconds; checkpoints every 600 s\n",
                         text);
        return 600;
    }
    return seconds;
}

// For a material M, process 0 of 2 and ply 14 the name is M.0-of-2.ply14. PliesHeld and
// RemoveOlder take such names apart again, so the three have to change together.
std::string CheckpointPath(const std::string &dir, const std::string &material, int rank, int size,
                           int ply) {
    return dir + "/" + material + "." + std::to_string(rank) + "-of-" + std::to_string(size) +
           ".ply" + std::to_string(ply);
}

bool SaveShare(const std::string &path, const std::string &material, const Distribution &dist,
               const Share &share, std::string &error, int threads) {
    // The header is plain text ahead of the compressed frame, so a file can be judged without
    // decompressing it. The last, empty line is what ends it for ReadHeader.
    const std::string header = std::string(FirstLine) + "\n" + RunLines(material, dist, share) +
                               "ply " + std::to_string(share.ply) + "\nlongest " +
                               std::to_string(share.longest) + "\n\n";
    AtomicFile f;
    if (!f.Open(path, error) || !f.Write(header.data(), header.size(), error)) return false;
    FrameOut out(f, error, threads);
    // OverlayShare reads the arrays in this same order. The keys of epKeys and the captures are
    // not written, so an overlay leaves them as it finds them.
    for (const ShareOfTable &t : share.tables) {
        PutCodes(out, t.store->value);
        PutCodes(out, t.store->epValue);
        const uint64_t count = t.lowestPly->size();
        out.Put(&count, sizeof count);
        out.Put(t.lowestPly->data(), count * sizeof(uint16_t));
    }
    // Commit comes only after the frame was ended without error, so an incomplete file does not
    // get the checkpoint's name.
    return out.End() && f.Commit(error);
}

bool CheckShare(const std::string &path, const std::string &material, const Distribution &dist,
                int ply, Share &share, std::string &error) {
    Header h;
    std::FILE *f = OpenShare(path, material, dist, share, ply, h, error);
    if (!f) return false;
    FrameIn in(f);
    // Decodes the whole frame and throws the values away, which proves the checksum before a run
    // relies on the file. The share's arrays are not touched; only its ply and longest distance
    // are set afterwards.
    const bool sound = in.Finish(true);
    std::fclose(f);
    if (!sound) {
        error = in.why;
        return false;
    }
    share.ply = h.ply;
    share.longest = h.longest;
    return true;
}

bool OverlayShare(const std::string &path, const std::string &material, const Distribution &dist,
                  int ply, Share &share, std::string &error) {
    Header h;
    std::FILE *f = OpenShare(path, material, dist, share, ply, h, error);
    // Any failure, from the header to the last byte, leaves the arrays empty, so that the caller
    // cannot go on with half-laid values.
    if (!f) {
        EmptyArrays(share);
        return false;
    }
    FrameIn in(f);
    bool ok = true;
    for (const ShareOfTable &t : share.tables) {
        uint64_t count = 0;
        // After the first failure nothing more is read, since the place in the frame is lost; the
        // remaining tables only pass through the loop. In that case in.why still holds the first
        // reason.
        ok = ok && OverlayCodes(in, t.store->value, in.why) &&
             OverlayCodes(in, t.store->epValue, in.why) && in.Read(&count, sizeof count);
        if (ok && count != t.lowestPly->size()) {
            in.why = "damaged (its arrays do not match the tables)";
            ok = false;
        }
        ok = ok && in.Read(t.lowestPly->data(), count * sizeof(uint16_t));
    }
    // Without skipping, bytes left over are an error: they would mean that the file holds more
    // than these tables.
    ok = ok && in.Finish();
    std::fclose(f);
    if (!ok) {
        error = in.why;
        EmptyArrays(share);
        return false;
    }
    share.ply = h.ply;
    share.longest = h.longest;
    return true;
}

int Checkpoints::Resume(Share &share) {
    // Also starts the clock for SaveIfDue, whether or not there is anything to resume.
    const auto start = last = std::chrono::steady_clock::now();
    found = -1;
    if (!place) return -1;
    // Files that one process lacks are left out before any frame is decoded. Every process of a
    // shared run gets the same ply here, so all of them return or go on together.
    const int ply = CommonPly(*dist, PliesHeld(*place, *dist, share));
    if (ply < 0) return -1;
    const std::string path =
        CheckpointPath(place->dir, place->material, dist->rank, dist->size, ply);
    std::string why;
    const bool sound = CheckShare(path, place->material, *dist, ply, share, why);
    if (!UsedByAll(*dist, sound, path, why)) return -1;
    if (place->resumed) place->resumed(ply);
    ShowCost("checked", dist->rank, ply, path, start);
    // Overlay opens the file by the ply kept here, so it may be called only after a Resume that
    // did not return -1.
    return found = ply;
}

bool Checkpoints::Overlay(Share &share) {
    const auto start = std::chrono::steady_clock::now();
    const std::string path =
        CheckpointPath(place->dir, place->material, dist->rank, dist->size, found);
    std::string why;
    const bool laid = OverlayShare(path, place->material, *dist, found, share, why);
    // If another process failed, a share that was laid well is emptied too: the processes must all
    // stand at the same ply or all start over.
    if (!UsedByAll(*dist, laid, path, why)) {
        EmptyArrays(share);
        found = -1;
        return false;
    }
    last = std::chrono::steady_clock::now();
    ShowCost("read", dist->rank, found, path, start);
    return true;
}

bool Checkpoints::SaveIfDue(const Share &share, std::string &error) {
    if (!place) return true;
    const auto start = std::chrono::steady_clock::now();
    // Measured from the end of the last save or read, so with 600 seconds and a save that takes
    // 20, the next is due 600 seconds after that save ended.
    const bool due = std::chrono::duration<double>(start - last).count() >= place->seconds;
    // The clocks of the processes differ a little, so one that is due makes all of them save.
    // Otherwise they would hold files of different plies, with none in common to resume from.
    if (!AnyProcess(*dist, due)) return true;
    std::error_code ec;
    fs::create_directories(place->dir, ec);
    const std::string path =
        CheckpointPath(place->dir, place->material, dist->rank, dist->size, share.ply);
    // A directory that cannot be made does not return at once, because in a shared run the other
    // processes wait for this one's result below.
    bool saved = !ec;
    if (ec)
        error = "cannot create directory " + place->dir + ": " + ec.message();
    else
        saved = SaveShare(path, place->material, *dist, share, error, place->threads);
    if (!saved) error = "cannot save its checkpoint: " + error;
    // Every process has its file of this ply before any lets the older ones go.
    if (dist->shared) {
        // Each process gives 0 for success or its rank plus one, so that a failure of process 0
        // can be told from none at all. If processes 0 and 2 fail, the maximum is 3 and process 2
        // is named; if none does, 0 - 1 gives -1.
        const int failed = int(cluster::MaxAll(saved ? 0 : uint64_t(dist->rank) + 1)) - 1;
        if (failed >= 0 && saved)
            error = "process " + std::to_string(failed) + " could not save its checkpoint";
        // Returns before RemoveOlder, in the processes that did save as well, so the last
        // checkpoint common to all is still there.
        if (failed >= 0) return false;
    } else if (!saved) {
        return false;
    }
    error.clear();
    RemoveOlder(*place, *dist, share.ply);
    last = std::chrono::steady_clock::now();
    ShowCost("saved", dist->rank, share.ply, path, start);
    return true;
}

void RemoveCheckpoints(const std::string &dir, const std::string &material) {
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(dir.c_str(), entries)) return;
    // The dot keeps apart materials of which one name begins with the other. Names with a dot in
    // front are the temporary files of writes that were cut off. The files of all ranks and run
    // sizes go, not just this process's own.
    const std::string prefix = material + ".", temporary = "." + prefix;
    for (const DirectoryEntry &e : entries)
        if (e.kind == EntryKind::Regular && (e.name.compare(0, prefix.size(), prefix) == 0 ||
                                             e.name.compare(0, temporary.size(), temporary) == 0))
            std::remove((dir + "/" + e.name).c_str());
    std::error_code ec;
    fs::remove(dir, ec); // only when empty
}

} // namespace tbgen
