/*
 * Reads, writes and applies manifests: a header line, then one line per data file with its name,
 * material, size and 128-bit checksum. Two readers share the record parser: ReadManifest loads the
 * whole text and gives up at the first bad line, while ReadManifestLines works in pieces, notes
 * bad lines as problems and keeps the good records. Both open the file through OpenManifest, so a
 * folder without a manifest counts as success with present clear. CheckFile then holds a file
 * against its entry, the size first and the streamed XXH3 hash after it. HashStart, HashAdd and
 * HashEnd must be called in that order.
 */
#include "egdb/manifest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/directory.h"

#ifdef TAVRINN_HAVE_XXHASH
// Header-only and inlined: the engine links no hashing library.
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

namespace {

bool ParseHex(const std::string &text, Hash128 &hash) {
    if (text.size() != 32) return false;
    uint64_t half[2] = {0, 0};
    for (size_t i = 0; i < 32; i++) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // Digits 0-15 shift into the high half and 16-31 into the low half, most significant
        // first, the order HashText prints. Upper-case digits are refused, so each checksum has
        // one spelling.
        half[i / 16] = half[i / 16] << 4 | uint64_t(digit);
    }
    hash.high = half[0];
    hash.low = half[1];
    return true;
}

bool ParseSize(const std::string &text, uint64_t &size) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64 (about 1.8 * 10^19), so the
    // sum below cannot overflow. A twentieth digit could.
    if (text.empty() || text.size() > 19) return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + uint64_t(c - '0');
    }
    return true;
}

// Fields separated by single spaces; false on empty fields.
bool SplitFields(const std::string &line, std::vector<std::string> &fields) {
    fields.clear();
    size_t at = 0;
    for (;;) {
        const size_t space = line.find(' ', at);
        fields.push_back(
            line.substr(at, space == std::string::npos ? std::string::npos : space - at));
        // A leading, doubled or trailing space gives an empty field, and so does an empty line: "a
        // b " splits into "a", "b" and "", which fails.
        if (fields.back().empty()) return false;
        if (space == std::string::npos) return true;
        at = space + 1;
    }
}

// One record line into e; the reason when it is no record.
const char *ParseRecord(const std::string &line, std::vector<std::string> &fields,
                        ManifestEntry &e) {
    // On failure e may be partly filled, so callers drop it whenever a reason comes back.
    if (!SplitFields(line, fields) || fields.size() != 4) return "not NAME MATERIAL SIZE HASH";
    e.name = fields[0];
    e.material = fields[1];
    if (e.name.find('/') != std::string::npos) return "a name with a directory";
    if (!ParseSize(fields[2], e.size)) return "size is not a decimal number";
    if (!ParseHex(fields[3], e.hash)) return "checksum is not 32 lower-case hex digits";
    return nullptr;
}

// The file a damaged line costs: its first field when that can be a file of the directory
// (no separator, no control character, not "." or ".."), else none.
std::string NameOfLine(const std::string &line) {
    // Without a space find gives npos, and the whole line is taken as the name.
    const std::string name = line.substr(0, line.find(' '));
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return "";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return "";
    return name;
}

// Lines of a manifest as the readers take them, record by record.
struct LenientReader {
    Manifest &manifest;
    // Holds positions in manifest.entries rather than pointers, since the vector moves its
    // elements when it grows. They hold as long as entries are appended and not reordered.
    std::unordered_map<std::string, size_t> byName; // entry of each name read so far
    std::vector<std::string> fields;
    bool header = false;
    // Counts each well-formed record line, duplicates included, so that repeated lines also use up
    // the limit in ReadManifestLines.
    int records = 0;

    void Problem(int line, std::string reason, const std::string &name) {
        manifest.problems.push_back({line, std::move(reason), name});
        if (name.empty()) return;
        // The named file cannot be checked: its entry is marked, made if need be.
        auto found = byName.find(name);
        if (found == byName.end()) {
            ManifestEntry e;
            e.name = name;
            // The position is taken before the push_back below, so it is the one the new entry
            // gets.
            found = byName.emplace(name, manifest.entries.size()).first;
            manifest.entries.push_back(e);
        }
        ManifestEntry &e = manifest.entries[found->second];
        // Line numbers start at 1, so 0 means undamaged. The first damaged line is kept when the
        // same name fails again later.
        if (!e.damagedLine) e.damagedLine = line;
    }

