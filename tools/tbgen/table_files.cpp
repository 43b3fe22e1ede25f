/*
 * Keeps the output directory and its manifests in step: it names the files of a material, records
 * them with size and hash, forgets them, and checks them against what was recorded. RecordFiles
 * and ForgetFiles both go through EditManifests, which loads a directory's manifest, applies the
 * edits and saves it atomically. FilesMatchManifest and CheckDirectory only read. A manifest is
 * loaded, edited and saved as a whole, so two runs editing the same one could lose entries;
 * LockOutputDirectory makes a second run wait.
 */
#include "tbgen/table_files.h"

#include <cstdio>
#include <map>

#include "atomic_write.h"
#include "egdb/total.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "tbgen/checkpoint.h"

namespace tbgen {

// RemoveStaleTemporaries and CheckDirectory walk this list, so a folder left out of it would be
// neither cleaned nor checked.
const char *const OutputSubdirs[8] = {"", "2", "3", "4", "5", "6", "Z", "dtm"};

namespace {

std::string DirectoryPath(const std::string &dir, const std::string &subdir) {
    return subdir.empty() ? dir : dir + "/" + subdir;
}

// Decides which unlisted files CheckDirectory reports. The length test refuses a bare ".dtm", and
// the leading-dot test keeps hidden names out of the distance tables.
bool IsTableFile(const std::string &name) {
    for (const char *prefix : {"TRIPLE.", "COMP.", "iCOMP."})
        if (name.compare(0, std::string(prefix).size(), prefix) == 0) return true;
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".dtm") == 0 && name[0] != '.';
}

// The manifest of one directory as the generator keeps it: a damaged one is reported and
// started afresh (its tables then count as incomplete and are made again).
Manifest LoadManifest(const std::string &directory) {
    Manifest manifest;
    std::string error;
    if (!ReadManifest(directory, manifest, error)) {
        std::fprintf(stderr,
                     "tavrinn-tbgen: %s/%s is damaged (%s); its tables will be made again\n",
                     directory.c_str(), ManifestName, error.c_str());
        manifest = Manifest{};
    }
    return manifest;
}

bool SaveManifest(const std::string &directory, const Manifest &manifest, std::string &error) {
    const std::string text = FormatManifest(manifest.entries);
    return WriteFileAtomically(directory + "/" + ManifestName, text.data(), text.size(), error);
}

// Edits the manifests of the files' directories: edit(manifest, file) for each file.
template <class Edit>
bool EditManifests(const std::string &dir, const std::vector<OutputFile> &files, std::string &error,
                   Edit edit) {
    // Grouped by directory so that each manifest is loaded once and saved at most once, however
    // many of its files are edited.
    std::map<std::string, std::vector<const OutputFile *>> bySubdir;
    for (const OutputFile &f : files)
        bySubdir[f.subdir].push_back(&f);
    for (auto &[subdir, list] : bySubdir) {
        const std::string directory = DirectoryPath(dir, subdir);
        Manifest manifest = LoadManifest(directory);
        bool changed = false;
        for (const OutputFile *f : list)
            if (!edit(manifest, *f, changed, error)) return false;
        // Directories are saved one after another: a failure here or in an edit leaves the current
        // manifest as it was on disk, but those of earlier directories stay changed.
        if (changed && !SaveManifest(directory, manifest, error)) return false;
    }
    return true;
}

// Erases the first entry of that name and keeps the order of the others; an unknown name changes
// nothing.
void Remove(std::vector<ManifestEntry> &entries, const std::string &name) {
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].name == name) {
            entries.erase(entries.begin() + long(i));
            return;
        }
}

} // namespace

std::vector<OutputFile> FilesOfMaterial(const Material &material) {
    std::vector<OutputFile> files;
    const std::string sub = SubdirOf(material);
    for (const std::string &n : TableNames(material)) {
        char display[16];
        TotalDisplayName(n.c_str(), display);
        // The TRIPLE file carries the table name itself, the other two its display form, and not
        // every table has a TRIPLE file.
        if (HasTripleFile(n)) files.push_back({sub, "TRIPLE." + n});
        files.push_back({sub, std::string("COMP.") + display});
        files.push_back({sub, std::string("iCOMP.") + display});
    }
    return files;
}

