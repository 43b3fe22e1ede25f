// The last steps of an evaluation: phase blend, scaling, draw rules and noise; and the
// evaluation of positions with kings and pawns only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/colour_masks.h"
#include "eval/evaluate.h"
#include "eval/kpk.h"
#include "eval/material_table.h"
#include "eval/noise.h"

// Number of random terms added to an evaluation; 0 switches the noise off. The terms share one
// 32-bit draw and take randomBits + 1 bits apiece, so with randomBits 3 eight terms use it up and
// further ones add nothing.
int32_t randomCount = 0;
int32_t randomBits = 1;
// Generator states, picked by the low three bits of the thread index, so indexes 0 and 8 would
// draw from the same one.
uint64_t NoiseState[8];

void InitEvaluationNoise() {
    for (int i = 0; i < 8; i++) NoiseState[i] = NoiseSeeds[i];
}

namespace {

int Distance(Square a, Square b) {
    return std::max(std::abs(FileOf(a) - FileOf(b)), std::abs(RankOf(a) - RankOf(b)));
}

// On the corner square or next to it.
bool NearCorner(Square king, Square corner) { return Distance(king, corner) <= 1; }

// Distance of a bare king to the nearer mating corner of the bishop's colour.
int CornerDistance(Square king, bool lightCorners) {
    const Square corners[2][2] = {{0, 63}, {56, 7}};  // dark a1, h8; light a8, h1
    int best = 1 << 30;
    for (Square c : corners[lightCorners]) {
        const int dx = std::abs(FileOf(king) - FileOf(c)), dy = std::abs(RankOf(king) - RankOf(c));
        // The larger offset weighs double. For a king on e4 and light corners, a8 is 4 files and 4
        // ranks away, 40 + 80 = 120, and h1 is 3 and 3, 30 + 60 = 90, so 90 is returned. The
        // result lies between 0 and 140.
        best = std::min(best, 10 * std::min(dx, dy) + 20 * std::max(dx, dy));
    }
    return best;
}

// Square s seen from side Us (white's squares as they are, black's turned top to bottom).
template <Color Us> constexpr Square Rel(Square s) { return Us == White ? s : s ^ 56; }

// Positions where the side ahead, Us, cannot win.
template <Color Us> bool NoWinningChances(const Position &pos, int flags) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Bitboard *bb = pos.pieceBB;
    const PlyState *st = pos.state;
    const Square theirKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    const bool theyMove = (Us == White) != bool(pos.whiteToMove);
    const int theirPieceFlag = Us == White ? MaterialFlag::blackPieces : MaterialFlag::whitePieces;

    // The defender has only blocked pawns and a king without a safe square: no progress.
    if (theyMove && !(flags & theirPieceFlag) &&
        bb[Opp] == (bb[Opp + Pawn] | bb[Opp + King])) {
        const Bitboard pawns = bb[Opp + Pawn];
        const Bitboard stops = Us == White ? pawns >> 8 : pawns << 8;
        const Bitboard ourAttacks = Us == White ? st->whiteAttacks : st->blackAttacks;
        const Bitboard theirCheckers = Us == White ? st->blackKingCheckers : st->whiteKingCheckers;
        // The king needs every neighbouring square in our attack set, so the attack sets and
        // checkers of the ply state must be up to date here. Without pawns stops is empty and the
        // first test holds by itself.
        if ((stops & pos.occupied) == stops && !(KingAttacks[theirKing] & ~ourAttacks) &&
            !theirCheckers)
            return true;
    }

