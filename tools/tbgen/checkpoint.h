// Checkpoints of a material's generation: at the end of a ply, when enough time has passed since
// the last save, each process writes its share to DIR/checkpoint, one file per process and ply:
//
//     DIR/checkpoint/MATERIAL.RANK-of-SIZE.plyN
//
// N is the next ply to spread (0: the moves pass is done). A file is a text header (material,
// the binary's hash, the processes, the deal, the ply) ended by an empty line, then one zstd
// frame with its checksum. The frame holds what the moves pass cannot find again: the decided
// values of the share's slots, a byte each (longer distances in three), and the lowest ply to
// spread of each block; the counts of undecided slots are not kept. A run that resumes makes the
// moves pass again, lays the decided values over it (Overlay) and takes one from each count for
// every successor won by the opponent and spread before ply N (the retrograde pass does that),
// which gives the slots exactly as they were. Once every process has written ply N, the older
// files of the share go. A run continues from the highest ply every process holds; a file that
// does not match (another material, binary, process count or deal, or damaged) is named on
// standard error and ignored, and the table starts over.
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
    int threads = 1;                      // for the compression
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

// The checkpoints of one generation. Resume, Overlay and SaveIfDue are collective over the
// distribution.
struct Checkpoints {
    const CheckpointPlace *place = nullptr; // nullptr: none
    const Distribution *dist = nullptr;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    int found = -1; // the ply Resume found

    // The highest ply every process holds a sound file of (header and frame checked), with the
    // share's longest ply; -1 when there is none. The arrays are left alone.
    int Resume(Share &share);
    // After the moves pass of a resumed run: the decided values and the blocks' lowest plies of
    // the file Resume found. False on every process when one could not lay its file over (the
    // arrays emptied, the table starts over).
    bool Overlay(Share &share);
    // Saves the share when the interval has passed on any process; the older files of the
    // share go once every process has saved. False with the reason when a process failed to
    // save (every process returns false; the older files stay).
    bool SaveIfDue(const Share &share, std::string &error);
};

// The file of a process's share at a ply.
std::string CheckpointPath(const std::string &dir, const std::string &material, int rank, int size,
                           int ply);

// Writes one file of a share (compressed on that many threads). CheckShare checks a file's
// header against this run (material, binary, processes, deal and ply) and its frame against its
// checksum, and gives the share's longest ply; OverlayShare lays the file over the share's
// arrays as the moves pass left them: each decided value in its slot (slots that are no position
// stay so), the lowest plies whole. False with the reason; a failed overlay empties the arrays.
bool SaveShare(const std::string &path, const std::string &material, const Distribution &dist,
               const Share &share, std::string &error, int threads = 1);
bool CheckShare(const std::string &path, const std::string &material, const Distribution &dist,
                int ply, Share &share, std::string &error);
bool OverlayShare(const std::string &path, const std::string &material, const Distribution &dist,
                  int ply, Share &share, std::string &error);

// Removes every checkpoint of the material (of any process count), and the directory when it is
// left empty.
void RemoveCheckpoints(const std::string &dir, const std::string &material);

} // namespace tbgen