// Stops at the first file that fails and names it in why; an empty list matches. A manifest that
// cannot be read counts as empty here, without a message, so its files are reported as not listed.
bool FilesMatchManifest(const std::string &dir, const std::vector<OutputFile> &files,
                        std::string &why) {
    std::map<std::string, Manifest> manifests;
    for (const OutputFile &f : files) {
        const std::string directory = DirectoryPath(dir, f.subdir);
        // One read per directory serves all its files.
        if (!manifests.count(directory)) {
            Manifest m;
            std::string error;
            if (!ReadManifest(directory, m, error)) m = Manifest{};
            manifests[directory] = m;
        }
        const ManifestEntry *entry = manifests[directory].Find(f.name);
        std::string reason;
        if (!entry)
            reason = "not in its manifest";
        else if (!CheckFile(f.Path(dir), *entry, reason)) {
        } else {
            continue;
        }
        why = f.Path(dir) + ": " + reason;
        return false;
    }
    return true;
}

// Distance files are not in FilesOfMaterial, so a missing .dtm file does not make a material
// incomplete.
bool MaterialComplete(const std::string &dir, const Material &material) {
    std::string why;
    return FilesMatchManifest(dir, FilesOfMaterial(material), why);
}

bool RemoveDistanceFiles(const std::string &dir, const Material &material, std::string &error) {
    const std::string folder = dir + "/dtm";
    std::vector<DirectoryEntry> entries;
    // A folder that cannot be listed counts as having nothing to remove, which is success.
    if (!ListDirectory(folder.c_str(), entries)) return true;
    std::vector<OutputFile> files;
    for (const std::string &n : TableNames(material))
        files.push_back({"dtm", n + ".dtm"});
    // Out of the manifest first: a run stopped in between leaves an unlisted file, never an
    // entry without its file.
    if (!ForgetFiles(dir, files, error)) return false;
    for (const OutputFile &f : files)
        std::remove(f.Path(dir).c_str());
    // Loaded again because ForgetFiles has just rewritten it. The folder goes only when no entry
    // is left and the listing shows nothing but the manifest; tables of other materials or stray
    // files keep it.
    Manifest manifest = LoadManifest(folder);
    if (manifest.entries.empty() && ListDirectory(folder.c_str(), entries)) {
        bool others = false;
        for (const DirectoryEntry &e : entries)
            others |= e.name != ManifestName;
        if (!others) {
            // The manifest goes first, since a folder must be empty to be removed.
            std::remove((folder + "/" + ManifestName).c_str());
            std::remove(folder.c_str());
        }
    }
    return true;
}

// Size and hash are taken from the file as it stands on disk, so the files must be in place under
// their final names before this call. One unreadable file fails the call.
bool RecordFiles(const std::string &dir, const std::string &material,
                 const std::vector<OutputFile> &files, std::string &error) {
    return EditManifests(
        dir, files, error,
        [&](Manifest &manifest, const OutputFile &f, bool &changed, std::string &err) {
            ManifestEntry e;
            e.name = f.name;
            e.material = material;
            long long size;
            const char *why;
            std::FILE *file = OpenRegularFile(f.Path(dir).c_str(), size, why);
            if (!file) {
                err = "cannot read " + f.Path(dir) + ": " + why;
                return false;
            }
            std::vector<uint8_t> buffer(1 << 20);
            e.size = uint64_t(size);
            const bool read = HashStream(file, e.size, buffer.data(), buffer.size(), e.hash);
            std::fclose(file);
            if (!read) {
                err = "cannot read " + f.Path(dir);
                return false;
            }
            // The old entry goes first, so recording a file again replaces its entry instead of
            // adding a second one.
            Remove(manifest.entries, f.name);
            manifest.entries.push_back(e);
            changed = true;
            return true;
        });
}

