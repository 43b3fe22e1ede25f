// TotalBase tables: one value byte per position (win, draw, or loss with its distance), kept
// on disk in compressed blocks and decoded 65536 positions at a time into a block cache.
#pragma once

#include <cstdint>
#include <cstdio>

#include <string>

#include "board/position.h"
#include "egdb/egdb_options.h"
#include "egdb/index.h"
#include "egdb/manifest.h"

constexpr int MaxTotalTables = 1024;
constexpr int MaxWrapPoints = 8;
constexpr int MaxOpenDataFiles = 63;
// A table directory: the option's text, a separator, a subdirectory and the trailing "/".
constexpr int MaxTableDirectory = DirectoryLength + 8;
constexpr int MaxFileName = 256;

// A registered table: its shape (family Total) and where its files are.
struct TotalTable : TableShape {
    int number;
    char directory[MaxTableDirectory];  // with the trailing "/"
    char displayName[16];        // "KQKR"
    char indexName[MaxFileName]; // the index file as it was opened ("iCOMP.KQKR")
    char dataName[MaxFileName];  // data file under the listed case of the prefix ("comp.kqkr")
    uint32_t *offsets;           // offset table of the index file, modulo 2^32
    uint32_t offsetCount;
    uint32_t positionsPerEntry;  // SuperBlockPositions selects super-blocks
    int wrapCount;
    uint32_t wrap[MaxWrapPoints];  // entries whose offset crossed a 4 GB boundary
    std::FILE *data;             // opened on first use
    bool unusable;               // a damaged data file was found; probes fail
    bool checked;                // the manifest lists both files, and the index matched it
    bool dataListed;             // the manifest lists the data file: used once its check passed
    bool pendingSaid;            // "not used yet" was said while its check ran
    uint64_t dataSize;           // size the manifest gives for the data file
};

// The check of a listed data file against its manifest entry.
enum DataVerdict : uint8_t { DataUnchecked = 0, DataPending, DataGood, DataBad };
// The verdict of a table's data file, as the checker has published it.
DataVerdict DataCheckOf(int table);
// A table registered under the number: its verdict so far (Good for a file hashed at
// registration), and no check of the file registered before it counts.
void NewDataCheck(int table, DataVerdict verdict);
// Hashes the file here and now; false when its size or checksum differ.
bool CheckDataFileNow(const std::string &path, uint64_t size, const Hash128 &hash);
// Queues the check of a table's data file for the checker thread; the verdict is pending
// until it has run.
void QueueDataCheck(int table, const std::string &path, uint64_t size, const Hash128 &hash);
// Waits until every queued check has run (the waiting thread runs queued ones itself).
void WaitForDataChecks();
// Drops the queued checks, waits for the running one and forgets every verdict.
void StopDataChecks();
// The checker thread leaves the queued checks alone while paused, so that a check stays
// pending (tests); WaitForDataChecks and StopDataChecks deal with them all the same.
void PauseDataChecks(bool paused);
// Data files up to this many bytes in all (64 MB) are hashed while a button press registers
// them; the rest are checked by the checker thread.
extern uint64_t registrationCheckBytes;

extern int totalTableCount;
extern TotalTable TotalTables[MaxTotalTables];
extern DbRegistry TotalRegistry;
extern int64_t totalOffsetEntries;
extern uint32_t totalCacheMisses;
extern int openDataFiles;

// Start-up: empty registry, no tables, the compressed-data buffer and a
// 1 MB cache. Called after InitDatabaseIndex.
void InitTotalBases();

// The button handler: registers every "iCOMP." file of the OrrelTotalBaseDirectory option and
// of its subdirectories 3, 4, 5, 6 and Z. Tables registered before stay registered. Large
// data files are still being checked when it returns.
void RegisterTotalBases();
// The same for a directory given by the caller ("" as for an unset option), returning once
// every data file has been checked (the generator's verification, tests).
void RegisterTotalDirectory(const char *directory);
// Registers one table of a directory: prefix is "iCOMP." or "icomp." as listed, name the rest
// of the file name. False when it is skipped or dropped (the reason is printed). The index
// file is checked against the directory's manifest (read from the directory when none is
// given) now, the data file's size too, and its checksum at once or, past
// registrationCheckBytes, by the checker thread (the table is not used until it has passed);
// files the manifest does not list are used with an info string saying they are unchecked.
// One table per material: a table whose manifest lists its files takes the place of one
// registered before from unlisted files, and is never replaced by one; between tables alike
// the first registered stays. A line names both.
bool RegisterTotalFile(const char *directory, const char *prefix, const char *name,
                       const Manifest *manifest = nullptr);
// Prints the registration summary line.
void PrintTotalSummary();

// Short name ("Qr") of a listed name in long ("KQKR") or short form; false when empty.
bool TotalShortName(const char *name, char out[MaxUnits + 1]);
// "K", the side-to-move letters, "K", the other letters in upper case: Qr gives KQKR.
void TotalDisplayName(const char *shortName, char out[16]);
// Slot codes and radices of a short name, as a registered table holds them; false for the
// empty name.
inline bool TotalShapeFromName(const char *shortName, TotalTable &table) {
    return shortName[0] && TableShapeFromName(shortName, IndexFamily::Total, table);
}

// The option handler: a cache of the largest power of two of megabytes not above the size.
int SetTotalBaseCacheSize(int megabytes);
// The decoded block of the table holding position index x, or nullptr when it cannot be read
// (the table is then marked unusable) or its data file's check has not yet passed. Never
// waits for a check.
const uint8_t *FetchBlock(int table, uint64_t x);
// Closes every open data file.
void CloseTotalDataFiles();
// Closes the table's data file and forgets its cached blocks, before another table takes its
// number.
void ForgetTotalTable(int table);

// Table, king-pair number and piece index of a signature; false without a registry entry or
// a king-pair number.
bool TotalIndex(const Signature &sig, int &table, int &kingPair, uint64_t &pieceIndex);
// The value byte of the position as it stands (en passant ignored); false when no table covers
// it or the byte is 0.
bool TotalProbe(const Position &pos, int &value);
// Like TotalProbe, and the number of the table whose byte answered.
bool TotalProbeTable(const Position &pos, int &value, int &table);
// Like TotalProbe, with an en passant capture taken into account.
bool TotalLookup(Position &pos, int &value);

// The database's move in a position with value V (its TotalLookup), from the values one move
// on (two for a loss), never deeper. A draw plays its first move that keeps the draw. A win
// plays the fastest mate (of equal ones a move that resets the fifty-move count), or, when
// that mate's plies added to the position's fifty-move count reach 100, the fastest winning
// capture, promotion or other flagged move, if there is one; a mate in one is always played.
// A loss plays the move whose fastest answer leaves the largest losing value. distance is the
// chosen move's value for a draw or a win (3 + n: the other side is mated in n moves), the
// value after the answer for a loss. False with castling rights, an en passant square, a
// failed look-up or V = 3, and when the values contradict the moves: a won position without a
// winning move, a drawn one with a winning move or without a drawing one, a lost one with a
// move that does not lose or a defence that lasts as long as its own distance. The table of
// such a value is then named in an info string and marked unusable. True with move 0 when the
// position has no legal move. Every look-up that answers counts in pos.tbHits.
bool TotalBestMove(Position &pos, Move &move, int &distance);

// Compares the TripleBase and the TotalBase tables of the four codes on every legal placement
// with black to move, printing progress. False at the first disagreement, with its line
// printed and the position left on the board.
bool VerifyTriple(Position &pos, const int code[MaxUnits]);
