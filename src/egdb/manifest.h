// The manifest of a table directory: the file "MANIFEST" beside the tables lists, for every
// file the generator wrote there, its material, its size and its XXH3-128 checksum, so that
// the readers refuse a damaged, truncated or misplaced file instead of believing it.
//
// Format (text, one record a line, fields separated by single spaces):
//
//     tavrinn-manifest 1
//     NAME MATERIAL SIZE HASH
//
// NAME is the file name within the directory ("TRIPLE.Qr", "COMP.KQKR"), MATERIAL the
// generator's name of its material ("KQvKR", "ZP"), SIZE the size in bytes (decimal) and HASH
// the XXH3-128 of the whole file as 32 lower-case hex digits, high half first. Records are
// sorted by name; a name occurs once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr const char *ManifestName = "MANIFEST";
constexpr const char *ManifestHeader = "tavrinn-manifest 1";

struct Hash128 {
    uint64_t high, low;
    bool operator==(const Hash128 &o) const { return high == o.high && low == o.low; }
    bool operator!=(const Hash128 &o) const { return !(*this == o); }
};

struct ManifestEntry {
    std::string name, material;
    uint64_t size = 0;
    Hash128 hash{};
    // The line of a damaged record of this name (ReadManifestLines): the file cannot be
    // checked and is refused. 0 for a sound record.
    int damagedLine = 0;
    // Set by the scan of the table directories when a loader has met the file, so that the
    // listed files the directory lacks can be named afterwards.
    mutable bool met = false;
};

// A line of a manifest that the readers cannot use, as ReadManifestLines reports it.
struct ManifestProblem {
    int line;
    std::string reason;
    std::string name; // the file the line costs, "" when it costs none
};

struct Manifest {
    bool present = false; // a MANIFEST file was read
    std::vector<ManifestEntry> entries;
    std::vector<ManifestProblem> problems; // ReadManifestLines only
    bool sortedByName = false;             // entries sorted: Find searches by halves
    // The entry of a file name, or nullptr.
    const ManifestEntry *Find(const std::string &name) const;
};

// False in a build without the hash header: the engine then loads every table unchecked.
bool ChecksumsBuiltIn();
// XXH3-128 over bytes handed in pieces: HashStart, HashAdd for each piece, HashEnd.
struct StreamHash {
    alignas(64) unsigned char state[1024]; // the library's state, kept out of this header
};
void HashStart(StreamHash &h);
void HashAdd(StreamHash &h, const void *data, size_t size);
Hash128 HashEnd(StreamHash &h);
// The hash of the next size bytes of a file, read through buffer; false on a short read.
bool HashStream(std::FILE *file, uint64_t size, uint8_t *buffer, size_t bufferSize, Hash128 &hash);
std::string HashText(const Hash128 &hash);

// Parses a manifest text; false with the line and the reason in error.
bool ParseManifest(const std::string &text, Manifest &manifest, std::string &error);
// The text of a manifest, records sorted by name.
std::string FormatManifest(std::vector<ManifestEntry> entries);
// Reads directory/MANIFEST. A missing manifest gives true with present false; a damaged or
// unreadable one false with the reason.
bool ReadManifest(const std::string &directory, Manifest &manifest, std::string &error);

// The readers' reading of directory/MANIFEST, line by line: a damaged line is noted in
// problems and costs only the file it names (that name's entry has damagedLine set), a line
// that names no file of the directory costs nothing, and a header line that is not
// "tavrinn-manifest 1" is one more problem. A missing manifest gives true with present false;
// false (with the reason) only when nothing can be used: no regular file, unreadable, empty,
// or neither the header nor any record. Past MaxManifestReadBytes or MaxManifestRecords the
// rest is left unread (one more problem).
constexpr long long MaxManifestReadBytes = 64LL << 20;
constexpr size_t MaxManifestRecords = 1 << 16;
constexpr size_t MaxManifestLineBytes = 4096;
bool ReadManifestLines(const std::string &directory, Manifest &manifest, std::string &error);

// Compares a file on disk with its entry: a regular file of the listed size and checksum.
// False with the reason ("missing", "size 10, the manifest gives 12", "checksum differs").
bool CheckFile(const std::string &path, const ManifestEntry &entry, std::string &reason);
