// TripleBase tables: win, draw or loss for the side to move in every position of a material,
// loaded whole into memory and probed by the evaluation, the root move filter and the
// triple-lookup command.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "egdb/index.h"
#include "egdb/manifest.h"

constexpr int MaxTripleTables = 1024;

// A block and its start entry.
struct TripleBlockStart {
    uint32_t block;
    uint32_t entry;
};

// Where decoding starts for the positions of one bucket (2^jumpShift positions from a
// multiple of it), built at loading so that a probe needs neither the start table nor the
// runs of its block before the bucket:
//   offset  the byte, from the start of the data, of the first run group not yet read; for a
//           bucket decoded the long way, the block its first position lies in;
//   info    bits 0-1 the state there; bits 2-3 the start state of the next block; bits 4-17
//           the positions from the bucket's first up to that group (all of them in that
//           state); bits 18-31 the positions from the bucket's first up to the next block,
//           2^jumpShift when no block starts in the bucket, 0 when the bucket is decoded the
//           long way, from the start of its position's block (when another block starts in
//           the bucket after the next, or a block's runs end before its last position).
struct TripleJump {
    uint32_t offset;
    uint32_t info;
};

// One loaded file. Values are 1 (the side to move wins), 2 (draw) and 3 (it loses); the
// decoder works with states 1-3 that the header maps to values.
struct TripleTable {
    char name[MaxUnits + 1];  // normalised, as "Qr"
    uint8_t value[4];         // value of decoding state 1-3 ([0] unused)
    uint8_t stateOf[4];       // state of value 1-3
    bool blocks;              // false: a single-value table, value[1] for every position
    uint32_t blockSize;
    uint32_t blockCount;
    uint32_t positions;
    int searchShift;          // L: the start table has 2^(L+1) entries
    uint32_t *start;          // (first index << 2) | value the block starts with
    TripleJump *jump;         // one entry a bucket, for the buckets holding positions
    int jumpShift;
    uint8_t *data;            // blockCount * blockSize bytes
    char *source;             // the file's path (allocated)
    bool checked;             // its directory's manifest lists it, and it matched
};

// Set once the load button has been pressed; never cleared again.
extern bool tripleBasesLoaded;
// The evaluation consults the tables while this is set (the search launcher sets it).
extern bool dbInEval;

extern int tripleTableCount;
extern TripleTable TripleTables[MaxTripleTables];
extern TableShape TripleShapes[MaxTripleTables];
extern DbRegistry TripleRegistry;

// Totals of the loaded tables, as the memory line reports them.
struct TripleTotals {
    int64_t dataBytes;
    int64_t startEntries;
    int64_t blocks;
};
extern TripleTotals tripleTotals;

// Empty registry, no tables. Called at start-up, after InitDatabaseIndex.
void InitTripleBases();

// The button handler: unloads everything, then loads every "TRIPLE." file of the directory of
// the OrrelTripleBaseDirectory option and of its subdirectories 2, 3, 4, 5 and Z.
void LoadTripleBases();
// The same for a directory given by the caller ("" as for an unset option).
void LoadTripleDirectory(const char *directory);
// Frees every table and clears the registry.
void UnloadTripleBases();
// Loads one file of a directory, name being the part after "TRIPLE."; false when it is
// refused or skipped (the reason is printed). The file is checked against the directory's
// manifest (read from the directory when none is given); a file the manifest does not list
// loads with an info string saying it is unchecked. One table per material: a listed file
// takes the place of an unlisted one loaded before it, and is never replaced by one; between
// files alike the first one loaded stays. A line names both files.
bool LoadTripleFile(const char *directory, const char *prefix, const char *name,
                    const Manifest *manifest = nullptr);

// Value 1-3 of position index x of a table with blocks (x below the table's positions).
int DecodeTripleValue(const TripleTable &table, uint32_t x);
// The two steps of it, so that a caller can fetch the bytes of several look-ups before it
// decodes any: where decoding starts (from x's bucket), and the value decoded from there.
// With no bytes to read the value is the state's.
struct TripleResume {
    const uint8_t *bytes;  // the first run group to read, or null
    int64_t n;             // positions to pass from there
    uint32_t state;
};
TripleResume TripleResumeOf(const TripleTable &table, uint32_t x);
int DecodeTripleResume(const TripleTable &table, TripleResume resume);
// The plain way: the block holding x by a search of the start table, and the value of x
// decoded from the start of that block.
TripleBlockStart TripleBlockOf(const TripleTable &table, uint32_t x);
int DecodeTripleBlock(const TripleTable &table, TripleBlockStart block, uint32_t x);

// Where a position's value lies: its table and, for a table with blocks, the index in it.
struct TripleSpot {
    const TripleTable *table;
    uint32_t index;
};
// The table and index of the position as it stands (as TripleProbe finds them); false when no
// table covers it.
bool FindTripleSpot(const Position &pos, TripleSpot &spot);

// Direct probe: +1, 0 or -1 (win, draw, loss for the side to move) when a table covers the
// position as it stands. Counts a hit in pos.tbHits.
bool TripleProbe(Position &pos, int &value);
// Like TripleProbe, but resolves captures and promotions (and, with five or more men, checks)
// by looking up the positions after them. Fails with castling rights, an en-passant square or
// the side not to move in check, and when a table it needs is missing, unless a win found
// through other moves settles the value without it. Needs the attack information of the
// current position, and leaves it computed.
bool TripleLookup(Position &pos, int &value);

// The position has few enough units for a probe to be worth trying: at most six men, a
// blocked pawn pair counted once.
bool TripleQualifies(const Position &pos);
