// Positional terms of the full evaluation: pieces, kings and passed pawns, with the attack
// information computed on the way.
#include <cstdarg>
#include <cstdio>

#include "board/colour_masks.h"
#include "eval/evaluate.h"
#include "eval/material_table.h"

// Scores pieces, kings and advanced passed pawns, gathering both sides' attack sets, checkers and
// blockers on the way. EvaluatePieces resets the shared EvalWork, lets PieceTerms fill it for
// white and black, adds the kings' own attacks and copies the result to the PlyState; only then
// can KingTerms and PassedTerms run, because they test the finished attack sets of both sides.
// Each side is scored from its own view and black's part is subtracted. The caller must have set
// w.pawns and w.flags, which are read here but never filled. With Trace the same score is computed
// and its terms are printed.
int32_t kingSafetyWeighting = 1024;

namespace {

// Indexed by the number of attackers. It grows as the square up to seven and then stays at 50, so
// several pieces attacking together count far more than the same pieces one at a time.
constexpr int KingAttackFactor[16] = {0, 1, 4, 9, 16, 25, 36, 49, 50, 50, 50, 50, 50, 50, 50, 50};

// X-ray values by slider line and the code of the single piece between the slider and the
// enemy king, as seen from a white slider (codes 1-7 own, 9-15 enemy).
enum XrayLine { BishopDiagonal, RookStraight, QueenDiagonal, QueenStraight };
struct XrayRow {
    // Indexed by piece code after the slider's colour has been XORed out, so a black slider uses
    // the same row as a white one.
    PackedScore value[16];
};
constexpr XrayRow XrayValue[4] = {
    {{0, Pack(3, 5), Pack(3, 5), Pack(3, 5), 0, 0, Pack(3, 5), 0, 0, Pack(2, 5), Pack(2, 5), 0, 0,
      0, Pack(15, 25), Pack(10, 20)}},
    {{0, 0, Pack(3, 5), Pack(3, 5), Pack(3, 5), Pack(3, 5), 0, 0, 0, Pack(2, 5), Pack(2, 5), 0,
      Pack(2, 5), Pack(2, 5), 0, Pack(10, 20)}},
    {{0, Pack(1, 2), Pack(2, 4), Pack(2, 4), 0, 0, Pack(2, 4), 0, 0, 0, Pack(2, 5), 0, 0, 0,
      Pack(2, 5), 0}},
    {{0, 0, Pack(2, 4), Pack(2, 4), Pack(2, 4), Pack(2, 4), 0, 0, 0, 0, Pack(2, 5), 0, Pack(2, 5),
      Pack(2, 5), 0, 0}},
};

// The passed pawn tables are indexed by the pawn's rank from its own side, 0 being the first rank.
// PassedTerms adds them on top of the passed pawn bonuses already in the pawn entry.
constexpr PackedScore PassedMeClear[8] = {0, 0, 0, 0, 0, Pack(3, 5), Pack(5, 10), 0};
constexpr PackedScore PassedOppClear[8] = {0, 0, 0, 0, Pack(5, 10), Pack(15, 30), Pack(25, 50), 0};
constexpr PackedScore PassedCanMove[8] = {0, 0, 0, Pack(1, 2), Pack(2, 3), Pack(3, 5), Pack(5, 10), 0};
constexpr PackedScore PassedIsFree[8] = {0, 0, 0, 0, Pack(5, 10), Pack(10, 20), Pack(20, 40), 0};
constexpr PackedScore PassedQueenEnd[8] = {
    0, 0, 0, Pack(5, 5), Pack(10, 10), Pack(20, 20), Pack(40, 40), 0};

constexpr Bitboard FileB = 0x0202020202020202ULL, FileG = FileB << 5;

// Squares of the own rooks that a king on the square shuts in.
Bitboard TrappedRookMask(Square king) {
    // Takes file and rank from 0, so sq(6, 0) is g1.
    auto sq = [](int f, int r) { return Bit(r * 8 + f); };
    const int r = RankOf(king);
    // Both back ranks are accepted whatever the king's colour; the caller restricts the result to
    // its own rooks.
    if (r != 0 && r != 7) return 0;
    const int inner = r == 0 ? 1 : 6;
    switch (FileOf(king)) {
    case 1: return sq(0, r) | sq(0, inner);
    case 2: return sq(0, r) | sq(1, r) | sq(0, inner) | sq(1, inner);
    case 5: return sq(6, r) | sq(7, r) | sq(6, inner) | sq(7, inner);
    // A king on g1 gives h1 and h2. Kings on the a, d, e and h files give an empty mask.
    case 6: return sq(7, r) | sq(7, inner);
    default: return 0;
    }
}

// Only a king on an edge file has a cramping file, the one beside it; other files give an empty
// mask, which makes the tests that use it fail without a separate check.
Bitboard KingCrampMask(int kingFile) { return kingFile == 0 ? FileB : kingFile == 7 ? FileG : 0; }

// Squares that trap a bishop on the given square when enemy pawns stand on them; -1 when none.
void TrapSquares(Square s, Square &first, Square &second) {
    struct Trap {
        Square bishop, first, second;
    };
    // Each row is the bishop's square, the pawn square that springs the trap and the one that
    // makes it worse. For a bishop on a7 (48) these are b6 (41) and c7 (50).
    static const Trap traps[] = {
        {48, 41, 50}, {40, 33, 42}, {55, 46, 53}, {47, 38, 45}, {57, 50, 59}, {62, 53, 60},
        {8, 17, 10},  {16, 25, 18}, {15, 22, 13}, {23, 30, 21}, {1, 10, 3},   {6, 13, 4},
    };
    // Both outputs are set or cleared together, so a caller that finds first non-negative may use
    // second as well. It must test first before calling Bit, since -1 is no square.
    first = second = -1;
    for (const Trap &t : traps)
        if (t.bishop == s) {
            first = t.first;
            second = t.second;
        }
}

// Adds (or, for a penalty, subtracts) a term to the side's own-view score and prints its label:
// pairs are shown from white's point of view, so the sign flips with the colour.
template <Color Us, bool Trace> struct Terms {
    PackedScore score = 0;
    // Amounts are passed as magnitudes and the penalty flag gives the sign. The score is updated
    // outside the Trace test so that printing cannot change the result.
    void Add(const char *label, int opening, int endgame, bool penalty = false) {
        score += penalty ? -Pack(opening, endgame) : Pack(opening, endgame);
        if constexpr (Trace) Label(label, opening, endgame, penalty);
    }
    static void Label(const char *label, int opening, int endgame, bool penalty) {
        if constexpr (Trace)
            std::printf((penalty != (Us == Black)) ? "%s-%d:-%d " : "%s%d:%d ", label, opening,
                        endgame);
    }
};

// Declared apart from its definition because GCC does not accept a format attribute in this
// position on a function definition. The attribute has the compiler check arguments against the
// format string.
template <bool Trace> void Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
template <bool Trace> void Print(const char *format, ...) {
    if constexpr (Trace) {
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
}

template <Color Us> constexpr char SideLetter = Us == White ? 'w' : 'b';

template <Color Us, bool Trace>
void PieceHeader(const Position &pos, char kind, Square s, bool attacksZone) {
    if constexpr (Trace) {
        // The piece-square value is only shown here and is not added to the side's terms.
        const PackedScore pst = PieceSquare[pos.board[s]][s];
        std::printf("%c%c%c%c%c%d:%d ", SideLetter<Us>, kind, 'a' + FileOf(s), '1' + RankOf(s),
                    attacksZone ? '*' : ' ', OpeningOf(pst), EndgameOf(pst));
    }
}

// One side's pieces: queens, rooks, bishops, knights. Returns the side's own-view score.
template <Color Us, bool Trace> PackedScore PieceTerms(Position &pos, EvalWork &w) {
    // Each piece adds its terms to t and its attacks to w. Data about the enemy king goes under
    // index Them, while goodAttacks is indexed by the side that benefits, so both sides' calls can
    // raise either counter.
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Bitboard *bb = pos.pieceBB;
    const Square enemyKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    const Bitboard enemyKingBit = Bit(enemyKing);
    const Bitboard enemyZone = w.kingZone[Them], ownZone = w.kingZone[Us];
    const Bitboard enemyPawnAttacks = w.pawnAttacks[Them], ownPawnAttacks = w.pawnAttacks[Us];
    const Bitboard ownPieces = bb[Own], enemyPieces = bb[Opp];
    const Bitboard enemyPawns = bb[Opp + Pawn], ownPawns = bb[Own + Pawn];
    // Enemy men that no enemy pawn defends; defence by pieces is ignored, since the enemy's piece
    // attacks may not be collected yet.
    const Bitboard looseEnemies = enemyPieces & ~enemyPawnAttacks;
    const Bitboard enemyMinors = bb[Opp + Knight] | bb[Opp + LightBishop] | bb[Opp + DarkBishop];
    const Bitboard enemyHeavy = bb[Opp + Rook] | bb[Opp + Queen];
    // The three areas define which attacked squares count as mobility. Rooks exclude only own
    // pawns, so a square held by an own piece, such as the other rook, still counts. Minors also
    // count enemy pieces guarded by a pawn, because attacking them is worthwhile anyway.
    const Bitboard queenArea = ~ownPieces & ~enemyPawnAttacks;
    const Bitboard rookArea = ~ownPawns & ~enemyPawnAttacks;
    const Bitboard minorArea = (~ownPieces & ~enemyPawnAttacks) | (enemyPieces & ~enemyPawns);
    // Seen from Us, so 7 means the enemy king is on its own first rank.
    const int enemyKingRank = RelRank<Us>(RankOf(enemyKing));
    uint8_t *pinner = Us == White ? pos.pinnerBlackKing : pos.pinnerWhiteKing;
    Terms<Us, Trace> t;

    // The single piece between a slider and the enemy king is a blocker (pinned or a
    // discovered-attack candidate).
    auto xray = [&](Square s, Bitboard attacks, bool diagonal, XrayLine line, const char *label) {
        // A slider that already attacks the king gives check and has no blocker.
        if (attacks & enemyKingBit) return false;
        if (!((diagonal ? BishopRays[s] : RookRays[s]) & enemyKingBit)) return false;
        // Intersecting the slider's attacks with those of the same kind from the king leaves the
        // one man both reach. With two men between them, each side stops at a different one and
        // the result is empty, so Lsb never has to choose.
        const Bitboard between =
            attacks & (diagonal ? BishopAttacksOf(pos, enemyKing) : RookAttacksOf(pos, enemyKing));
        if (!between) return false;
        const Square b = Lsb(between);
        w.blockers[Them] |= between;
        // The pinner array is not cleared during this evaluation, so an entry means something only
        // while its square is set in w.blockers.
        pinner[b] = uint8_t(s);
        // XOR with Own swaps the two colour halves of the code for a black slider.
        const PackedScore v = XrayValue[line].value[pos.board[b] ^ Own];
        t.Add(label, OpeningOf(v), EndgameOf(v));
        return true;
    };
    auto common = [&](Square s, Bitboard attacks) {
        w.attacks[Us] |= attacks;
        // A direct hit on the king files this piece under the checkers of the enemy king.
        if (attacks & enemyKingBit) w.checkers[Them] |= Bit(s);
    };
    // The attacked side loses the given amounts and the opponent is credited with one good attack.
    auto attackedByPawn = [&](Square s, int o, int e) {
        if (enemyPawnAttacks & Bit(s)) {
            t.Add("Patt ", o, e, true);
            w.goodAttacks[Them]++;
        }
    };
    // Outposts: ranks 4-6, files b-g, out of reach of enemy pawns on the adjacent files.
    auto outpostSquare = [&](Square s) {
        // Pawns level with the square or already past it can never attack it, so only enemy pawns
        // ahead on the adjacent files spoil the outpost.
        const int r = RelRank<Us>(RankOf(s));
        return r >= 3 && r <= 5 && FileOf(s) >= 1 && FileOf(s) <= 6 &&
               !(AdjacentFiles[FileOf(s)] & RanksAhead<Us>(RankOf(s)) & enemyPawns);
    };

    for (Bitboard b = bb[Own + Queen]; b;) {
        const Square s = PopLsb(b);
        const Bitboard diagonal = BishopAttacksOf(pos, s), straight = RookAttacksOf(pos, s);
        const Bitboard a = diagonal | straight;
        PieceHeader<Us, Trace>(pos, 'Q', s, a & enemyZone);
        // Attacks are recorded before any scoring, whether or not the piece earns a bonus.
        common(s, a);
        // A queen cannot share both a diagonal and a straight line with the king, so at most one
        // of the two calls finds a blocker.
        if (!xray(s, diagonal, true, QueenDiagonal, " xrayD "))
            xray(s, straight, false, QueenStraight, " xrayO ");
        // The upper half counts attackers and the lower half sums their weights: 40 for a queen,
        // 25 for a rook, 15 for a minor. KingTerms splits them again.
        if (a & enemyZone) w.kingAttackCount[Them] += Pack(1, 40);
        if (a & ownZone) t.Add("guardK ", 5, 2);
        const int mobility = PopCount(a & queenArea);
        t.Add("mob ", 2 * mobility, 2 * mobility);
        if (a & looseEnemies) t.Add("att ", 4, 4);
        attackedByPawn(s, 8, 12);
        // The seventh rank is worth something only with enemy pawns to attack there or the enemy
        // king on its last two ranks.
        if (RelRank<Us>(RankOf(s)) == 6 &&
            ((enemyPawns & RankBB<Us>(6)) || enemyKingRank >= 6)) {
            t.Add("7th ", 5, 25);
            if ((a & bb[Own + Rook] & RankBB<Us>(6)) && enemyKingRank == 7) t.Add("doub ", 10, 15);
        }
        Print<Trace>("\n");
    }

    for (Bitboard b = bb[Own + Rook]; b;) {
        const Square s = PopLsb(b);
        const Bitboard a = RookAttacksOf(pos, s);
        const int r = RelRank<Us>(RankOf(s));
        PieceHeader<Us, Trace>(pos, 'R', s, a & enemyZone);
        common(s, a);
        xray(s, a, false, RookStraight, "xray ");
        if (a & enemyZone) w.kingAttackCount[Them] += Pack(1, 25);
        if (a & ownZone) t.Add("guardK ", 3, 1);
        // Five reachable squares in rookArea give 10:15.
        const int mobility = PopCount(a & rookArea);
        t.Add("mob ", 2 * mobility, 3 * mobility);
        if (a & enemyPawns & ~enemyPawnAttacks) t.Add("attP ", 2, 3);
        if (a & enemyMinors & ~enemyPawnAttacks) t.Add("attBN ", 4, 5);
        // Attacking the queen counts even when she is defended, since a rook is worth less.
        if (a & bb[Opp + Queen]) {
            t.Add("attQ ", 5, 5);
            w.goodAttacks[Us]++;
        }
        attackedByPawn(s, 7, 10);
        const Bitboard ahead = FrontSpan<Us>(s);
        // Own pawns ahead rule out every file bonus. Otherwise the cases run from enemy pawns,
        // through a minor held by a pawn, to a file treated as open.
        if (!(ahead & ownPawns)) {
            if (const Bitboard blockers = ahead & enemyPawns) {
                t.Add("hopen ", 3, 6);
                const Square p = Nearest<Us>(blockers);
                // Enemy pawns farther ahead on the adjacent files could still come to defend this
                // pawn; without them it stays a lasting target and the total rises from 3:6 to
                // 8:11.
                if (!(AdjacentFiles[FileOf(p)] & RanksAhead<Us>(RankOf(p)) & enemyPawns))
                    t.Add("pawn ", 5, 5);
            } else if (const Bitboard fixed = ahead & enemyMinors & enemyPawnAttacks) {
                const Square p = Nearest<Us>(fixed);
                t.Add("hopen ", 3, 6);
                // An own pawn behind the minor on an adjacent file may advance and drive it away,
                // so the file scores 18:11 instead of 13:6.
                if (AdjacentFiles[FileOf(p)] & RanksBehind<Us>(RankOf(p)) & ownPawns)
                    t.Add("openBN ", 15, 5);
                else
                    t.Add("openfixedBN ", 10, 0);
            } else {
                t.Add("open ", 23, 16);
            }
            if (ahead & enemyKingBit) t.Add("king ", 15, 0);
        }
        if (outpostSquare(s) && (ownPawnAttacks & Bit(s))) {
            // Only targets along the rank count here, because the file has been scored above.
            if (a & RankMask[RankOf(s)] & (looseEnemies | enemyZone)) t.Add("postG ", 4, 6);
            else t.Add("post ", 1, 2);
        }
        if (r == 7 && enemyKingRank == 7) t.Add("8th ", 5, 10);
        if (r == 6 && ((enemyPawns & RankBB<Us>(6)) || enemyKingRank >= 6)) {
            t.Add("7th ", 10, 30);
            if (enemyKingRank == 7 && (a & (bb[Own + Rook] | bb[Own + Queen]) & RankBB<Us>(6)))
                t.Add("doub ", 10, 20);
        }
        // Needs an enemy pawn or the king on the sixth rank or beyond, so the rook has something
        // to attack or confine.
        if (r == 5 && (((enemyPawns | enemyKingBit) & (RankBB<Us>(5) | RankBB<Us>(6) | RankBB<Us>(7)))))
            t.Add("6th ", 5, 15);
        Print<Trace>("\n");
    }

    for (Bitboard b = bb[Own + LightBishop] | bb[Own + DarkBishop]; b;) {
        const Square s = PopLsb(b);
        const Bitboard a = BishopAttacksOf(pos, s);
        PieceHeader<Us, Trace>(pos, 'B', s, a & enemyZone);
        common(s, a);
        xray(s, a, true, BishopDiagonal, "xray ");
        if (a & enemyZone) w.kingAttackCount[Them] += Pack(1, 15);
        if (a & ownZone) t.Add("guardK ", 2, 1);
        // Only squares ahead of the bishop count, so retreats earn nothing.
        const int mobility = PopCount(a & minorArea & RanksAhead<Us>(RankOf(s)));
        t.Add("mob ", 5 * mobility, 5 * mobility);
        if (a & enemyPawns & ~enemyPawnAttacks) t.Add("attP ", 3, 4);
        if (a & bb[Opp + Knight] & ~enemyPawnAttacks) t.Add("bAttN ", 5, 5);
        if (a & enemyHeavy) {
            t.Add("attRQ ", 7, 10);
            w.goodAttacks[Us]++;
        }
        attackedByPawn(s, 5, 7);
        // Own pawns, and half the enemy's, on the bishop's square colour hem it in.
        const bool dark = IsDark(s);
        // These counts come from the pawn entry and are weighted by square, central pawns counting
        // most, so they are not plain numbers of pawns.
        const PawnEntry &pe = *w.pawns;
        const int ownCount = Us == White ? (dark ? pe.whiteDarkPawns : pe.whiteLightPawns)
                                         : (dark ? pe.blackDarkPawns : pe.blackLightPawns);
        const int enemyCount = Us == White ? (dark ? pe.blackDarkPawns : pe.blackLightPawns)
                                           : (dark ? pe.whiteDarkPawns : pe.whiteLightPawns);
        // With an own count of 9 and an enemy count of 7 the penalty is 9 + 3 = 12 in both phases.
        const int badness = ownCount + enemyCount / 2;
        t.Add("bad ", badness, badness, true);
        const Bitboard sameColour = dark ? DarkSquares : ~DarkSquares;
        // Undefended enemy pawns the bishop has got behind, on squares of its colour, are endgame
        // targets worth 2 each even if it does not attack them now.
        const int targets =
            PopCount(enemyPawns & sameColour & RanksBehind<Us>(RankOf(s)) & ~enemyPawnAttacks);
        if (targets) t.Add(" attP ", 0, 2 * targets);
        if (outpostSquare(s) && (ownPawnAttacks & Bit(s))) {
            if (a & (looseEnemies | enemyZone)) t.Add("postG ", 4, 6);
            else t.Add("post ", 1, 2);
        }
        Square first, second;
        TrapSquares(s, first, second);
        // A white bishop on a7 loses 40:40 to a black pawn on b6, and 80:80 if another stands on
        // c7.
        if (first >= 0 && (enemyPawns & Bit(first))) {
            if (enemyPawns & Bit(second)) t.Add("trapG ", 80, 80, true);
            else t.Add("trap ", 40, 40, true);
        }
        Print<Trace>("\n");
    }

    for (Bitboard b = bb[Own + Knight]; b;) {
        const Square s = PopLsb(b);
        const Bitboard a = KnightAttacks[s];
        // The king's square is added to the zone for knights because a knight can give check
        // without touching a neighbouring square, as from b6 against a king on a8. A slider giving
        // check necessarily crosses or stands on one.
        PieceHeader<Us, Trace>(pos, 'N', s, a & (enemyZone | enemyKingBit));
        common(s, a);
        if (a & (enemyZone | enemyKingBit)) w.kingAttackCount[Them] += Pack(1, 15);
        if (a & (ownZone | Bit(Us == White ? pos.whiteKingSquare : pos.blackKingSquare)))
            t.Add("guardK ", 4, 2);
        const int mobility = PopCount(a & minorArea & RanksAhead<Us>(RankOf(s)));
        t.Add("mob ", 6 * mobility, 8 * mobility);
        if (a & enemyPawns & ~enemyPawnAttacks) t.Add("attP ", 3, 4);
        if (a & (bb[Opp + LightBishop] | bb[Opp + DarkBishop]) & ~enemyPawnAttacks) t.Add("attB ", 5, 5);
        // A fork of queen and rook still counts as one good attack, since the counter rises once
        // per attacking piece.
        if (a & enemyHeavy) {
            t.Add("attRQ ", 7, 10);
            w.goodAttacks[Us]++;
        }
        attackedByPawn(s, 5, 7);
        if (outpostSquare(s)) {
            // Unlike rooks and bishops, a knight gets a small outpost bonus without pawn support.
            if (!(ownPawnAttacks & Bit(s))) {
                t.Add("post ", 2, 3);
            } else if (!(a & (looseEnemies | enemyZone))) {
                t.Add("postP ", 4, 6);
            } else {
                // The best case, a supported knight with targets on d5 or e5 for white, reaches 9
                // + 2 + 3 = 14 in the opening and 11 + 2 + 3 = 16 in the endgame.
                t.Add("postPG ", 9, 11);
                if (RelRank<Us>(RankOf(s)) == 4) t.Add("5th ", 2, 2);
                if (FileOf(s) == 3 || FileOf(s) == 4) t.Add("5th ", 3, 3);
            }
        }
        Print<Trace>("\n");
    }
    return t.score;
}

// Pawns with any piece on the square ahead.
template <Color Us, bool Trace> PackedScore BlockedPawns(const Position &pos) {
    const Bitboard pawns = pos.pieceBB[ColorBase<Us> + Pawn];
    // Shifting the occupied squares back one rank lays the square ahead over the pawn itself, so a
    // man of either colour blocks it.
    const Bitboard blocked = pawns & (Us == White ? pos.occupied >> 8 : pos.occupied << 8);
    if (!blocked) return 0;
    Print<Trace>("%cP blocked ", SideLetter<Us>);
    if constexpr (Trace)
        for (Bitboard b = blocked; b;) {
            const Square s = PopLsb(b);
            std::printf(Us == White ? "%c%c -%d:-%d " : "%c%c %d:%d ", 'a' + FileOf(s),
                        '1' + RankOf(s), 3, 10);
        }
    Print<Trace>("\n");
    return -PopCount(blocked) * Pack(3, 10);
}

// King safety and the interplay of kings, rooks and pawns, for the king of side Us.
template <Color Us, bool Trace> PackedScore KingTerms(const Position &pos, EvalWork &w) {
    // Returns the own-view score, in which danger to the king is a deduction. It relies on
    // w.attacks and w.kingAttackCount being complete for both sides.
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Bitboard *bb = pos.pieceBB;
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
    PackedScore score = 0;

    // Here the pawn must be undefended by any enemy man, king included. This adds to the similar
    // term in the pawn entry, which considers pawn defence only.
    if (KingAttacks[king] & bb[Opp + Pawn] & ~w.attacks[Them]) {
        score += Pack(0, 5);
        Print<Trace>(Us == White ? "wK attacks unguarded pawn %d:%d\n"
                                 : "bK attacks unguarded pawn -%d:-%d\n",
                     0, 5);
    }
    if (const Bitboard rooks = TrappedRookMask(king) & bb[Own + Rook]) {
        const Square rook = Nearest<Us>(rooks);
        if (const Bitboard pawns = FrontSpan<Us>(rook) & bb[Own + Pawn]) {
            // The less the pawn in front has advanced, the less room the rook has: a pawn on its
            // second rank costs 50, one on the sixth 10. With no own pawn ahead there is no
            // penalty.
            const int penalty = 10 * (6 - RelRank<Us>(RankOf(Nearest<Us>(pawns))));
            score -= Pack(penalty, 0);
            Print<Trace>(Us == White ? "wR trapped -%d:-%d\n" : "bR trapped %d:%d\n", penalty, 0);
        }
    }

    // The weights are non-negative, so the lower half never borrows from the attacker count.
    const int attackers = w.kingAttackCount[Us] >> 16, weight = w.kingAttackCount[Us] & 0xFFFF;
    // A queen and a rook give 2 attackers and weight 65, so c is 65 * 4 = 260 and adds 32 to the
    // danger; the queen alone adds 40 / 8 = 5. The index is capped to stay inside the table.
    const int c = weight * KingAttackFactor[attackers > 15 ? 15 : attackers];
    const int shelter = OpeningOf(Us == White ? w.pawns->whiteShelter : w.pawns->blackShelter);
    const int danger = shelter + c / 8;
    // A weighting of 1024 leaves the danger unchanged; the trace prints it before this scaling.
    int scaled = danger * kingSafetyWeighting / 1024;
    Print<Trace>("%cKing %d|%d %d + shelter %d = %d ", SideLetter<Us>, attackers, weight, c / 8,
                 shelter, danger);
    if (!bb[Opp + Queen]) {
        const int pieces = PopCount(bb[Opp + Knight] | bb[Opp + LightBishop] |
                                    bb[Opp + DarkBishop] | bb[Opp + Rook]);
        // Without an enemy queen the whole danger, shelter included, shrinks with the enemy's
        // remaining pieces: 40 against three pieces becomes 15, and against bare pawns 0.
        scaled = scaled * pieces / 8;
        Print<Trace>(Us == White ? "* (%d/8) -> -%d:0" : "* (%d/8) -> %d:0", pieces,
                     danger * pieces / 8);
    }
    Print<Trace>("\n");
    return score - Pack(scaled, 0);
}

// Rook or queen on the file next to the enemy king when that king is on an edge file.
template <Color Us> PackedScore KingCramp(const Position &pos, bool &applies, bool &pawnOnFile) {
    constexpr int Own = ColorBase<Us>;
    const Square enemyKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    const Bitboard file = KingCrampMask(FileOf(enemyKing));
    // When the enemy king is off the edge files the mask is empty and this is false. The two flags
    // are returned so that the caller can print the term.
    applies = file & (pos.pieceBB[Own + Rook] | pos.pieceBB[Own + Queen]);
    pawnOnFile = file & (pos.pieceBB[WPawn] | pos.pieceBB[BPawn]);
    if (!applies) return 0;
    // A pawn of either colour on the file lessens the cramp and leaves only a small endgame bonus.
    return pawnOnFile ? Pack(0, 5) : Pack(5, 20);
}

// Passed pawns from the fourth rank on: free path, support and the rook and queen endings.
template <Color Us, bool Trace> PackedScore PassedTerms(const Position &pos, const EvalWork &w) {
    // Reads the attack sets of both sides, so it must follow both PieceTerms calls and the
    // addition of the king attacks.
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Bitboard *bb = pos.pieceBB;
    const int kind = EndgameKindOf(w.flags);
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const uint8_t files = Us == White ? w.pawns->whitePassedFiles : w.pawns->blackPassedFiles;
    Terms<Us, Trace> t;
    for (int f = 0; f < 8; f++) {
        if (!(files & (1 << f))) continue;
        const Bitboard onFile = bb[Own + Pawn] & FileMask[f];
        if (!onFile) continue;
        // The passed-file bit names only a file, so with doubled pawns the most advanced one is
        // scored.
        const Square s = Farthest<Us>(onFile);
        const int i = RelRank<Us>(RankOf(s));
        if (i < 3) continue;
        const Bitboard ahead = FrontSpan<Us>(s);
        Print<Trace>("%cPassed %c%c ", SideLetter<Us>, 'a' + FileOf(s), '1' + RankOf(s));
        if (kind == EndgameRooks) {
            if (ahead & bb[Own + Rook]) {
                // In a rook ending the own rook standing in front of its pawn blocks the way,
                // which costs most one step from promotion.
                if (i == 6) t.Add("rook7th ", 100, 100, true);
                if (i == 5) t.Add("rook6th ", 25, 25, true);
            }
            // The king is ahead on the pawn's own file, so this arises only with a- and h-pawns.
            // The penalty doubles with each rank, from 4 at index 3 to 32 at index 6.
            if ((ahead & Bit(king)) && (KingCrampMask(FileOf(king)) & bb[Opp + Rook]))
                t.Add("rookcramp ", 0, 1 << (i - 1), true);
        }
        if (!(pos.occupied & Bit(s + Forward<Us>))) {
            const PackedScore v = PassedCanMove[i];
            t.Add("canmove ", OpeningOf(v), EndgameOf(v));
        }
        // The clearance tests are independent and add up: a pawn at index 6 that passes all of
        // them and can move gains 5 + 5 + 25 + 20 = 55 in the opening and 110 in the endgame.
        if (!(ahead & bb[Own])) t.Add("meclear ", OpeningOf(PassedMeClear[i]), EndgameOf(PassedMeClear[i]));
        if (!(ahead & bb[Opp]))
            t.Add("oppclear ", OpeningOf(PassedOppClear[i]), EndgameOf(PassedOppClear[i]));
        // A square ahead spoils this bonus only if the enemy attacks it and the pawn's side does
        // not.
        if (!(ahead & w.attacks[Them] & ~w.attacks[Us]))
            t.Add("isfree ", OpeningOf(PassedIsFree[i]), EndgameOf(PassedIsFree[i]));
        if (kind == EndgameQueens) {
            // The deduction for an own queen in front of the pawn only reduces the queen-ending
            // bonus, at index 6 from 40 to 30.
            if ((ahead & bb[Own + Queen]) && i == 6) t.Add("queen7th ", 10, 10, true);
            t.Add("Qend ", OpeningOf(PassedQueenEnd[i]), EndgameOf(PassedQueenEnd[i]));
        }
        Print<Trace>("\n");
    }
    return t.score;
}

}  // namespace

template <bool Trace> PackedScore EvaluatePieces(Position &pos, EvalWork &w) {
    const Bitboard *bb = pos.pieceBB;
    const Square wk = pos.whiteKingSquare, bk = pos.blackKingSquare;
    w.pawnAttacks[White] = PawnAttackSet<White>(bb[WPawn]);
    w.pawnAttacks[Black] = PawnAttackSet<Black>(bb[BPawn]);
    // Piece attacks are merged into these sets later, while pawnAttacks stays pawn-only for the
    // defence tests.
    w.attacks[White] = w.pawnAttacks[White];
    w.attacks[Black] = w.pawnAttacks[Black];
    w.kingZone[White] = KingAttacks[wk];
    w.kingZone[Black] = KingAttacks[bk];
    // The squares from which a black pawn attacks the white king are those a white pawn on the
    // king's square would attack.
    w.checkers[White] = bb[BPawn] & WhitePawnAttacks[wk];
    w.checkers[Black] = bb[WPawn] & BlackPawnAttacks[bk];
    w.blockers[White] = w.blockers[Black] = 0;
    // Pawns near the king count together as one attacker of weight 0: they add no danger alone but
    // raise the factor for the pieces that join them.
    w.kingAttackCount[Black] = (w.pawnAttacks[White] & w.kingZone[Black]) ? Pack(1, 0) : 0;
    w.kingAttackCount[White] = (w.pawnAttacks[Black] & w.kingZone[White]) ? Pack(1, 0) : 0;
    w.goodAttacks[White] = w.goodAttacks[Black] = 0;

    PackedScore v = BlockedPawns<White, Trace>(pos);
    v += PieceTerms<White, Trace>(pos, w);
    v -= BlockedPawns<Black, Trace>(pos);
    v -= PieceTerms<Black, Trace>(pos, w);

    // The kings' own attacks complete the attack information.
    w.attacks[White] |= w.kingZone[White];
    // The kings are added only after PieceTerms.
    w.attacks[Black] |= w.kingZone[Black];
    // Adjacent kings cannot arise in legal play; here each is recorded as a checker of the other.
    if (w.kingZone[White] & Bit(bk)) {
        w.checkers[Black] |= Bit(wk);
        w.checkers[White] |= Bit(bk);
    }
    PlyState *st = pos.state;
    // The sets are saved with the ply so that they outlast this call's work area.
    st->whiteAttacks = w.attacks[White];
    st->blackAttacks = w.attacks[Black];
    st->whiteKingCheckers = w.checkers[White];
    st->blackKingCheckers = w.checkers[Black];
    st->whiteKingBlockers = w.blockers[White];
    st->blackKingBlockers = w.blockers[Black];

    v += KingTerms<White, Trace>(pos, w);
    v -= KingTerms<Black, Trace>(pos, w);
    // Two or more good attacks are needed, as when a white rook attacks the queen while a white
    // pawn attacks a bishop. Pawn hits are credited during the opponent's PieceTerms, so the test
    // must follow both calls.
    if (w.goodAttacks[White] > 1) {
        v += Pack(15, 25);
        Print<Trace>("wGoodAtt %d:%d\n", 15, 25);
    }
    if (w.goodAttacks[Black] > 1) {
        v -= Pack(15, 25);
        Print<Trace>("bGoodAtt -%d:-%d\n", 15, 25);
    }
    bool applies, pawnOnFile;
    const PackedScore whiteCramp = KingCramp<White>(pos, applies, pawnOnFile);
    // Printed before the black call because that call overwrites both flags.
    if (applies) Print<Trace>("bKcramp %d:%d\n", pawnOnFile ? 0 : 5, pawnOnFile ? 5 : 20);
    const PackedScore blackCramp = KingCramp<Black>(pos, applies, pawnOnFile);
    if (applies) Print<Trace>("wKcramp -%d:-%d\n", pawnOnFile ? 0 : 5, pawnOnFile ? 5 : 20);
    v += whiteCramp - blackCramp;
    v += PassedTerms<White, Trace>(pos, w);
    v -= PassedTerms<Black, Trace>(pos, w);
    return v;
}

// The template body is visible only in this source file, so both forms are instantiated here for
// callers elsewhere to link against.
template PackedScore EvaluatePieces<false>(Position &, EvalWork &);
template PackedScore EvaluatePieces<true>(Position &, EvalWork &);