    void Line(int number, const std::string &line) {
        if (number == 1 && line == ManifestHeader) {
            header = true;
            return;
        }
        if (line.empty()) return;
        ManifestEntry e;
        const char *reason = ParseRecord(line, fields, e);
        if (number == 1) {
            // A damaged header: the records can still be used.
            manifest.problems.push_back(
                {1, reason ? "not the header \"tavrinn-manifest 1\"" : "no header line", ""});
            // A first line that is a valid record falls through and is stored like the others; one
            // that is no record has been reported and names no file.
            if (reason) return;
        }
        if (reason) {
            const bool elsewhere = !std::strcmp(reason, "a name with a directory");
            Problem(number, reason, elsewhere ? "" : NameOfLine(line));
            return;
        }
        records++;
        const auto found = byName.find(e.name);
        if (found == byName.end()) {
            byName.emplace(e.name, manifest.entries.size());
            manifest.entries.push_back(e);
            return;
        }
        const ManifestEntry &first = manifest.entries[found->second];
        // A repeated identical record leaves the entry usable and is merely noted. With different
        // contents nothing tells which record holds, so Problem marks the entry as damaged.
        if (!first.damagedLine && first.material == e.material && first.size == e.size &&
            first.hash == e.hash) {
            manifest.problems.push_back({number, e.name + " listed twice, the same record", ""});
            return;
        }
        Problem(number, e.name + " listed twice with different records", e.name);
    }
};

} // namespace

const ManifestEntry *Manifest::Find(const std::string &name) const {
    // The binary search needs entries in ascending name order, so code that adds or renames
    // entries must clear the flag or sort again. The pointer returned goes stale once the vector
    // changes.
    if (sortedByName) {
        const auto at = std::lower_bound(
            entries.begin(), entries.end(), name,
            [](const ManifestEntry &e, const std::string &n) { return e.name < n; });
        return at != entries.end() && at->name == name ? &*at : nullptr;
    }
    for (const ManifestEntry &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

#ifdef TAVRINN_HAVE_XXHASH
bool ChecksumsBuiltIn() { return true; }

// The hash functions below use the raw bytes of StreamHash::state as an XXH3_state_t, so the array
// must be at least as large and as strictly aligned as that type.
static_assert(sizeof(XXH3_state_t) <= sizeof(StreamHash::state), "room for the hash state");
static_assert(alignof(XXH3_state_t) <= 64, "alignment of the hash state");

void HashStart(StreamHash &h) {
    XXH3_128bits_reset(reinterpret_cast<XXH3_state_t *>(h.state));
}

void HashAdd(StreamHash &h, const void *data, size_t size) {
    XXH3_128bits_update(reinterpret_cast<XXH3_state_t *>(h.state), data, size);
}

Hash128 HashEnd(StreamHash &h) {
    const XXH128_hash_t digest = XXH3_128bits_digest(reinterpret_cast<XXH3_state_t *>(h.state));
    Hash128 out;
    out.high = digest.high64;
    out.low = digest.low64;
    return out;
}
#else
// A build without the hash header: the readers ignore the manifests (ChecksumsBuiltIn), so
// these are never compared with a manifest's checksum.
bool ChecksumsBuiltIn() { return false; }
void HashStart(StreamHash &) {}
void HashAdd(StreamHash &, const void *, size_t) {}
Hash128 HashEnd(StreamHash &) { return Hash128{0, 0}; }
#endif

// Reads exactly size bytes from the current file position; bytes after them go unnoticed. A short
// read returns false and leaves hash untouched. bufferSize must be above 0, or the loop would make
// no progress. With a 1 MiB buffer, 2.5 MiB are read as 1, 1 and 0.5 MiB.
bool HashStream(std::FILE *file, uint64_t size, uint8_t *buffer, size_t bufferSize, Hash128 &hash) {
    StreamHash h;
    HashStart(h);
    while (size > 0) {
        const size_t want = size_t(std::min<uint64_t>(size, bufferSize));
        if (std::fread(buffer, 1, want, file) != want) return false;
        HashAdd(h, buffer, want);
        size -= want;
    }
    hash = HashEnd(h);
    return true;
}

std::string HashText(const Hash128 &hash) {
    // 32 digits and the terminating zero. The padding to 16 digits a half matters: high 1 and low
    // 0xab must give 0000000000000001 and 00000000000000ab, or ParseHex would refuse the text.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)hash.high,
                  (unsigned long long)hash.low);
    return text;
}

// The strict reader: the first bad line empties the entries and sets error with its line number. A
// CR before the newline stays part of the line and makes it fail, unlike in ReadManifestLines.
bool ParseManifest(const std::string &text, Manifest &manifest, std::string &error) {
    manifest.entries.clear();
    size_t at = 0;
    int lineNumber = 0;
    std::vector<std::string> fields;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // After a last line without a newline this is one past the size, which ends the loop. A
        // final newline starts no further line.
        at = end + 1;
        lineNumber++;
        auto fail = [&](const char *reason) {
            error = "line " + std::to_string(lineNumber) + ": " + reason;
            manifest.entries.clear();
            return false;
        };
        if (lineNumber == 1) {
            if (line != ManifestHeader)
                return fail("not a manifest (first line is not \"tavrinn-manifest 1\")");
            continue;
        }
        if (line.empty()) continue;
        ManifestEntry e;
        if (const char *reason = ParseRecord(line, fields, e)) return fail(reason);
        // Entries are still in file order here, so Find has to scan them one by one; the
        // sortedByName flag must be clear during parsing.
        if (manifest.Find(e.name)) return fail("a name listed twice");
        manifest.entries.push_back(e);
    }
    if (lineNumber == 0) {
        error = "empty";
        return false;
    }
    return true;
}

