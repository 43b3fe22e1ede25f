// The files of a run's output directory: which files make a material complete, the manifest
// of each directory, the lock that keeps two runs apart, and the check of a directory.
#pragma once

#include <string>
#include <vector>

#include "egdb/manifest.h"
#include "tbgen/material.h"

namespace tbgen {

// A file of a material, relative to the output directory ("4/TRIPLE.Qr", "4/iCOMP.KQKR").
struct OutputFile {
    std::string subdir, name;
    std::string Path(const std::string &dir) const { return dir + "/" + subdir + "/" + name; }
};

// The TRIPLE, COMP and iCOMP files of every table of the material.
std::vector<OutputFile> FilesOfMaterial(const Material &material);

// True when every file is in place and matches its directory's manifest; else false with the
// first file that does not and why.
bool FilesMatchManifest(const std::string &dir, const std::vector<OutputFile> &files,
                        std::string &why);

// Whether the material is complete in dir as a run finds it: every file a run writes for it
// matches the manifests.
bool MaterialComplete(const std::string &dir, const Material &material);

// Earlier runs kept distance files of some tables in DIR/dtm (two bytes a position, listed in
// its manifest); nothing reads them now. Removes the material's ones with their entries, and
// the folder once its manifest lists nothing.
bool RemoveDistanceFiles(const std::string &dir, const Material &material, std::string &error);

// Lists the files (as they are now on disk) in their directories' manifests under the
// material's name, each manifest rewritten atomically.
bool RecordFiles(const std::string &dir, const std::string &material,
                 const std::vector<OutputFile> &files, std::string &error);
// Takes the files out of their manifests (before they are written again).
bool ForgetFiles(const std::string &dir, const std::vector<OutputFile> &files, std::string &error);

// Directories of a run below the output directory ("" for the directory itself), and the
// distance folder of earlier runs.
extern const char *const OutputSubdirs[8];

// The lock of the output directory, held for the whole run. A directory that another run
// holds is waited for, with a message saying so. False with a message when it cannot be
// taken.
bool LockOutputDirectory(const std::string &dir, int &handle, std::string &error);
// Removes the temporary files of earlier runs (the caller holds the lock, so no other run is
// writing); prints what it removed.
void RemoveStaleTemporaries(const std::string &dir);

// tavrinn-tbgen --check: every file every manifest of the directory lists, re-read against
// it, and every table file that no manifest lists. Prints each bad file; returns the exit code
// (0 all good, 1 a bad or unlisted file, 2 no manifest found at all, whatever files are there).
int CheckDirectory(const std::string &dir);

} // namespace tbgen
