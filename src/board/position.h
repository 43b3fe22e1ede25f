// The per-thread board record and its stack of per-ply states.
#pragma once

#include <atomic>

#include "board/types.h"
#include "platform/threads.h"

constexpr int StateStackSize = 2048;
constexpr int RepKeyCount = 256;

struct PlyState {
    // Copied forward by make (key .. captured) and by the null move (key .. whiteKingBlockers).
    uint64_t key;
    uint64_t pawnKey;
    uint32_t materialIndex;  // bit 31: unusualMaterial
    int32_t pstScore;
    uint8_t castling;  // bit 0 white O-O, 1 white O-O-O, 2 black O-O, 3 black O-O-O
    uint8_t fifty;
    uint8_t epSquare;
    uint8_t captured;
    Bitboard whiteAttacks;
    Bitboard blackAttacks;
    Bitboard blackKingBlockers;
    Bitboard whiteKingBlockers;
    // Written afresh at each ply.
    int32_t evalScore;
    int32_t evalMargin;
    uint16_t killer1;
    uint16_t killer2;
    uint16_t move;
    uint8_t evalFinal;
    uint8_t evalPartial;
    uint8_t savedMaterialFlags;
    uint8_t materialFlags;
    Bitboard whiteKingCheckers;
    Bitboard blackKingCheckers;
};

constexpr uint32_t UnusualMaterial = 0x80000000u;

// Set by other threads to make a search unwind; the owner polls it after every child search.
struct StopFlag {
    uint8_t value;
    operator bool() const { return __atomic_load_n(&value, __ATOMIC_RELAXED) != 0; }
    StopFlag &operator=(int v) {
        __atomic_store_n(&value, uint8_t(v), __ATOMIC_RELAXED);
        return *this;
    }
};

struct Position {
    uint8_t board[64];
    Bitboard pieceBB[16];  // [0] all white pieces, [8] all black pieces
    Bitboard occupied;
    Bitboard occupiedFiles;          // one byte per file, rank 8 first
    Bitboard occupiedAntiDiagonals;  // diagonals of equal file + rank
    Bitboard occupiedDiagonals;      // diagonals of equal file - rank, from the h1 corner
    uint8_t pinnerBlackKing[64];
    uint8_t pinnerWhiteKing[64];
    uint8_t whiteToMove;
    uint8_t whiteKingSquare;
    uint8_t blackKingSquare;
    uint8_t height;
    PlyState *state;
    PlyState *stateStack;
    uint64_t repKeys[RepKeyCount];
    uint64_t repCount;
    uint64_t nodes;
    uint64_t tbHits;
    uint8_t threadIndex;
    uint8_t slotIndex;
    StopFlag stopFlag;
    // Parallel search: the slot is in use; the helpers working at this Position's split point.
    uint8_t busy;
    Lock positionLock;
    int helperCount;
    Position *parent;
    Position *helpers[8];
    struct SplitPoint *splitPoint;
};

// Set when the last SetupPosition of the main position succeeded; go searches only then. Atomic
// because SetupPosition clears it and the table generator sets up boards on several threads.
extern std::atomic<bool> positionValid;

// Why SetupPosition refused a board; the text is the message printed after "errore posizionale: ".
struct SetupResult {
    bool ok;
    const char *message;
};

// Recomputes keys, bitboards, material and piece-square sums from board, whiteToMove and the
// current state's castling, epSquare and fifty; validates the result.
SetupResult SetupPosition(Position &pos);

// The start position on a cleared state stack, with no game history. The tables that other
// subsystems keep from game to game are theirs to reset.
void NewGame(Position &pos);

// Allocates the state stack of a position (2048 entries) and points state at its base.
void AllocateStateStack(Position &pos);

// Copies a whole position with its used states into another one that has its own stack.
void CopyPosition(Position &dst, const Position &src);

inline Color SideToMove(const Position &pos) { return pos.whiteToMove ? White : Black; }
inline int StateIndex(const Position &pos) { return int(pos.state - pos.stateStack); }