// Sorts its own copy, so equal sets of uniquely named entries give the same text whatever their
// order. Names and materials are written unchecked: an empty one, or one with a space, gives a
// line ParseRecord refuses.
std::string FormatManifest(std::vector<ManifestEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry &a, const ManifestEntry &b) { return a.name < b.name; });
    std::string text = std::string(ManifestHeader) + "\n";
    for (const ManifestEntry &e : entries)
        text += e.name + " " + e.material + " " + std::to_string(e.size) + " " + HashText(e.hash) +
                "\n";
    return text;
}

namespace {

// Opens a folder's MANIFEST; null when there is none (manifest.present clear, no error) or when
// it cannot be read (error set).
std::FILE *OpenManifest(const std::string &directory, Manifest &manifest, long long &size,
                        std::string &error) {
    manifest = Manifest{};
    const std::string path = directory + "/" + ManifestName;
    const char *reason;
    std::FILE *file = OpenRegularFile(path.c_str(), size, reason);
    // A manifest that exists but cannot be opened still counts as present, which lets the callers
    // return !present: true for a missing one, false for an unreadable one. The reason is looked
    // at only when no file came back.
    manifest.present = file || std::strcmp(reason, "missing") != 0;
    if (!file && manifest.present) error = reason;
    return file;
}

}  // namespace

bool ReadManifest(const std::string &directory, Manifest &manifest, std::string &error) {
    long long size;
    std::FILE *file = OpenManifest(directory, manifest, size, error);
    if (!file) return !manifest.present;
    // A manifest holds a line of about 70 bytes a file: a few thousand files at most.
    constexpr long long MaxManifestBytes = 4 << 20;
    // Checked before the string is allocated, so an oversized file costs no memory.
    if (size > MaxManifestBytes) {
        std::fclose(file);
        error = "larger than " + std::to_string(MaxManifestBytes) + " bytes";
        return false;
    }
    std::string text(size_t(size), '\0');
    const bool read = std::fread(&text[0], 1, text.size(), file) == text.size();
    std::fclose(file);
    if (!read) {
        error = "read failed";
        return false;
    }
    return ParseManifest(text, manifest, error);
}

