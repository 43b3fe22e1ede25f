// Make and unmake against recomputation over random games.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/tables.h"
#include "../support/legal_moves.h"
#include "../support/test_position.h"

namespace {

// The legal moves, with the position's attack information computed again after the trial moves.
std::vector<Move> LegalMovesWithAttackInfo(Position &pos) {
    std::vector<Move> legal = LegalMoves(pos);
    ComputeAttackInfo(pos);
    return legal;
}

// Everything make keeps incrementally, compared with a fresh set-up of the same board.
void ExpectMatchesRecomputation(const Position &pos, const std::string &context) {
    // Only the board, side to move, castling rights, en passant square and fifty-move count are
    // copied over. SetupPosition must derive everything else from them, so the fresh position
    // shares no incremental result with the one under test. The state pointer has to be set before
    // the three state fields are written through it.
    TestPosition fresh;
    Position &f = fresh.pos;
    std::memcpy(f.board, pos.board, sizeof f.board);
    f.whiteToMove = pos.whiteToMove;
    f.state = f.stateStack + 1;
    f.state->castling = pos.state->castling;
    f.state->epSquare = pos.state->epSquare;
    f.state->fifty = pos.state->fifty;
    // A failed ASSERT leaves only this helper, not the calling test, so the game loop asks
    // HasFailure itself.
    ASSERT_TRUE(SetupPosition(f).ok) << context;
    const PlyState &a = *pos.state, &b = *f.state;
    EXPECT_EQ(a.key, b.key) << context;
    EXPECT_EQ(a.pawnKey, b.pawnKey) << context;
    EXPECT_EQ(a.pstScore, b.pstScore) << context;
    // The flag bit is masked out because it is compared in one direction only, below.
    EXPECT_EQ(a.materialIndex & ~UnusualMaterial, b.materialIndex & ~UnusualMaterial) << context;
    // Make flags a promotion that doubles a piece kind even when the table could still index
    // it (the evaluation recounts and clears it), so the flag may be set more often, never less.
    if (b.materialIndex & UnusualMaterial) {
        EXPECT_TRUE(a.materialIndex & UnusualMaterial) << context;
    }
    for (int code = 0; code < 16; code++) EXPECT_EQ(pos.pieceBB[code], f.pieceBB[code]) << context;
    EXPECT_EQ(pos.occupied, f.occupied) << context;
    EXPECT_EQ(pos.occupiedFiles, f.occupiedFiles) << context;
    EXPECT_EQ(pos.occupiedAntiDiagonals, f.occupiedAntiDiagonals) << context;
    EXPECT_EQ(pos.occupiedDiagonals, f.occupiedDiagonals) << context;
    EXPECT_EQ(pos.whiteKingSquare, f.whiteKingSquare) << context;
    EXPECT_EQ(pos.blackKingSquare, f.blackKingSquare) << context;
}

// A copy of the raw bytes in front of the state pointer plus the current ply entry by value, so
// that later makes and unmakes cannot alter it. The place in the state stack is kept as an index.
struct Snapshot {
    uint8_t head[offsetof(Position, state)];
    PlyState state;
    int index;
    uint64_t repCount;
};

Snapshot Take(const Position &pos) {
    Snapshot s;
    std::memcpy(s.head, &pos, sizeof s.head);
    s.state = *pos.state;
    s.index = StateIndex(pos);
    s.repCount = pos.repCount;
    return s;
}

// Compares the head in two ranges and skips the bytes from pinnerBlackKing up to whiteToMove:
// ComputeAttackInfo fills the pinner data, which is not part of what unmake has to restore. A
// field moved into that gap would go unchecked.
void ExpectRestored(const Position &pos, const Snapshot &s, const std::string &context) {
    EXPECT_EQ(std::memcmp(s.head, &pos, offsetof(Position, pinnerBlackKing)), 0) << context;
    EXPECT_EQ(pos.whiteToMove, s.head[offsetof(Position, whiteToMove)]) << context;
    EXPECT_EQ(std::memcmp(s.head + offsetof(Position, whiteToMove), &pos.whiteToMove,
                          offsetof(Position, state) - offsetof(Position, whiteToMove)),
              0)
        << context;
    EXPECT_EQ(StateIndex(pos), s.index) << context;
    EXPECT_EQ(pos.repCount, s.repCount) << context;
    // The ply entry is likewise compared only up to whiteAttacks; that field and those after it
    // are left out.
    EXPECT_EQ(std::memcmp(&s.state, pos.state, offsetof(PlyState, whiteAttacks)), 0) << context;
}

}  // namespace

