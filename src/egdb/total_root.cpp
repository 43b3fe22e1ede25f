#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "egdb/total.h"
#include "egdb/triple.h"

namespace {

// A look-up that answers counts as a database hit of the position's thread.
bool CountedLookup(Position &pos, int &value) {
    if (!TotalLookup(pos, value)) return false;
    pos.tbHits++;
    return true;
}

// Makes the move without counting a node; false, with the move taken back, when it leaves the
// own king attacked. The attack information of the new position is computed.
bool MakeUncounted(Position &pos, Move move) {
    MakeMoveUncounted(pos, move);
    ComputeAttackInfo(pos);
    if (!MoverInCheck(pos)) return true;
    UnmakeMove(pos, move);
    return false;
}

// The value of the position contradicts the values after its moves: its table is named once
// and probed no more. Always false, for the caller to fail with.
bool Inconsistent(const Position &pos, const char *what) {
    int value, table;
    if (!TotalProbeTable(pos, value, table)) return false;
    TotalTable &t = TotalTables[table];
    t.unusable = true;
    std::printf("info string OrrelTotalBase %sCOMP.%s unusable: inconsistent values, %s\n",
                t.directory, t.displayName, what);
    std::fflush(stdout);
    return false;
}

// The smallest losing value the side to move can leave the other side with, 0 when no move
// leaves a loss. False when a look-up fails.
bool SmallestLoss(Position &pos, int &smallest) {
    smallest = 0;
    Move list[MaxMoves];
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++) {
        const Move move = *m & MoveMask;
        if (!MakeUncounted(pos, move)) continue;
        int w;
        const bool found = CountedLookup(pos, w);
        UnmakeMove(pos, move);
        if (!found) return false;
        if (w >= 3 && (!smallest || w < smallest)) smallest = w;
    }
    return true;
}

// Plies of the mate a winning move leads to, from the losing value it leaves: the loser is
// mated in value - 3 moves, so the whole mate takes 2 (value - 3) + 1 plies.
constexpr int MatePlies(int value) { return 2 * (value - 3) + 1; }

}  // namespace

bool TotalBestMove(Position &pos, Move &best, int &distance) {
    best = 0;
    distance = 0;
    if (pos.state->castling || pos.state->epSquare) return false;
    int v;
    if (!CountedLookup(pos, v) || v == 3) return false;

    // One pass over the legal moves, looking each new position up. A lost position also looks
    // one reply further, for the winner's fastest answer: no deeper, whatever the values say.
    Move shortest = 0, resetting = 0, drawing = 0, longest = 0;
    int shortestValue = 0, resettingValue = 0, longestValue = 0;
    bool shortestResets = false, anyMove = false;
    Move list[MaxMoves];
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++) {
        const Move move = *m & MoveMask;
        // Captures and flagged moves (castling, en passant, promotion) reset the fifty-move count.
        const bool resets = pos.board[ToSq(move)] != Empty || FlagOf(move) != FlagNormal;
        if (!MakeUncounted(pos, move)) continue;
        anyMove = true;
        int w, reply = 0;
        if (!CountedLookup(pos, w)) {
            UnmakeMove(pos, move);
            return false;
        }
        if (v >= 4 && w == 1) {
            if (!SmallestLoss(pos, reply)) {
                UnmakeMove(pos, move);
                return false;
            }
            if (!reply) {
                Inconsistent(pos, "a won position has no winning move");
                UnmakeMove(pos, move);
                return false;
            }
        }
        UnmakeMove(pos, move);
        if (v == 2) {
            if (w >= 3) return Inconsistent(pos, "a drawn position has a winning move");
            if (w == 2 && !drawing) drawing = move;
        } else if (v == 1) {
            if (w < 3) continue;
            // The fastest mate; of equal ones a move that resets the count.
            if (!shortest || w < shortestValue ||
                (w == shortestValue && resets && !shortestResets)) {
                shortest = move;
                shortestValue = w;
                shortestResets = resets;
            }
            if (resets && (!resetting || w < resettingValue)) {
                resetting = move;
                resettingValue = w;
            }
        } else {
            // Lost: every move loses, and the winner's fastest answer leaves a shorter loss.
            if (w != 1) return Inconsistent(pos, "a lost position has a move that does not lose");
            if (reply >= v)
                return Inconsistent(pos, "a lost position has a defence longer than its distance");
            if (reply > longestValue) {
                longest = move;
                longestValue = reply;
            }
        }
    }
    if (!anyMove) return true;
    if (v == 2) {
        if (!drawing) return Inconsistent(pos, "a drawn position has no drawing move");
        best = drawing;
        distance = 2;
    } else if (v == 1) {
        if (!shortest) return Inconsistent(pos, "a won position has no winning move");
        // The fastest mate, unless the fifty-move rule could end the game before it: then a
        // winning capture or promotion, which starts the count afresh. A mate in one is played
        // whatever the count.
        const bool inTime = shortestValue == 3 || pos.state->fifty + MatePlies(shortestValue) < 100;
        const bool reset = !inTime && resetting;
        best = reset ? resetting : shortest;
        distance = reset ? resettingValue : shortestValue;
    } else {
        best = longest;
        distance = longestValue;
    }
    return true;
}

