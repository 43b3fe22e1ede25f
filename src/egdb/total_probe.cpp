#include <algorithm>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/perft.h"
#include "egdb/total.h"

bool TotalIndex(const Signature &sig, int &table, int &kingPair, uint64_t &pieceIndex) {
    const SignatureKey key = KeyOf(sig);
    const int32_t entry = RegistryEntryOf(TotalRegistry, key);
    if (entry < 0) return false;
    table = entry & 0xFFFF;
    FramePosition frame;
    if (!SignatureToFrame(sig, key, entry, frame) ||
        !PieceIndexOf(TotalTables[table], frame, pieceIndex))
        return false;
    kingPair = frame.kingPair;
    return true;
}

bool TotalProbeTable(const Position &pos, int &value, int &table) {
    // All candidate pairs as Z first, then one fewer at a time from the lowest square.
    Bitboard pairs = PairCandidates(pos);
    for (;;) {
        Signature sig;
        if (!BuildSignature(pos, pairs, sig)) return false;
        int kingPair;
        uint64_t pieceIndex;
        if (TotalIndex(sig, table, kingPair, pieceIndex)) {
            const TotalTable &t = TotalTables[table];
            const uint64_t x = uint64_t(kingPair) * t.perKingPair + pieceIndex;
            if (x < t.positions) {
                const uint8_t *block = FetchBlock(table, x);
                if (block && block[x & 0xFFFF]) {
                    value = block[x & 0xFFFF];
                    return true;
                }
            }
        }
        if (sig.count >= MaxUnits || !pairs) return false;
        pairs &= pairs - 1;
    }
}

bool TotalProbe(const Position &pos, int &value) {
    int table;
    return TotalProbeTable(pos, value, table);
}

bool TotalLookup(Position &pos, int &value) {
    if (!TotalProbe(pos, value)) return false;
    const Square ep = pos.state->epSquare;
    if (!ep || value == 1) return true;
    // The capturing pawns stand beside the pawn that has just moved two squares: east first.
    const Square pushed = pos.whiteToMove ? ep - 8 : ep + 8;
    const uint8_t ownPawn = pos.whiteToMove ? WPawn : BPawn;
    int best = 0;
    for (int side : {1, -1}) {
        const int file = FileOf(ep) + side;
        if (file < 0 || file > 7 || pos.board[pushed + side] != ownPawn) continue;
        const Move move = MakeMoveWord(pushed + side, ep, FlagEnPassant);
        MakeMoveUncounted(pos, move);
        ComputeAttackInfo(pos);
        int child;
        if (!MoverInCheck(pos) && TotalProbe(pos, child)) {
            // The capture best for the side to move: a lost child is a win, a won one a loss.
            const int parent = child >= 3 ? 1 : child == 1 ? 3 : 2;
            best = best ? std::min(best, parent) : parent;
        }
        UnmakeMove(pos, move);
    }
    if (best) value = std::min(value, best);
    return true;
}
