// Pawn structure, king shelter and the pawn hash. Everything here depends only on the pawns, the
// two king squares and the castling rights, which is what PlyState::pawnKey covers.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "eval/psq.h"

// One pawn-hash entry: eight 32-bit words, two to a 64-byte cache line.
struct PawnEntry {
    // In the table: key low / high XOR the other words (see PawnHash). In a buffer returned by
    // ProbePawnHash or EvaluatePawns: the plain key halves.
    uint32_t lockWord0;
    uint32_t lockWord1;
    uint8_t whitePawnFiles; // files holding white pawns
    uint8_t blackPawnFiles;
    uint8_t pawnlessFiles; // files holding no pawn at all
    uint8_t spare;
    PackedScore whiteShelter; // (king shelter penalty, 0)
    PackedScore blackShelter;
    // Pawns weighted by the square-colour weight, by colour of their squares.
    uint8_t whiteLightPawns, whiteDarkPawns, blackLightPawns, blackDarkPawns;
    uint8_t whitePassedFiles, blackPassedFiles; // bit f: a passed pawn on file f
    uint8_t whiteDrawWeight, blackDrawWeight;   // 0..36
    PackedScore pawnScore;                      // white's view, after pawnsWeighting
};
static_assert(sizeof(PawnEntry) == 32, "a pawn entry is eight 32-bit words");

// A table slot. Threads share the table without locks, so its words are only ever accessed as
// relaxed atomics; word 0 holds key low ^ words 2, 4, 6 and word 1 key high ^ words 3, 5, 7, so
// a slot torn by a concurrent store fails the key test as a whole.
struct PawnSlot {
    std::atomic<uint32_t> word[8];
};
static_assert(sizeof(PawnSlot) == 32, "a pawn slot is eight 32-bit words");

extern PawnSlot *PawnHash;
extern uint32_t pawnHashEntries; // a power of two, 32768 per megabyte

// Scale of pawnScore in 1/1024 (the PawnsWeighting option).
extern int32_t pawnsWeighting;

// Clamps to 1..1024 megabytes, rounds down to a power of two, replaces the table by a zeroed
// one of that size (or of the largest smaller power of two the system grants) and returns the
// size in megabytes.
int AllocatePawnHash(int megabytes);

// Zeroes every slot. Needed whenever pawnsWeighting changes, since stored scores include it.
void ClearPawnHash();

// Computes the entry of the position into buffer, stores it in its slot and leaves the plain
// key halves in the buffer's lock words.
void EvaluatePawns(const Position &pos, PawnEntry &buffer);

// Writes the entry into the slot of pawnKey with the lock words folded in, and leaves the plain
// key halves in the entry's lock words. EvaluatePawns ends with it; the evaluation explanation
// uses it to store its own entry.
void StorePawnEntry(uint64_t pawnKey, PawnEntry &entry);

// EvaluatePawns with every term printed for the eval command; the stored score is unscaled.
void ExplainPawns(const Position &pos, PawnEntry &buffer);

// Copies the position's slot into buffer and checks it against pawnKey; on a mismatch
// recomputes it with EvaluatePawns. Returns whether the stored entry was used.
bool ProbePawnHash(const Position &pos, PawnEntry &buffer);

// Shelter penalty (0 and up) of the side's king if it stood on kingSquare.
int KingShelter(const Position &pos, Color side, Square kingSquare);