    const int singleMinor = Us == White ? MaterialFlag::whiteSingleMinor : MaterialFlag::blackSingleMinor;
    if (!(flags & singleMinor)) return false;
    const Bitboard pawns = bb[Own + Pawn];
    // From here on the side ahead has a lone minor piece, which cannot win without a pawn to
    // promote.
    if (!pawns) return true;
    const Bitboard fileA = FileMask[0], fileH = FileMask[7];
    if (bb[Own + Knight]) {
        // For White: a pawn on a7 with the king near a8, or on h7 with the king near h8. The
        // equality demands that it is the sole pawn and already on the seventh rank; otherwise the
        // normal score stands.
        if (pawns == Bit(Rel<Us>(48)) && NearCorner(theirKing, Rel<Us>(56))) return true;
        if (pawns == Bit(Rel<Us>(55)) && NearCorner(theirKing, Rel<Us>(63))) return true;
        return false;
    }
    // A bishop that does not control the promotion corner of a rook pawn.
    const Bitboard theirPawns = bb[Opp + Pawn];
    // h8 is dark and a8 light, so White's wrong bishop is the light one for the h-file and the
    // dark one for the a-file. Black promotes on h1 and a1, where the colours are swapped.
    const int wrongForH = Us == White ? LightBishop : DarkBishop;
    const int wrongForA = Us == White ? DarkBishop : LightBishop;
    if (bb[Own + wrongForH] && !(pawns & ~fileH) && NearCorner(theirKing, Rel<Us>(63))) {
        // Seen from White: an own pawn on h5 against exactly g7 and h6. If the g-pawn moves it can
        // be captured on g6, which takes the h-pawn off the rook file, so the draw rule must not
        // apply.
        const bool exception = (pawns & Bit(Rel<Us>(39))) &&
                               theirPawns == (Bit(Rel<Us>(54)) | Bit(Rel<Us>(47)));
        if (!exception) return true;
    }
    if (bb[Own + wrongForA] && !(pawns & ~fileA) && NearCorner(theirKing, Rel<Us>(56))) {
        const bool exception = (pawns & Bit(Rel<Us>(32))) &&
                               theirPawns == (Bit(Rel<Us>(49)) | Bit(Rel<Us>(40)));
        if (!exception) return true;
    }
    return false;
}

template <bool Trace> void Print(const char *format, int a, int b = 0, int c = 0, int d = 0) {
    if constexpr (Trace) std::printf(format, a, b, c, d);
}

}  // namespace

// Takes v and material from White's view and returns the score from White's view. The order of the
// steps matters: the drawish shrinking, the mating help and the draw rules go by the sign of e and
// so need the blended total, and the noise comes last, so it also reaches scores set to 0.
template <bool Trace>
int FinishEvaluation(Position &pos, PackedScore v, int material, int token, const PawnEntry &pawns) {
    const PlyState *st = pos.state;
    const int flags = st->materialFlags;
    // The low byte of the material index is the phase, capped so that the endgame weight 32 - q
    // cannot go negative. With q 8, opening 80 and endgame 40 the blend is (8 * 80 + 24 * 40) / 32
    // = 50.
    const int q = std::min(int(st->materialIndex & 0xFF), 32);
    const int blended = (q * OpeningOf(v) + (32 - q) * EndgameOf(v)) / 32;
    Print<Trace>("Interpolate: open %d end %d phase %d -> Value %d\n", OpeningOf(v), EndgameOf(v), q,
                 blended);
    // A token of 128 keeps the sum unchanged; material 100 and blend 50 with token 64 give 75.
    int e = token * (material + blended) / 128;
    Print<Trace>("material %d token %d/128 -> Value %d\n", material, token, e);

    // Small advantages of a side whose pawns are drawish shrink.
    const int drawWeight = e > 0 ? pawns.whiteDrawWeight : pawns.blackDrawWeight;
    // No more than the first 100 points shrink: with weight 16 a score of 40 loses 10, while 200
    // loses 100 * 16 / 64 = 25.
    if (e > 0) e -= std::min(e, 100) * pawns.whiteDrawWeight / 64;
    else e += std::min(-e, 100) * pawns.blackDrawWeight / 64;
    Print<Trace>("DrawWeight %d/64 -> Value %d\n", drawWeight, e);

    if (flags & MaterialFlag::bnMate) {
        // Drive the bare king to a corner the bishop controls.
        const bool whiteLight = pos.pieceBB[WLightBishop] != 0;
        const bool blackLight = pos.pieceBB[BLightBishop] != 0;
        // The nearer the bare king is to a right corner, the less the side ahead loses, which
        // gives the search a slope to follow while the material stays the same.
        if (e > 0) e -= CornerDistance(pos.blackKingSquare, whiteLight);
        else e += CornerDistance(pos.whiteKingSquare, blackLight);
        Print<Trace>("BNmate -> %d\n", e);
    }
    // The scale sets in without a jump: 51 gives 63/64, 82 gives 32/64, and 100 or more gives
    // 14/64.
    if (st->fifty > 50) {
        // The scale stops shrinking at the draw limit, so it never changes the sign.
        const int scale = 114 - std::min<int>(st->fifty, 100);
        e = e * scale / 64;
        Print<Trace>("50move rule (%d/64) -> %d\n", scale, e);
    }
    if ((e > 0 && NoWinningChances<White>(pos, flags)) ||
        (e < 0 && NoWinningChances<Black>(pos, flags))) {
        e = 0;
        if constexpr (Trace) std::printf("Value -> 0 due to no winning chances\n");
    }

    // Trace runs get no noise, so the printed steps lead to the returned value.
    if (!Trace && randomCount > 0) {
        uint64_t &x = NoiseState[pos.threadIndex & 7];
        // A linear congruential step modulo 2^64. The low bits of such a generator repeat after
        // short periods, so the draw starts at bit 18.
        x = x * 0x07913CC52088A6CFULL + 0x99F2E6BB0313CA0DULL;
        uint32_t r = uint32_t(x >> 18);
        const uint32_t mask = (1u << randomBits) - 1;
        for (int i = 0; i < randomCount; i++) {
            // The low randomBits bits are the size and the next bit is the sign: with randomBits 2
            // a term lies between -3 and 3, and the bits 101 give +1.
            const int d = int(r & mask);
            e += (r >> randomBits) & 1 ? d : -d;
            r >>= randomBits + 1;
        }
    }
    return e;
}

