#include "egdb/table_scan.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/directory.h"

namespace {

void ScanOne(const std::string &directory, const char *upperPrefix, const char *lowerPrefix,
             TableFileLoader load) {
    std::printf("info string Reading directory %s\n", directory.c_str());
    std::fflush(stdout);
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(directory.c_str(), entries)) {
        std::printf("info string Directory %s not found\n", directory.c_str());
        std::fflush(stdout);
        return;
    }
    const size_t length = std::strlen(upperPrefix);
    bool any = false;
    for (const DirectoryEntry &e : entries) {
        const std::string prefix = e.name.substr(0, length);
        any |= e.name.size() > length && (prefix == upperPrefix || prefix == lowerPrefix);
    }
    if (!any) return;
    const Manifest manifest = DirectoryManifest(directory);
    if (!manifest.present && ChecksumsBuiltIn()) {
        // Tables made by hand or by an older generator: one line for the whole directory.
        std::printf("info string Directory %s has no %s: its tables are unchecked\n",
                    directory.c_str(), ManifestName);
        std::fflush(stdout);
    }
    for (const DirectoryEntry &e : entries) {
        if (e.kind == EntryKind::Directory || e.name.size() <= length) continue;
        const std::string prefix = e.name.substr(0, length);
        if (prefix != upperPrefix && prefix != lowerPrefix) continue;
        if (e.kind != EntryKind::Regular) {
            // Opening a FIFO or a device could wait for ever; nothing but a regular file holds
            // a table.
            const std::string path = directory + "/" + e.name;
            std::printf("info string %s skipped: %s\n", path.c_str(), KindOfFile(path.c_str()));
            std::fflush(stdout);
            continue;
        }
        load(directory.c_str(), prefix.c_str(), e.name.c_str() + length, &manifest);
    }
}

} // namespace

Manifest DirectoryManifest(const std::string &directory) {
    Manifest manifest;
    std::string error;
    if (!ChecksumsBuiltIn()) {
        // Without checksums a manifest proves nothing: the directory counts as having none.
        std::printf("info string This engine was built without table checksums (libxxhash-dev): "
                    "the tables of %s are unchecked\n",
                    directory.c_str());
        std::fflush(stdout);
        return manifest;
    }
    if (!ReadManifest(directory, manifest, error)) {
        std::printf("info string %s/%s refused: %s; its files are unchecked\n", directory.c_str(),
                    ManifestName, error.c_str());
        std::fflush(stdout);
        // Present but of no use: every file of the directory is named as unchecked.
        manifest = Manifest{};
        manifest.present = true;
    }
    return manifest;
}

void ScanTableDirectories(const char *base, std::initializer_list<const char *> subdirectories,
                          const char *upperPrefix, const char *lowerPrefix, TableFileLoader load) {
    // The directory without trailing separators ("/" stays).
    std::string top = base;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    const std::string joint = top == "/" ? "" : top;
    ScanOne(top, upperPrefix, lowerPrefix, load);
    for (const char *sub : subdirectories)
        ScanOne(joint + "/" + sub, upperPrefix, lowerPrefix, load);
}