namespace {

struct VerifyRun {
    Position &pos;
    const int *code;
    // The square of each slot for the report, -2 where the slot is empty.
    int square[MaxUnits];
    long long count = 0;
    Bitboard used = 0;
    Bitboard pairs = 0;  // the white pawns of the Z units placed
};

void PlaceUnit(Position &pos, int code, Square s) {
    if (code == CodePair) {
        pos.board[s] = WPawn;
        pos.board[s + 8] = BPawn;
        return;
    }
    int kind = code & 7;
    // Bishops on dark and light squares are different pieces on the board, so the kind depends on
    // the square.
    if (kind == CodeBishop) kind = IsDark(s) ? DarkBishop : LightBishop;
    pos.board[s] = uint8_t(kind | (code & CodeOpponent ? BlackBit : 0));
}

// One position with every slot placed: false on a disagreement.
bool Compare(VerifyRun &run) {
    // Positions that cannot be compared return true, so that the run goes on: an invalid setup, no
    // triple value, or a failed total look-up, which is also printed.
    Position &pos = run.pos;
    if (!SetupPosition(pos).ok) return true;
    ComputeAttackInfo(pos);
    // Black is to move, so a white king in check cannot arise in play.
    if (pos.state->whiteKingCheckers) return true;
    int triple;
    if (!TripleLookup(pos, triple)) return true;
    int total;
    if (!TotalLookup(pos, total)) {
        std::printf("TotalBase failed\n");
        std::fflush(stdout);
        return true;
    }
    if (++run.count % (1 << 20) == 0) {
        std::printf("Done %lld\n", run.count);
        std::fflush(stdout);
    }
    // Brings the total value to the triple scale: 1 stays 1, 2 becomes 0, and 3 or more becomes
    // -1.
    const int converted = total == 2 ? 0 : total == 1 ? 1 : -1;
    if (converted == triple) return true;
    std::printf("VerBad %lld %d+%d %d|%d|%d|%d trip:%d tot:%d\n", run.count, pos.whiteKingSquare,
                pos.blackKingSquare, run.square[0], run.square[1], run.square[2], run.square[3], triple,
                converted);
    std::fflush(stdout);
    return false;
}

// Tries each square for one slot and undoes the placement before the next. False is passed up
// without undoing, so the board still shows the disagreement.
bool PlaceSlot(VerifyRun &run, int slot) {
    if (slot == MaxUnits) return Compare(run);
    const int code = run.code[slot];
    Position &pos = run.pos;
    if (code == CodeEmpty) {
        run.square[slot] = -2;
        return PlaceSlot(run, slot + 1);
    }
    const bool pawn = (code & 7) == CodePawn;
    // A pair's white pawn stands on ranks 2 to 6, leaving room for the black pawn in front of it;
    // a lone pawn can also stand on rank 7.
    const int count = code == CodePair ? 40 : pawn ? 48 : 64;
    for (int i = 0; i < count; i++) {
        const Square s = code == CodePair || pawn ? 8 + i : PieceOrder[i];
        Bitboard occupies = Bit(s);
        if (code == CodePair) {
            occupies |= Bit(s + 8);
            // A pair with another pair east of it on the same rank.
            if (FileOf(s) < 7 && (run.pairs & Bit(s + 1))) continue;
        }
        if (run.used & occupies) continue;
        PlaceUnit(pos, code, s);
        run.used |= occupies;
        if (code == CodePair) run.pairs |= Bit(s);
        run.square[slot] = s;
        if (!PlaceSlot(run, slot + 1)) return false;
        run.used &= ~occupies;
        run.pairs &= ~Bit(s);
        pos.board[s] = Empty;
        if (code == CodePair) pos.board[s + 8] = Empty;
    }
    return true;
}

}  // namespace

// Returns false at the first disagreement; an invalid code is reported but returns true. The
// caller's position is overwritten and not restored.
bool VerifyTriple(Position &pos, const int code[MaxUnits]) {
    std::printf("Start %d|%d|%d|%d\n", code[0], code[1], code[2], code[3]);
    std::fflush(stdout);
    for (int i = 0; i < MaxUnits; i++)
        if (code[i] < 0 || code[i] > 15 || (code[i] & 7) == 3 || code[i] == 5 || code[i] == 13) {
            std::printf("info string verify-triple: no unit has code %d\n", code[i]);
            std::fflush(stdout);
            return true;
        }
    // TripleLookup gives no answer while either of these is set.
    pos.state->castling = 0;
    pos.state->epSquare = 0;
    VerifyRun run{pos, code, {-2, -2, -2, -2}};
    for (Square wk = 0; wk < 64; wk++)
        for (Square bk = 0; bk < 64; bk++) {
            // Kings on the same or touching squares are skipped.
            if (wk == bk || (std::abs(FileOf(wk) - FileOf(bk)) <= 1 && std::abs(RankOf(wk) - RankOf(bk)) <= 1))
                continue;
            std::memset(pos.board, 0, sizeof pos.board);
            pos.board[wk] = WKing;
            pos.board[bk] = BKing;
            pos.whiteToMove = 0;
            run.used = Bit(wk) | Bit(bk);
            if (!PlaceSlot(run, 0)) return false;
        }
    std::printf("AllDone %lld %d|%d|%d|%d\n", run.count, code[0], code[1], code[2], code[3]);
    std::fflush(stdout);
    return true;
}
