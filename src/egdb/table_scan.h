// The scan of the database directories shared by the TripleBase loader and the TotalBase
// registration: each directory is listed once, its manifest read, and every regular file
// whose name begins with one of the prefixes handed to the loader.
#pragma once

#include <initializer_list>
#include <string>

#include "egdb/manifest.h"

// Loads or registers one file; name is the part after the prefix.
using TableFileLoader = bool (*)(const char *directory, const char *prefix, const char *name,
                                 const Manifest *manifest);

// Scans base, then base/sub for each of the subdirectories, printing "info string Reading
// directory" and "info string Directory ... not found" lines. Entries that are no regular
// file (directories aside) are skipped with an info string; a damaged manifest is reported
// and its directory's files load as unchecked.
void ScanTableDirectories(const char *base, std::initializer_list<const char *> subdirectories,
                          const char *upperPrefix, const char *lowerPrefix, TableFileLoader load);

// The manifest of a directory for a loader called on its own (no scan): read now, reported
// like the scan reports it.
Manifest DirectoryManifest(const std::string &directory);