template int FinishEvaluation<false>(Position &, PackedScore, int, int, const PawnEntry &);
template int FinishEvaluation<true>(Position &, PackedScore, int, int, const PawnEntry &);

namespace {

// Highest rank of a pawn of side C that nothing can stop from queening; 0 when none.
template <Color C> int RunnerRank(const Position &pos, const PawnEntry &pawns, bool defenderToMove) {
    constexpr Color Them = Opposite(C);
    constexpr int Own = ColorBase<C>;
    const Bitboard *bb = pos.pieceBB;
    const Square ownKing = C == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const Square theirKing = C == White ? pos.blackKingSquare : pos.whiteKingSquare;
    // These bits come from the pawn hash entry, which must therefore be filled before the call.
    const uint8_t files = C == White ? pawns.whitePassedFiles : pawns.blackPassedFiles;
    (void)Them;
    int best = 0;
    for (int f = 0; f < 8; f++) {
        if (!(files & (1 << f))) continue;
        const Bitboard onFile = bb[Own + Pawn] & FileMask[f];
        if (!onFile) continue;
        const Square s = Farthest<C>(onFile);
        const int r = RelRank<C>(RankOf(s));
        bool runner = false;
        if (r >= 4) {
            // The own king escorts it from the seventh (and, later, the eighth) rank.
            Bitboard escort = 0;
            for (int df = -1; df <= 1; df++) {
                const int file = f + df;
                if (file < 0 || file > 7) continue;
                // In front of a rook pawn the own king can be shut in at the edge, so that file is
                // left out: a white pawn on a5 accepts b7 alone, one on a6 accepts b7 or b8.
                if ((f == 0 || f == 7) && df == 0) continue;
                escort |= Bit(RelRank<C>(6) * 8 + file);
                if (r >= 5) escort |= Bit(RelRank<C>(7) * 8 + file);
            }
            runner = escort & Bit(ownKing);
        }
        if (!runner && !(FrontSpan<C>(s) & bb[Own])) {
            // The defending king is outside the pawn's square.
            const int moves = 7 - r - (r == 1 ? 1 : 0);
            const Square promotion = RelRank<C>(7) * 8 + f;
            // A white pawn on a4 (r 3) needs 4 moves. A black king on f5 is 5 steps from a8, so
            // the pawn gets through with White to move, but with Black to move 5 > 5 fails.
            runner = Distance(theirKing, promotion) > moves + (defenderToMove ? 1 : 0);
        }
        if (runner) best = std::max(best, r);
    }
    return best;
}

// Pawns of side C on its relative ranks from the given one on.
template <Color C> bool PawnsFromRank(const Position &pos, int rank) {
    Bitboard ranks = 0;
    for (int r = rank; r <= 7; r++) ranks |= RankBB<C>(r);
    return pos.pieceBB[ColorBase<C> + Pawn] & ranks;
}

}  // namespace

