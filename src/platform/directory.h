// Directory listing for the database loaders.
#pragma once

#include <string>
#include <vector>

struct DirectoryEntry {
    std::string name;
    bool isDirectory;
};

// The entries of a directory ("." and ".." left out) sorted by name, so that every scan loads
// the same files in the same order. False when the directory cannot be listed.
bool ListDirectory(const char *path, std::vector<DirectoryEntry> &entries);

// Size of a regular file in bytes, or -1 when it cannot be found.
long long FileSize(const char *path);
