// The scan of the database directories shared by the TripleBase loader and the TotalBase
// registration: each directory is listed once, its manifest read, and every regular file
// whose name begins with one of the family's prefixes handed to the loader; afterwards the
// files the manifest lists and the directory lacks are named.
#pragma once

#include <initializer_list>
#include <string>

#include "egdb/manifest.h"

// Loads or registers one file; name is the part after the prefix. The loader sets met on the
// manifest entries of the files it looks at.
using TableFileLoader = bool (*)(const char *directory, const char *prefix, const char *name,
                                 const Manifest *manifest);

struct TableFamily {
    const char *label;                     // in the lines naming its files ("TripleBase")
    const char *upperPrefix, *lowerPrefix; // of the files handed to the loader
    // Every prefix of the files the family reads (nullptr-ended): listed files with these
    // prefixes that the directory lacks, and that no loader met, are named as missing.
    const char *const *readPrefixes;
    TableFileLoader load;
};

// Scans base, then base/sub for each of the subdirectories, printing "info string Reading
// directory" and "info string Directory ... not found" lines. Entries that are no regular
// file are skipped with an info string (directories only when the manifest lists them); the
// damaged lines of a manifest are named, and a manifest that cannot be read at all leaves its
// directory's files unchecked.
void ScanTableDirectories(const char *base, std::initializer_list<const char *> subdirectories,
                          const TableFamily &family);

// The manifest of a directory, reported as the scan reports it (its damaged lines, or why it
// cannot be used at all); also for a loader called on its own.
Manifest DirectoryManifest(const std::string &directory);

// A file whose manifest line is damaged, or whose name two lines give differently: why it is
// refused ("its line 5 in the manifest is damaged").
std::string DamagedLineReason(const ManifestEntry &entry);