// The reason is set only on failure. damagedLine is not consulted: an entry that Problem made from
// a bad line carries just a name, so callers must look at that field themselves.
bool CheckFile(const std::string &path, const ManifestEntry &entry, std::string &reason) {
    long long size;
    const char *why;
    std::FILE *file = OpenRegularFile(path.c_str(), size, why);
    if (!file) {
        reason = why;
        return false;
    }
    // The cheap test comes first and spares hashing a file of the wrong length. It also means that
    // hashing entry.size bytes below covers the whole file.
    if (uint64_t(size) != entry.size) {
        std::fclose(file);
        reason =
            "size " + std::to_string(size) + ", the manifest gives " + std::to_string(entry.size);
        return false;
    }
    constexpr size_t BufferSize = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[BufferSize]);
    Hash128 hash;
    const bool read = HashStream(file, entry.size, buffer.get(), BufferSize, hash);
    std::fclose(file);
    if (!read) {
        reason = "read failed";
        return false;
    }
    if (hash != entry.hash) {
        reason = "checksum differs from the manifest";
        return false;
    }
    return true;
}

bool ReadManifestLines(const std::string &directory, Manifest &manifest, std::string &error) {
    long long size;
    std::FILE *file = OpenManifest(directory, manifest, size, error);
    if (!file) return !manifest.present;
    LenientReader reader{manifest, {}, {}};
    // Read in pieces: a line is kept up to MaxManifestLineBytes, the rest of a longer one is
    // passed over.
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    std::string line;
    bool tooLong = false, cut = false, readFailed = false;
    int number = 1;
    long long total = 0;
    // Finishes the current line and resets the state for the next. An overlong line goes straight
    // to Problem, so its kept beginning cannot pass for a complete record.
    auto endLine = [&]() {
        if (tooLong)
            reader.Problem(number,
                           "longer than " + std::to_string(MaxManifestLineBytes) + " bytes",
                           NameOfLine(line));
        else
            reader.Line(number, line);
        line.clear();
        tooLong = false;
        number++;
    };
    for (;;) {
        const size_t got = std::fread(buffer.get(), 1, 1 << 16, file);
        if (got == 0) {
            readFailed = std::ferror(file) != 0;
            break;
        }
        total += (long long)got;
        for (size_t i = 0; i < got; i++) {
            const char c = buffer[i];
            if (c == '\n') {
                // A line ended by CR LF reads as the same record.
                if (!tooLong && !line.empty() && line.back() == '\r') line.pop_back();
                endLine();
                if (reader.records >= int(MaxManifestRecords)) {
                    cut = true;
                    break;
                }
            } else if (line.size() < MaxManifestLineBytes) {
                line += c;
            } else {
                tooLong = true;
            }
        }
        if (cut || total >= MaxManifestReadBytes) {
            // Reaching the byte limit is a cut only if another byte follows; a file ending exactly
            // there has been read in full.
            cut = cut || std::fgetc(file) != EOF;
            break;
        }
    }
    std::fclose(file);
    // Handles a last line without a newline. After a cut the pending text may be half a line, so
    // it is dropped.
    if (!cut && (!line.empty() || tooLong)) endLine();
    if (readFailed) {
        error = "read failed";
        manifest.entries.clear();
        return false;
    }
    if (total == 0) {
        error = "empty";
        return false;
    }
    // With neither a header nor a single record this is some other file, so the problems gathered
    // line by line are discarded for one error. A header alone is accepted and gives no entries.
    if (!reader.header && reader.records == 0) {
        error = "not a manifest (first line is not \"tavrinn-manifest 1\")";
        manifest.entries.clear();
        manifest.problems.clear();
        return false;
    }
    if (cut)
        manifest.problems.push_back({number, "the manifest is read no further (at most " +
                                                 std::to_string(MaxManifestReadBytes >> 20) +
                                                 " MB and " +
                                                 std::to_string(MaxManifestRecords) + " records)",
                                     ""});
    // Sorting breaks the positions in reader.byName, so it has to wait until the last line is
    // handled. The flag set after it switches Find to the binary search.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const ManifestEntry &a, const ManifestEntry &b) { return a.name < b.name; });
    manifest.sortedByName = true;
    return true;
}
