// Checkpoints of a material's generation: at the end of a ply, when enough time has passed since
// the last save, each process writes its share (every per-slot array of its tables, the
// en-passant states, the ply reached) to DIR/checkpoint, one file per process and ply:
//
//     DIR/checkpoint/MATERIAL.RANK-of-SIZE.plyN
//
// N is the next ply to spread (0: the moves pass is done). A file is a text header (material,
// the binary's hash, the processes, the deal, the ply, the payload's size and XXH3-128) ended by
// an empty line, then the arrays, each as its element count (8 bytes, little-endian) and its
// elements. Once every process has written ply N, the older files of the share go. A run that
// finds checkpoints of its material continues from the highest ply every process holds; one
// that does not match (another material, binary, process count or deal, or damaged) is named
// on standard error and ignored, and the table starts over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tbgen/distribution.h"

namespace tbgen {

// DIR/checkpoint.
std::string CheckpointDirectory(const std::string &dir);

// Seconds of work between two saves: 600, or TAVRINN_TBGEN_CHECKPOINT_SECONDS (0: every ply).
double CheckpointSeconds();

// Where a material's generation keeps its checkpoints, and how often it saves.
struct CheckpointPlace {
    std::string dir;      // DIR/checkpoint
    std::string material; // the material's name
    double seconds = 600;
    std::function<void(int ply)> resumed; // told the ply a resume starts from
};

// One table of this process's share.
struct ShareOfTable {
    SlotStore *store = nullptr;
    std::vector<uint16_t> *lowestPly = nullptr; // per block of slots: the lowest ply to spread
};

// The share at a ply boundary.
struct Share {
    std::vector<ShareOfTable> tables;
    int ply = 0;     // the next ply to spread
    int longest = 0; // the largest ply decided so far
};

// The checkpoints of one generation. Resume and SaveIfDue are collective over the distribution.
struct Checkpoints {
    const CheckpointPlace *place = nullptr; // nullptr: none
    const Distribution *dist = nullptr;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    // Loads the share from the highest ply every process holds a sound file of, and returns that
    // ply; -1 (the arrays emptied) when there is none.
    int Resume(Share &share);
    // Saves the share when the interval has passed on any process; the older files of the
    // share go once every process has saved. False with the reason when a process failed to
    // save (every process returns false; the older files stay).
    bool SaveIfDue(const Share &share, std::string &error);
};

// The file of a process's share at a ply.
std::string CheckpointPath(const std::string &dir, const std::string &material, int rank, int size,
                           int ply);

// Writes and reads one file of a share. Load checks the header against this run (material,
// binary, processes, deal and ply) and the payload against its checksum; false with the reason
// (the arrays emptied).
bool SaveShare(const std::string &path, const std::string &material, const Distribution &dist,
               const Share &share, std::string &error);
bool LoadShare(const std::string &path, const std::string &material, const Distribution &dist,
               int ply, Share &share, std::string &error);

// Removes every checkpoint of the material (of any process count), and the directory when it is
// left empty.
void RemoveCheckpoints(const std::string &dir, const std::string &material);

} // namespace tbgen
