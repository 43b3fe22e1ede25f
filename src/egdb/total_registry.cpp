/*
 * Turns the endgame table files of a directory into entries of a global table array and a
 * registry, which probes use to get from a material signature to a table. The directory scan calls
 * back with file names; each name gives the material, then the index and data files are chosen,
 * compared with the manifest and recorded. Index offsets are loaded into memory, while the data
 * file is only checked here, at once within a byte budget or later by the checker thread. The slot
 * number ties everything together: the registry entry carries it in its low 16 bits, data checks
 * are filed under it, and a replacing table takes over the old one's.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "egdb/block_decode.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/table_scan.h"
#include "platform/directory.h"

// Slots 0 to totalTableCount - 1 are in use; the count is also the next free slot.
int totalTableCount = 0;
// Bytes of data files that one registration run may hash before it returns; 64 << 20 is 67108864.
// Each run starts with the full amount.
uint64_t registrationCheckBytes = 64 << 20;
TotalTable TotalTables[MaxTotalTables];
DbRegistry TotalRegistry;
// Sum of offsetCount over the registered tables. It must go down when a table is replaced, or the
// summary line counts the old offsets too.
int64_t totalOffsetEntries = 0;

namespace {

// What is left of the bytes of data files a press may hash itself.
uint64_t registrationCheckLeft = 0;

// Assembles the value byte by byte, lowest first, so the result depends neither on the machine's
// byte order nor on alignment.
uint32_t ReadU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the index file into the record; false with the file refused.
bool ReadIndexFile(std::FILE *file, TotalTable &t) {
    uint8_t header[16];
    if (std::fread(header, 1, 16, file) != 16 || std::memcmp(header, TotalIndexMagic, 4) != 0)
        return false;
    // Only the low 28 bits count: 0x10010000 is read as 0x00010000.
    t.positionsPerEntry = ReadU32(header + 4) & 0x0FFFFFFF;
    const uint32_t entries = ReadU32(header + 12);
    // The offsets must reach the end of the table's last block.
    const uint64_t perEntry = t.positionsPerEntry == SuperBlockPositions ? SuperBlockPositions : BlockPositions;
    // Blocks rounded up, plus one offset for the end of the last block. With 2 * perEntry + 1
    // positions that is 3 blocks and 4 offsets, so an entry count from 4 to 20 is accepted.
    const uint64_t needed = (t.positions + perEntry - 1) / perEntry + 1;
    if (entries < needed || entries > needed + 16) return false;
    // The record owns this memory from here on. The failure returns below leave it in t.offsets,
    // and the caller frees it.
    t.offsets = static_cast<uint32_t *>(std::malloc(4 * size_t(entries)));
    if (!t.offsets) return false;
    uint8_t *raw = reinterpret_cast<uint8_t *>(t.offsets);
    if (std::fread(raw, 4, entries, file) != entries) return false;
    // Converts in place: the four bytes of entry e are read before the same four bytes are
    // written.
    for (uint32_t e = 0; e < entries; e++) t.offsets[e] = ReadU32(raw + 4 * size_t(e));
    t.offsetCount = entries;
    t.wrapCount = 0;
    // Offsets are 32 bits wide and otherwise rise, so a drop marks the entry where they passed
    // 2^32. After 0xFFFFFF00 a value of 0x00000100 at entry e records e; equal neighbours record
    // nothing.
    for (uint32_t e = 1; e < entries; e++)
        if (t.offsets[e] < t.offsets[e - 1]) {
            if (t.wrapCount == MaxWrapPoints) return false;
            t.wrap[t.wrapCount++] = e;
        }
    return true;
}

// Why a table was refused, with the file concerned.
bool RefuseTable(const std::string &path, const std::string &reason) {
    // The result is always false, so that a caller can print the reason and clear its ok flag in
    // one assignment.
    std::printf("info string OrrelTotalBase %s refused: %s\n", path.c_str(), reason.c_str());
    std::fflush(stdout);
    return false;
}

// A file its directory's manifest does not list; a directory without a manifest is named once
// by the scan.
void SayUnchecked(const std::string &path, const Manifest &manifest) {
    if (!manifest.present) return;
    std::printf("info string OrrelTotalBase %s unchecked: not in its directory's manifest\n", path.c_str());
    std::fflush(stdout);
}

// The index file against its manifest entry: its size and the checksum of all its bytes.
bool IndexMatches(std::FILE *file, long long size, const ManifestEntry &entry, std::string &reason) {
    // The size is compared first because it costs no reading; a file of the wrong length is never
    // hashed.
    if (uint64_t(size) != entry.size) {
        reason = std::to_string(size) + " bytes, the manifest gives " + std::to_string(entry.size);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 16);
    Hash128 hash;
    if (!HashStream(file, entry.size, buffer.data(), buffer.size(), hash)) {
        reason = "read failed";
        return false;
    }
    // Hashing has moved the file position; ReadIndexFile expects to start at the header.
    std::rewind(file);
    if (hash != entry.hash) {
        reason = "checksum differs from the manifest";
        return false;
    }
    return true;
}

void RegisterFrom(const char *directory) {
    // A fresh budget for each run, whatever the previous one used up.
    registrationCheckLeft = registrationCheckBytes;
    static const char *const readPrefixes[] = {"iCOMP.", "icomp.", "COMP.", "comp.", nullptr};
    if (directory[0]) {
        ScanTableDirectories(directory, {"3", "4", "5", "6", "Z"},
                             {"OrrelTotalBase", "iCOMP.", "icomp.", readPrefixes, RegisterTotalFile});
    } else {
        std::printf("info string OrrelTotalBaseDirectory is not set\n");
    }
    PrintTotalSummary();
}

}  // namespace

void RegisterTotalBases() {
    RegisterFrom(totalBaseDirectory);
}

// Unlike RegisterTotalBases, this returns only after waiting for the data checks that registration
// left to the checker thread.
void RegisterTotalDirectory(const char *directory) {
    RegisterFrom(directory);
    WaitForDataChecks();
}

// Brings both name forms to one: upper-case letters for the side to move, lower-case for the other
// side. "KRPKR" gives "RPr", and a name not starting with K is taken as it stands. At most
// MaxUnits characters are kept, and a name with no units, such as "KK", returns false.
bool TotalShortName(const char *name, char out[MaxUnits + 1]) {
    char buffer[64];
    size_t n = 0;
    if (name[0] == 'K' || name[0] == 'k') {
        // Long form: K, the side-to-move letters, K, the other letters.
        bool second = false;
        for (const char *p = name + 1; *p && n + 1 < sizeof buffer; p++) {
            if (!second && (*p == 'K' || *p == 'k')) {
                second = true;
                continue;
            }
            buffer[n++] = char(second ? std::tolower(uint8_t(*p)) : std::toupper(uint8_t(*p)));
        }
    } else {
        for (const char *p = name; *p && n + 1 < sizeof buffer; p++) buffer[n++] = *p;
    }
    buffer[n] = 0;
    // A "0" among the first four letters ends the name.
    size_t length = 0;
    while (length < size_t(MaxUnits) && buffer[length] && buffer[length] != '0') length++;
    std::memcpy(out, buffer, length);
    out[length] = 0;
    return length > 0;
}

// The way back from TotalShortName: upper-case letters follow the first K, the rest follow the
// second in upper case, so "RPr" becomes "KRPKR".
void TotalDisplayName(const char *shortName, char out[16]) {
    size_t n = 0;
    out[n++] = 'K';
    for (const char *p = shortName; *p; p++)
        if (std::isupper(uint8_t(*p))) out[n++] = *p;
    out[n++] = 'K';
    for (const char *p = shortName; *p; p++)
        if (!std::isupper(uint8_t(*p))) out[n++] = char(std::toupper(uint8_t(*p)));
    out[n] = 0;
}

void InitTotalBases() {
    StopDataChecks();
    registrationCheckLeft = registrationCheckBytes;
    ClearRegistry(TotalRegistry);
    CloseTotalDataFiles();
    // Must run before the memset and the reset of the count, which wipe the only pointers to the
    // offsets and the number of slots to visit.
    for (int i = 0; i < totalTableCount; i++) std::free(TotalTables[i].offsets);
    std::memset(TotalTables, 0, sizeof TotalTables);
    totalTableCount = 0;
    totalOffsetEntries = 0;
    SetTotalBaseCacheSize(1);
}

// Builds the record in a local variable and stores it only after the checks made here have passed,
// so a refused file leaves the table array and the registry as they were. Returns true only when a
// table was added or replaced.
bool RegisterTotalFile(const char *directory, const char *prefix, const char *name,
                       const Manifest *manifest) {
    if (name[0] == '.') return false;
    char shortName[MaxUnits + 1];
    if (!TotalShortName(name, shortName)) return false;
    TotalTable t;
    std::memset(&t, 0, sizeof t);
    if (!TotalShapeFromName(shortName, t)) return false;
    TotalDisplayName(shortName, t.displayName);
    // The two extra bytes are for the slash and the terminating zero.
    if (std::strlen(directory) + 2 > sizeof t.directory ||
        std::strlen(prefix) + std::strlen(name) + 1 > sizeof t.dataName) {
        std::printf("info string OrrelTotalBase %s/%s%s skipped: the path is too long\n",
                    directory, prefix, name);
        std::fflush(stdout);
        return false;
    }
    std::snprintf(t.directory, sizeof t.directory, "%s/", directory);
    std::snprintf(t.dataName, sizeof t.dataName, "%s%s", prefix[0] == 'i' ? "comp." : "COMP.",
                  name);
    // Declared at function level because the manifest pointer and the entries found through it are
    // used until the end.
    Manifest own;
    if (!manifest) {
        own = DirectoryManifest(directory);
        manifest = &own;
    }

    // The index file under the "iCOMP." form of the name, else as listed (file names are
    // case-sensitive here); the data file likewise.
    std::string indexName = std::string("iCOMP.") + t.displayName;
    auto absent = [&](const std::string &file) {
        return !std::strcmp(KindOfFile((t.directory + file).c_str()), "missing");
    };
    // When neither name exists the "iCOMP." form stays, and it is the one the failure message
    // shows.
    if (absent(indexName) && !absent(std::string(prefix) + name))
        indexName = std::string(prefix) + name;
    const std::string path = t.directory + indexName;
    std::snprintf(t.indexName, sizeof t.indexName, "%s", indexName.c_str());
    const ManifestEntry *indexEntry = manifest->Find(indexName);
    // Marked before the duplicate test, so an entry counts as met even when its table is then
    // skipped.
    if (indexEntry) indexEntry->met = true;
    std::string dataName = std::string("COMP.") + t.displayName;
    if (FileSize((t.directory + dataName).c_str()) < 0 &&
        FileSize((std::string(t.directory) + t.dataName).c_str()) >= 0)
        dataName = t.dataName;
    const std::string dataPath = t.directory + dataName;
    const ManifestEntry *dataEntry = manifest->Find(dataName);
    if (dataEntry) dataEntry->met = true;
    // A table counts as checked only when the manifest lists both of its files.
    t.checked = indexEntry && dataEntry;

    // One table per material.
    const int32_t held = TotalRegistry.entry[RegistryKey(t.code)];
    const int replaced = held < 0 ? -1 : held & 0xFFFF;
    if (replaced >= 0) {
        const TotalTable &other = TotalTables[replaced];
        const std::string otherPath = std::string(other.directory) + other.indexName;
        // The same file again (the button pressed twice): nothing to say.
        if (otherPath == path) return false;
        // Only a listed table may displace an unlisted one. In the other three combinations the
        // table already held stays.
        if (other.checked || !t.checked) {
            std::printf("info string OrrelTotalBase %s skipped: %s holds the same table%s\n",
                        path.c_str(), otherPath.c_str(),
                        other.checked ? " and its manifest lists it" : " and was registered first");
            std::fflush(stdout);
            return false;
        }
    } else if (totalTableCount == MaxTotalTables) {
        // The limit concerns new slots only; a replacement is still possible when the array is
        // full.
        std::printf("info string More than %d OrrelTotalBases: %s skipped\n", MaxTotalTables, name);
        std::fflush(stdout);
        return false;
    }
    long long size;
    const char *why;
    std::FILE *file = OpenRegularFile(path.c_str(), size, why);

    const int number = replaced >= 0 ? replaced : totalTableCount;
    t.number = number;
    std::printf("info string Register OrrelTotalBase #%d %s\n", number, t.displayName);
    // The tests run from cheap to costly and stop at the first failure, so the index is parsed
    // only after its manifest entry, if it has one, has been matched.
    bool ok = file != nullptr;
    std::string reason;
    if (!file) {
        if (!std::strcmp(why, "missing")) std::printf("FOPEN failed %s\n", path.c_str());
        else RefuseTable(path, why);
    } else if (indexEntry && indexEntry->damagedLine) {
        ok = RefuseTable(path, DamagedLineReason(*indexEntry));
    } else if (indexEntry && !IndexMatches(file, size, *indexEntry, reason)) {
        ok = RefuseTable(path, reason);
    } else if (!ReadIndexFile(file, t)) {
        std::printf("DATA failed %s\n", path.c_str());
        ok = false;
    }
    if (file) std::fclose(file);
    // The data file: its size now; its checksum now while the press's budget lasts, else by
    // the checker thread.
    bool queue = false;
    if (ok) {
        if (!indexEntry) SayUnchecked(path, *manifest);
        if (dataEntry) {
            const long long dataSize = FileSize(dataPath.c_str());
            t.dataListed = true;
            t.dataSize = dataEntry->size;
            if (dataEntry->damagedLine)
                ok = RefuseTable(dataPath, DamagedLineReason(*dataEntry));
            else if (dataSize < 0)
                ok = RefuseTable(dataPath, KindOfFile(dataPath.c_str()));
            else if (uint64_t(dataSize) != dataEntry->size)
                ok = RefuseTable(dataPath, std::to_string(dataSize) + " bytes, the manifest gives " +
                                               std::to_string(dataEntry->size));
            else if (dataEntry->size > registrationCheckLeft)
                queue = true;
            else {
                // Taken off before hashing, so a file that fails has used its share too. With 64
                // MB left, files of 40, 30 and 20 MB go: checked (24 left), queued, checked (4
                // left). A queued file takes nothing from the budget.
                registrationCheckLeft -= dataEntry->size;
                if (!CheckDataFileNow(dataPath, dataEntry->size, dataEntry->hash))
                    ok = RefuseTable(dataPath, "checksum differs from the manifest");
            }
        } else {
            // With no entry there is no size or checksum to compare, so the table is registered
            // with its data marked unchecked.
            SayUnchecked(dataPath, *manifest);
        }
    }
    std::fflush(stdout);
    if (!ok) {
        // The offsets may or may not have been allocated by now; free accepts null.
        std::free(t.offsets);
        return false;
    }
    if (replaced >= 0) {
        TotalTable &other = TotalTables[replaced];
        std::printf("info string OrrelTotalBase %s used in place of %s%s: the same table, and its "
                    "manifest lists it\n",
                    path.c_str(), other.directory, other.indexName);
        std::fflush(stdout);
        // The old table is given up only now, after the new one has passed. Its offsets have to be
        // subtracted and freed before the slot is overwritten below.
        ForgetTotalTable(replaced);
        totalOffsetEntries -= other.offsetCount;
        std::free(other.offsets);
    }
    // Good means listed and already hashed here, since a mismatch has returned above. Queued and
    // unlisted data both start as unchecked.
    NewDataCheck(number, t.dataListed && !queue ? DataGood : DataUnchecked);
    totalOffsetEntries += t.offsetCount;
    t.data = nullptr;
    TotalTables[number] = t;
    RegisterTable(TotalRegistry, number, TotalTables[number]);
    if (replaced < 0) totalTableCount++;
    // Queued last, when the slot already holds the new record and the check state has been set up.
    if (queue) QueueDataCheck(number, dataPath, dataEntry->size, dataEntry->hash);
    return true;
}

void PrintTotalSummary() {
    // Four bytes an offset, rounded down to whole megabytes: 1000000 offsets print as 3mb.
    std::printf("info string %d OrrelTotalBases registered with %lld indici %dmb\n", totalTableCount,
                (long long)totalOffsetEntries, int((totalOffsetEntries * 4) >> 20));
    std::fflush(stdout);
}