// Us must be the side to move: evalScore is left from its view, while e is kept from White's view
// until the last line. This path does not call ComputeAttackInfo, so it fills the attack, checker
// and blocker fields itself.
template <Color Us>
void EvaluatePawnEnding(Position &pos, int material, int token, PawnEntry &pawns) {
    constexpr Color Them = Opposite(Us);
    PlyState *st = pos.state;
    ProbePawnHash(pos, pawns);
    st->whiteKingBlockers = st->blackKingBlockers = 0;
    // Without pieces the phase is 0, so the endgame halves alone count.
    const int16_t structure = int16_t(uint16_t(EndgameOf(pawns.pawnScore) + EndgameOf(st->pstScore)));
    int e = (material + structure) * token / 128;

    // Unstoppable passed pawns: the side whose runner is clearly faster gets a bonus.
    const int rX = RunnerRank<Us>(pos, pawns, false);
    // The king chasing this runner belongs to the side to move, so it is granted one extra step;
    // the king chasing the mover's runner is not.
    const int rY = RunnerRank<Them>(pos, pawns, true);
    const int sign = Us == White ? 1 : -1;
    // The mover pushes first, so a lead of one rank is enough for it, while the opponent needs
    // two. An enemy pawn that is advanced far enough cancels the bonus even if it is no runner. A
    // runner on relative rank 5 earns 150 + 250 = 400.
    if (rX > rY && !PawnsFromRank<Them>(pos, rX)) e += sign * (150 + 50 * rX);
    if (rY > rX + 1 && !PawnsFromRank<Us>(pos, rY - 1)) e -= sign * (150 + 50 * rY);

    const Bitboard *bb = pos.pieceBB;
    const Square wk = pos.whiteKingSquare, bk = pos.blackKingSquare;
    st->whiteAttacks = PawnAttackSet<White>(bb[WPawn]) | KingAttacks[wk];
    st->blackAttacks = PawnAttackSet<Black>(bb[BPawn]) | KingAttacks[bk];
    // A white pawn attacks the king from exactly those squares that a black pawn on the king's
    // square would attack.
    st->blackKingCheckers = bb[WPawn] & BlackPawnAttacks[bk];
    st->whiteKingCheckers = bb[BPawn] & WhitePawnAttacks[wk];
    // Touching kings are entered as checking each other, so a king that stepped next to the other
    // one shows up as attacked.
    if (KingAttacks[wk] & Bit(bk)) {
        st->blackKingCheckers |= Bit(wk);
        st->whiteKingCheckers |= Bit(bk);
    }

    const int kind = EndgameKindOf(st->materialFlags);
    // A side without pawns has nothing to win with here. Zeroing e first also keeps the file tests
    // below from succeeding on an empty pawn set.
    if (e > 0 && !bb[WPawn]) e = 0;
    if (e < 0 && !bb[BPawn]) e = 0;
    if (e > 0) {
        if (!(bb[WPawn] & ~FileMask[7]) && NearCorner(bk, 63)) e = 0;
        if (!(bb[WPawn] & ~FileMask[0]) && NearCorner(bk, 56)) e = 0;
        // For a single pawn the table's verdict replaces e, even a 0 set by the corner tests just
        // above.
        if (kind == EndgameSinglePawn && bb[WPawn]) {
            const Square p = Lsb(bb[WPawn]);
            const int r = RankOf(p);
            const int table = pos.whiteToMove ? KpkPawnSideToMove : KpkDefenderToMove;
            // White king e6 (44), black king e8 (60) and pawn e5 read row 44 * 64 + 60 = 2876,
            // entry 3, bit 4. A win then scores 250 + 75 * 4 = 550 plus the piece-square part.
            const bool wins = r >= 1 && r <= 6 && (KpkTable[table][wk * 64 + bk][r - 1] >> FileOf(p)) & 1;
            e = wins ? 250 + 75 * r + EndgameOf(st->pstScore) : 0;
        }
    } else if (e < 0) {
        if (!(bb[BPawn] & ~FileMask[7]) && NearCorner(wk, 7)) e = 0;
        if (!(bb[BPawn] & ~FileMask[0]) && NearCorner(wk, 0)) e = 0;
        if (kind == EndgameSinglePawn && bb[BPawn]) {
            // The table is laid out for a white pawn, so the board is turned by 180 degrees: a
            // black pawn on e4 (28) becomes 35, which is d5. Both kings must be turned the same
            // way in the lookup.
            const Square p = 63 - Lsb(bb[BPawn]);
            const int r = RankOf(p);
            const int table = pos.whiteToMove ? KpkDefenderToMove : KpkPawnSideToMove;
            const bool wins = r >= 1 && r <= 6 &&
                              (KpkTable[table][(63 - bk) * 64 + (63 - wk)][r - 1] >> FileOf(p)) & 1;
            // The win value is negated for Black, but pstScore is already seen from White and is
            // added as it stands.
            e = wins ? -(250 + 75 * r) + EndgameOf(st->pstScore) : 0;
        }
    }
    st->evalScore = Us == White ? e : -e;
}

template void EvaluatePawnEnding<White>(Position &, int, int, PawnEntry &);
template void EvaluatePawnEnding<Black>(Position &, int, int, PawnEntry &);
