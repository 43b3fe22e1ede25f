#include "egdb/table_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/directory.h"

namespace {

constexpr size_t ProblemsNamed = 8; // damaged lines named one by one, per manifest

bool HasPrefix(const std::string &name, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return name.size() > n && name.compare(0, n, prefix) == 0;
}

bool ReadByFamily(const std::string &name, const TableFamily &family) {
    for (const char *const *p = family.readPrefixes; *p; p++)
        if (HasPrefix(name, *p)) return true;
    return false;
}

void ScanOne(const std::string &directory, const TableFamily &family) {
    std::printf("info string Reading directory %s\n", directory.c_str());
    std::fflush(stdout);
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(directory.c_str(), entries)) {
        std::printf("info string Directory %s not found\n", directory.c_str());
        std::fflush(stdout);
        return;
    }
    const size_t length = std::strlen(family.upperPrefix);
    auto handed = [&](const std::string &name) {
        return HasPrefix(name, family.upperPrefix) || HasPrefix(name, family.lowerPrefix);
    };
    bool any = false, listing = false;
    for (const DirectoryEntry &e : entries) {
        any |= handed(e.name);
        listing |= e.name == ManifestName;
    }
    // Without tables and without a manifest that could list missing ones there is nothing to
    // say.
    if (!any && !listing) return;
    const Manifest manifest = DirectoryManifest(directory);
    if (any && !manifest.present && ChecksumsBuiltIn()) {
        // Tables made by hand or by an older generator: one line for the whole directory.
        std::printf("info string Directory %s has no %s: its tables are unchecked\n",
                    directory.c_str(), ManifestName);
        std::fflush(stdout);
    }
    for (const DirectoryEntry &e : entries) {
        if (!handed(e.name)) continue;
        const std::string path = directory + "/" + e.name;
        const ManifestEntry *listed = manifest.Find(e.name);
        if (listed) listed->met = true;
        if (e.kind == EntryKind::Directory) {
            // A directory of a table's name is passed over; it is worth a line only where the
            // manifest expects the table.
            if (listed) std::printf("info string %s skipped: a directory\n", path.c_str());
            std::fflush(stdout);
            continue;
        }
        if (e.kind != EntryKind::Regular) {
            // Opening a FIFO or a device could wait for ever; nothing but a regular file holds
            // a table.
            std::printf("info string %s skipped: %s\n", path.c_str(), KindOfFile(path.c_str()));
            std::fflush(stdout);
            continue;
        }
        const std::string prefix = e.name.substr(0, length);
        family.load(directory.c_str(), prefix.c_str(), e.name.c_str() + length, &manifest);
    }
    // The files the manifest lists that the directory lacks (the listing is sorted by name).
    auto inListing = [&](const std::string &name) {
        const auto at = std::lower_bound(
            entries.begin(), entries.end(), name,
            [](const DirectoryEntry &e, const std::string &n) { return e.name < n; });
        return at != entries.end() && at->name == name;
    };
    for (const ManifestEntry &e : manifest.entries) {
        if (e.met || !ReadByFamily(e.name, family) || inListing(e.name)) continue;
        std::printf("info string %s %s/%s missing: its directory's %s lists it\n", family.label,
                    directory.c_str(), e.name.c_str(), ManifestName);
        std::fflush(stdout);
    }
}

} // namespace

std::string DamagedLineReason(const ManifestEntry &entry) {
    return "its line " + std::to_string(entry.damagedLine) + " in the " + ManifestName +
           " is damaged";
}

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
    if (!ReadManifestLines(directory, manifest, error)) {
        std::printf("info string %s/%s refused: %s; its files are unchecked\n", directory.c_str(),
                    ManifestName, error.c_str());
        std::fflush(stdout);
        // Present but of no use: every file of the directory is named as unchecked.
        manifest = Manifest{};
        manifest.present = true;
        return manifest;
    }
    // Each damaged line once, with the file it costs.
    size_t named = 0;
    for (const ManifestProblem &p : manifest.problems) {
        if (++named > ProblemsNamed) break;
        std::printf("info string %s/%s line %d: %s%s%s%s\n", directory.c_str(), ManifestName,
                    p.line, p.reason.c_str(), p.name.empty() ? "" : " (",
                    p.name.c_str(), p.name.empty() ? "" : " cannot be checked)");
    }
    if (manifest.problems.size() > ProblemsNamed)
        std::printf("info string %s/%s: %zu more damaged lines\n", directory.c_str(), ManifestName,
                    manifest.problems.size() - ProblemsNamed);
    std::fflush(stdout);
    return manifest;
}

void ScanTableDirectories(const char *base, std::initializer_list<const char *> subdirectories,
                          const TableFamily &family) {
    // The directory without trailing separators ("/" stays).
    std::string top = base;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    const std::string joint = top == "/" ? "" : top;
    ScanOne(top, family);
    for (const char *sub : subdirectories)
        ScanOne(joint + "/" + sub, family);
}
