/*
 * Uses the table values in two ways. TotalBestMove chooses a move by looking up the position after
 * each legal move, going one reply deeper when the side to move is losing. VerifyTriple sets up
 * the placements of a given set of units, and PlaceSlot recurses over the slots until Compare can
 * hold the two databases against each other. Total values are from the mover's side: 1 is a win, 2
 * a draw and 3 or more a loss, larger losses being longer ones.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "board/evasions.h"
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

}  // namespace

// Returns false when castling rights or an en passant square are set, when the value is 3, or when
// a legal move leads to a position without an answer. best and distance may already hold a partial
// result then, so use them only on true.
bool TotalBestMove(Position &pos, Move &best, int &distance) {
    best = 0;
    distance = 0;
    if (pos.state->castling || pos.state->epSquare) return false;
    int v;
    if (!CountedLookup(pos, v) || v == 3) return false;

    ComputeAttackInfo(pos);
    Move list[MaxMoves];
    Move *end = InCheck(pos) ? GenEvasions(pos, list) : GenQuiet(pos, GenCaptures(pos, list, ~0ULL), NoHistory);
    int largest = 0, smallest = 255;
    for (Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        // Read before the move is made; afterwards the target square holds the moving piece.
        const bool special = pos.board[ToSq(move)] != Empty || FlagOf(move) != FlagNormal;
        MakeMoveUncounted(pos, move);
        ComputeAttackInfo(pos);
        // The generated list can contain moves that leave the king attacked; they are dropped
        // here.
        if (MoverInCheck(pos)) {
            UnmakeMove(pos, move);
            continue;
        }
        int w;
        if (!CountedLookup(pos, w)) {
            UnmakeMove(pos, move);
            // One unknown child spoils the choice, since that move might have been the best.
            return false;
        }
        if (v >= 3) {
            // Losing: make the winner's best reply take as long as possible.
            Move reply;
            int d;
            if (!TotalBestMove(pos, reply, d)) {
                UnmakeMove(pos, move);
                return false;
            }
            // Each reply is scored by the winner's shortest win: if two moves allow 5 and 9, the
            // one with 9 is kept. Ties keep the earlier move.
            if (d > largest) {
                largest = d;
                best = move;
                distance = d;
            }
        }
        // The move is taken back here, so the returns below leave the position as it was.
        UnmakeMove(pos, move);
        if (v == 2 && w == 2) {
            best = move;
            distance = 2;
            return true;
        }
        if (v == 1 && w >= 3) {
            // Captures and promotions that keep the win are taken at once: they convert into a
            // smaller table.
            if (special) {
                best = move;
                distance = w;
                return true;
            }
            // Among quiet winning moves the smallest child value wins: 5 is preferred to 9.
            if (w < smallest) {
                smallest = w;
                best = move;
                distance = w;
            }
        }
    }
    // With no legal move, as in stalemate, best is still 0 here.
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
