// Directory listing and safe opening of the database files: only regular files are opened,
// and no open or read can block on a FIFO, a device or a directory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class EntryKind { Regular, Directory, Other };

struct DirectoryEntry {
    std::string name;
    EntryKind kind;  // of the entry a link leads to; Other for FIFOs, devices, broken links
};

// The entries of a directory ("." and ".." left out) sorted by name, so that every scan loads
// the same files in the same order. False when the directory cannot be listed.
bool ListDirectory(const char *path, std::vector<DirectoryEntry> &entries);

// Size of a regular file in bytes, or -1 when it cannot be found or is no regular file.
long long FileSize(const char *path);

// Opens a regular file for binary reading. The open itself cannot block (a FIFO or device is
// opened without waiting for a writer, seen by fstat and closed again). nullptr with reason
// set when the file is missing ("missing"), no regular file, or cannot be opened; size is the
// file's size when it opened.
std::FILE *OpenRegularFile(const char *path, long long &size, const char *&reason);

// Reads bytes at an offset of an open file without moving its position, from many threads at
// once. False with reason set: the system's error text, or "short read" at the end of the file.
bool ReadFileAt(std::FILE *file, unsigned long long offset, void *buffer, size_t bytes,
                std::string &reason);

// Short text of the kind of a file that is no regular file ("a FIFO", "a directory", ...).
const char *KindOfFile(const char *path);