TEST(Incremental, RandomGamesMatchRecomputationAfterMakeAndUnmake) {
    static const char *starts[] = {
        "startpos",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "4k3/1P4P1/8/3pP3/8/8/1p4p1/4K3 w - d6 0 1",
        "n1r1k2r/1P1P2P1/8/8/8/8/1p4p1/N1R1K2R b Kk - 0 1",
    };
    // The fixed seed and the plain modulo below replay the same games on each run, as long as the
    // move lists keep their order.
    std::mt19937 rng(20261220);
    int plies = 0;
    for (int game = 0; game < 60; game++) {
        TestPosition t;
        ASSERT_TRUE(t.Set(starts[game % 6])) << starts[game % 6];
        Position &pos = t.pos;
        ExpectMatchesRecomputation(pos, "start");
        for (int ply = 0; ply < 200; ply++) {
            std::vector<Move> moves = LegalMovesWithAttackInfo(pos);
            // Mate and stalemate both show up as an empty list.
            if (moves.empty() || pos.state->fifty >= 100) break;
            // Every move of this position is made and taken back before one is played.
            const Snapshot before = Take(pos);
            for (Move move : moves) {
                MakeMove(pos, move);
                ExpectMatchesRecomputation(pos, "after make");
                UnmakeMove(pos, move);
                ExpectRestored(pos, before, "after unmake");
            }
            MakeMove(pos, moves[rng() % moves.size()]);
            plies++;
            // EXPECT failures do not stop the loop, so the game ends here at the first bad ply.
            // The move has already been played, so the FEN shows the position after it.
            if (::testing::Test::HasFailure()) {
                char fen[128];
                FAIL() << "game " << game << " ply " << ply << ": " << WriteFen(pos, fen);
            }
        }
    }
    // Guards against games that end so early that little is tested: 60 games of at most 200 plies
    // give up to 12000, and 3000 is an average of 50 each.
    EXPECT_GT(plies, 3000);
}

TEST(Incremental, NullMoveFlipsSideAndClearsEnPassant) {
    TestPosition t("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3");
    Position &pos = t.pos;
    // Square 20 is e3: file 4 plus 8 times rank index 2. The same file number selects EpKey[4]
    // below.
    ASSERT_EQ(pos.state->epSquare, 20);
    const uint64_t key = pos.state->key;
    // Nonzero values are planted so that the changes show: the score must come out as -40 - 5 =
    // -45, and the flags must be cleared.
    pos.state->evalScore = 40;
    pos.state->materialFlags = 3;
    MakeNullMove(pos);
    EXPECT_EQ(pos.state->key, key ^ SideKey ^ EpKey[4]);
    EXPECT_EQ(pos.state->epSquare, 0);
    EXPECT_EQ(pos.state->evalScore, -45);
    EXPECT_EQ(pos.state->materialFlags, 0);
    EXPECT_EQ(pos.state->move, 0);
    EXPECT_TRUE(pos.whiteToMove);
    UnmakeNullMove(pos);
    EXPECT_EQ(pos.state->key, key);
    EXPECT_EQ(pos.state->materialFlags, 3);
    EXPECT_FALSE(pos.whiteToMove);
}

// The fifty-move counter stops at 255 instead of wrapping to 0 after 256 reversible plies.
TEST(Incremental, FiftyMoveCounterSaturates) {
    TestPosition t("4k3/8/8/8/8/8/8/4K3 w - - 254 1");
    Position &pos = t.pos;
    // The white king goes e1-e2, the black king e8-e7, the white king back. The first move takes
    // the count from 254 to 255, and the other two must leave it there.
    const Move moves[] = {MakeMoveWord(4, 12), MakeMoveWord(60, 52), MakeMoveWord(12, 4)};
    const int counts[] = {255, 255, 255};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(MakeLegalMove(pos, moves[i])) << i;
        EXPECT_EQ(pos.state->fifty, counts[i]) << i;
    }
    MakeNullMove(pos);
    EXPECT_EQ(pos.state->fifty, 255);
    UnmakeNullMove(pos);
    // Taken back in reverse order. The 254 must come from the saved state: counting down from 255
    // three times would give 252.
    for (int i = 2; i >= 0; i--) UnmakeMove(pos, moves[i]);
    EXPECT_EQ(pos.state->fifty, 254);
}