bool ForgetFiles(const std::string &dir, const std::vector<OutputFile> &files, std::string &error) {
    return EditManifests(
        dir, files, error,
        [&](Manifest &manifest, const OutputFile &f, bool &changed, std::string &) {
            // changed is set only when an entry was found, so forgetting unlisted files writes no
            // manifest.
            if (manifest.Find(f.name)) {
                Remove(manifest.entries, f.name);
                changed = true;
            }
            return true;
        });
}

bool LockOutputDirectory(const std::string &dir, int &handle, std::string &error) {
    // The lock file stays: removing it would let a third run lock a file no longer linked.
    const std::string path = dir + "/.tavrinn-tbgen.lock";
    // The first try does not wait, so that the user can be told why the program pauses; only then
    // does the second call block.
    LockResult r = LockFile(path.c_str(), false, handle, error);
    if (r == LockResult::Busy) {
        std::printf("%s is in use by another tavrinn-tbgen run; waiting for it to finish\n",
                    dir.c_str());
        std::fflush(stdout);
        r = LockFile(path.c_str(), true, handle, error);
    }
    return r == LockResult::Taken;
}

// The name test accepts the temporaries of any process, also of one still writing, so call this
// only while holding the lock of the output directory.
void RemoveStaleTemporaries(const std::string &dir) {
    std::vector<std::string> directories;
    for (const char *sub : OutputSubdirs)
        directories.push_back(DirectoryPath(dir, sub));
    // A process killed while saving its share leaves a temporary among the checkpoints.
    directories.push_back(CheckpointDirectory(dir));
    for (const std::string &directory : directories) {
        std::vector<DirectoryEntry> entries;
        if (!ListDirectory(directory.c_str(), entries)) continue;
        for (const DirectoryEntry &e : entries) {
            if (e.kind == EntryKind::Directory || !IsTemporaryName(e.name)) continue;
            const std::string path = directory + "/" + e.name;
            if (std::remove(path.c_str()) == 0)
                std::printf("removed %s, left by an interrupted run\n", path.c_str());
        }
    }
    std::fflush(stdout);
}

// Returns 0 when all is well, 1 when something is bad and 2 when no directory has a manifest.
// Unlisted table files count as bad but not as checked: with three listed files, one of them
// damaged, and one unlisted table, it prints 3 checked, 2 bad and returns 1.
int CheckDirectory(const std::string &dir) {
    int checked = 0, bad = 0, manifests = 0;
    for (const char *sub : OutputSubdirs) {
        const std::string directory = DirectoryPath(dir, sub);
        std::vector<DirectoryEntry> entries;
        if (!ListDirectory(directory.c_str(), entries)) continue;
        Manifest manifest;
        std::string error;
        if (!ReadManifest(directory, manifest, error)) {
            std::printf("bad %s/%s: %s\n", directory.c_str(), ManifestName, error.c_str());
            ++bad;
            // Counted so that a damaged manifest leads to result 1, not to the "no manifest"
            // result 2.
            ++manifests; // there, though unreadable
            continue;
        }
        manifests += manifest.present;
        for (const ManifestEntry &e : manifest.entries) {
            std::string reason;
            ++checked;
            if (!CheckFile(directory + "/" + e.name, e, reason)) {
                std::printf("bad %s/%s: %s\n", directory.c_str(), e.name.c_str(), reason.c_str());
                ++bad;
            }
        }
        for (const DirectoryEntry &e : entries)
            if (IsTableFile(e.name) && !manifest.Find(e.name)) {
                std::printf("bad %s/%s: not in %s\n", directory.c_str(), e.name.c_str(),
                            manifest.present ? "the manifest"
                                             : "a manifest (the directory has none)");
                ++bad;
            }
    }
    // Table files without any manifest are named above; the directory is no run's output.
    if (manifests == 0) {
        std::printf("no manifest in %s\n", dir.c_str());
        return 2;
    }
    std::printf("%d files checked against their manifests, %d bad\n", checked, bad);
    return bad ? 1 : 0;
}

} // namespace tbgen
