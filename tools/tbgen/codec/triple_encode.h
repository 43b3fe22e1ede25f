// Run-length encoder of win/draw/loss sequences into TripleBase files (layout in
// egdb/triple_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of a file; singleValue when one value fits every position (the 16-byte form).
struct TripleFile {
    std::vector<uint8_t> bytes;
    bool singleValue;
};

// Outcomes of a position for its side to move, best first.
enum TripleOutcome { TripleWin = 1, TripleDraw = 2, TripleLoss = 3, TripleNoCapture = 4 };

// A mask of every state, for a position whose stored value the readers never need (no position,
// or a check with five or more men, which the search resolves).
constexpr uint8_t AnyTripleState = 7;
// The states a position may take in the file from its own outcome and the best outcome among
// its captures (TripleNoCapture without any): where a capture already reaches the position's
// outcome the readers take the capture's, so the file may hold the own outcome or any worse one;
// else only the own outcome.
inline uint8_t AllowedTripleStates(int own, int bestCapture) {
    if (bestCapture <= own) return uint8_t(own == TripleWin ? 7 : own == TripleDraw ? 6 : 4);
    return uint8_t(1 << (own - 1));
}

// The state chosen for a position after the state chosen before it (0 at the first index): that
// state while it is allowed, else the allowed state that stays allowed longest within the next
// TripleLookahead positions. allowed holds the position's mask and the n - 1 after it (fewer
// near the table's end).
constexpr uint64_t TripleLookahead = 4096;
int ChooseTripleState(int current, const uint8_t *allowed, uint64_t n);

// Encodes a table of allowed states, one per position: a mask of 1 win, 2 draw, 4 loss; more
// than one bit where the readers never need the stored value. The states come in consecutive
// chunks of any size; the encoder keeps its output and the last few thousand states it has
// not chosen a state for yet.
struct TripleEncoder {
    explicit TripleEncoder(int blockSize);
    void Add(const uint8_t *allowed, size_t count);
    TripleFile Finish();
    // The same file from the chosen states, as runs of equal states in index order (a run may
    // continue the one before), when the states were chosen elsewhere: positions in all, and
    // the states allowed at every position.
    void AddRun(uint8_t state, uint64_t length);
    TripleFile FinishRuns(uint64_t positions, uint8_t commonStates);

  private:
    struct Run {
        uint8_t state;
        uint64_t length;
    };
    void Choose(bool final);
    void Emit(bool final);
    TripleFile Complete();

    int blockSize;
    uint64_t received = 0;
    uint8_t common = 7;           // states allowed at every position so far
    std::vector<uint8_t> pending; // allowed states from index chosen on
    uint64_t chosen = 0;          // first index without a chosen state
    int current = 0;              // state chosen for the index before
    Run growing{0, 0};            // the run of equal states not yet ended
    std::vector<Run> done;        // finished runs not yet written
    // Blocks written so far.
    std::vector<uint32_t> starts;
    std::vector<uint8_t> data;
    size_t used = 0; // bytes of the last block taken
    bool blockOpen = false, stuck = false;
    int blockState = 0;    // decoding state at the end of the last block's groups
    uint64_t position = 0; // first index not yet written
};

// The whole table at once.
TripleFile EncodeTriple(const std::vector<uint8_t> &allowed, int blockSize);
