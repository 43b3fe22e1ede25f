/*
 * Turns every indexable combination of piece counts into a stored value, token and flags, so that
 * material is looked up instead of computed. The options give each piece four phase values, which
 * are summed for both sides, blended by the game phase and then reduced by a weight in tenths for
 * how winnable the favoured side's material is. Entries hold results of the options in force when
 * they were built, so the options must be set first and the table rebuilt after a change. Material
 * outside the index ranges goes through the fallback functions, which use fixed piece values and
 * share only the overall weighting.
 */
#include "eval/material_table.h"

#include <algorithm>

MaterialEntry MaterialTable[MaterialTableSize];
MaterialOptionSet MaterialOptions;

namespace {

// Value kinds of one side; each gets four values, at phases 0, 8, 24 and 32.
enum ValueKind { KindPawn, KindKnight, KindLight, KindDark, KindRook, KindQueen, KindPair, Kinds };

// The phase values of a kind are option * numerator / base, truncated.
struct PhaseRatio {
    int numerator[4];
    int base;
};

// Rows follow ValueKind. Each base equals the default option, so default settings yield the
// numerators themselves: a pawn is worth 125 at phase 0 and 80 at phase 32.
constexpr PhaseRatio Ratios[Kinds] = {
    {{125, 110, 90, 80}, 100},   {{355, 320, 280, 265}, 300}, {{360, 325, 295, 280}, 310},
    {{360, 325, 295, 280}, 310}, {{610, 550, 450, 405}, 500}, {{1150, 1025, 875, 800}, 950},
    {{55, 50, 40, 35}, 45},
};

// Four signed 16-bit phase fields in one integer, phase 0 in the top field, phase 32 in the
// lowest. Sums and products with small integers stay exact as long as every field fits 16 bits.
using Packed = int64_t;

// Fields are added, not or-ed, so a negative field borrows from the one above it: Pack(0, 0, 1,
// -2) is 65534.
constexpr Packed Pack(int at0, int at8, int at24, int at32) {
    return Packed(at0) * (Packed(1) << 48) + Packed(at8) * (Packed(1) << 32) +
           Packed(at24) * (Packed(1) << 16) + at32;
}

void Unpack(Packed x, int out[4]) {
    // Subtracting the signed field before shifting returns the borrow: 65534 gives -2, then (65534
    // + 2) >> 16 gives 1.
    for (int p = 3; p >= 0; p--) {
        const int field = int16_t(uint16_t(x));
        out[p] = field;
        x = (x - field) >> 16;
    }
}

// Two rooks also meet the condition of the next penalty, so together they cost 48 at phase 0 and
// 24 at phase 32.
constexpr Packed TwoRooksPenalty = Pack(32, 28, 20, 16);
constexpr Packed HeavyPairPenalty = Pack(16, 14, 10, 8); // rooks + queens >= 2
constexpr Packed MinorMajorityBonus = Pack(5, 10, 15, 20);
constexpr Packed KnightPawnFactor = Pack(5, 4, 2, 0); // knights gain with pawns on the board
constexpr Packed RookPawnFactor = Pack(0, 2, 4, 5);   // rooks gain as pawns come off

struct PieceValues {
    Packed value[2][Kinds];
};

PieceValues ComputePieceValues() {
    const MaterialOptionSet &o = MaterialOptions;
    // The order inside each row must match ValueKind, because the columns are indexed by kind.
    const int options[2][Kinds] = {
        {o.whitePawn, o.whiteKnight, o.whiteLightBishop, o.whiteDarkBishop, o.whiteRook,
         o.whiteQueen, o.whiteBishopPair},
        {o.blackPawn, o.blackKnight, o.blackLightBishop, o.blackDarkBishop, o.blackRook,
         o.blackQueen, o.blackBishopPair},
    };
    PieceValues pv;
    for (int c = 0; c < 2; c++)
        for (int k = 0; k < Kinds; k++) {
            const int v = options[c][k], base = Ratios[k].base;
            const int *n = Ratios[k].numerator;
            // Multiplying before dividing keeps the precision: a pawn option of 90 gives 90 * 125
            // / 100 = 112 at phase 0.
            pv.value[c][k] =
                Pack(v * n[0] / base, v * n[1] / base, v * n[2] / base, v * n[3] / base);
        }
    return pv;
}

int Minors(const SideMaterial &s) {
    return s.knights + s.lightBishops + s.darkBishops;
}
int Bishops(const SideMaterial &s) {
    return s.lightBishops + s.darkBishops;
}
int PieceCount(const SideMaterial &s) {
    return Minors(s) + s.rooks + s.queens;
}
// A coarser scale than the game phase (minor 1, rook 2, queen 4), used to sort piece sets into the
// cases of the win weights.
int Points(const SideMaterial &s) {
    return Minors(s) + 2 * s.rooks + 4 * s.queens;
}

// The side's pieces are exactly these (pawns not looked at).
bool Exactly(const SideMaterial &s, int queens, int rooks, int bishops, int knights) {
    return s.queens == queens && s.rooks == rooks && Bishops(s) == bishops && s.knights == knights;
}

// The same with knights and bishops taken together.
bool Shape(const SideMaterial &s, int queens, int rooks, int minors) {
    return s.queens == queens && s.rooks == rooks && Minors(s) == minors;
}

bool SingleMinor(const SideMaterial &s) {
    return PieceCount(s) == 1 && Minors(s) == 1;
}

// Adds up all four phases at once in packed form, white minus black, and unpacks only the final
// sum before blending.
MaterialBalance Balance(const MaterialCounts &counts, const PieceValues &pv) {
    Packed sum = 0;
    for (int c = 0; c < 2; c++) {
        const SideMaterial &s = counts.side[c];
        const SideMaterial &o = counts.side[c ^ 1];
        const Packed *v = pv.value[c];
        Packed t = s.pawns * v[KindPawn] + s.knights * v[KindKnight] +
                   s.lightBishops * v[KindLight] + s.darkBishops * v[KindDark] +
                   s.rooks * v[KindRook] + s.queens * v[KindQueen];
        // The index allows one bishop per square colour and side, so two bishops are always a
        // pair.
        t += Bishops(s) / 2 * v[KindPair];
        if (s.rooks == 2) t -= TwoRooksPenalty;
        if (s.rooks + s.queens >= 2) t -= HeavyPairPenalty;
        // A flat bonus: being two minors ahead earns no more than being one ahead.
        if (Minors(s) > Minors(o)) t += MinorMajorityBonus;
        // Five pawns are neutral. At phase 0 a knight gains 15 with eight own pawns and loses 15
        // with two; at phase 32 the factor is 0.
        t += s.knights * (s.pawns - 5) * KnightPawnFactor;
        // The opposite sign of the knight term: at phase 32 a rook loses 15 with eight own pawns
        // and gains 15 with two.
        t -= s.rooks * (s.pawns - 5) * RookPawnFactor;
        sum += c == White ? t : -t;
    }
    MaterialBalance b;
    Unpack(sum, b.phaseSums);
    const int *a = b.phaseSums;
    const int ph = MaterialPhase(counts);
    b.phase = ph;
    // Linear blend between the neighbouring support points 0, 8, 24 and 32. At phase 12 the result
    // is (12 * a[1] + 4 * a[2]) / 16. Full material makes exactly 32, so no weight goes negative
    // for indexable counts.
    if (ph < 8)
        b.interpolated = (ph * a[1] + (8 - ph) * a[0]) / 8;
    else if (ph < 24)
        b.interpolated = ((24 - ph) * a[1] + (ph - 8) * a[2]) / 16;
    else
        b.interpolated = ((32 - ph) * a[2] + (ph - 24) * a[3]) / 8;
    return b;
}

// Strong side has no pawn: the weight depends on the exact piece sets.
int WinWeightNoPawns(const SideMaterial &s, const SideMaterial &o) {
    // The result is in tenths of the balance: 10 keeps it whole, 0 makes it a draw. Within a case,
    // the tests for particular defenders must come before the general comparison of points, which
    // would otherwise swallow them.
    const int sp = Points(s), op = Points(o);
    switch (sp) {
    case 0:
        return 10;
    // A lone minor cannot force mate, so the whole advantage is cancelled.
    case 1:
        return 0;
    case 2:
        // Two knights cannot force mate against a bare king, hence 0. An enemy pawn can remove the
        // stalemate defence, which leaves 3.
        if (op == 0) return s.knights == 2 ? (o.pawns >= 1 ? 3 : 0) : 10;
        if (op == 1) {
            if (Bishops(s) == 2 && o.knights == 1) return 8;
            if (s.rooks == 1 && o.knights == 1) return 2;
            return 1;
        }
        return op == 2 ? 1 : 10;
    case 3:
        if (Shape(s, 0, 0, 3)) {
            // Reached with three minors against a rook, where the bishop pair decides between a
            // good and a poor chance.
            if (Shape(o, 0, 1, 0)) return Bishops(s) == 2 ? 7 : s.knights == 2 ? 2 : 10;
            if (Shape(o, 0, 0, 2)) return Bishops(s) == 2 && o.knights == 2 ? 4 : 2;
            return op == 3 ? 2 : 10;
        }
        // A rook and a minor.
        if (Shape(o, 0, 1, 0)) return 1;
        if (Bishops(s) == 1 && Exactly(o, 0, 0, 0, 2)) return 6;
        // Each side has one bishop here, so differing light-bishop counts mean that they stand on
        // opposite colours.
        if (Exactly(o, 0, 0, 1, 1))
            return Bishops(s) == 1 && s.lightBishops != o.lightBishops ? 7 : 2;
        if (Shape(o, 0, 0, 2)) return 2;
        return op == 3 ? 2 : 10;
    case 4:
        if (Shape(s, 1, 0, 0)) {
            if (Exactly(o, 0, 0, 0, 2)) return 2;
            if (Exactly(o, 0, 0, 1, 1)) return 8;
            if (Exactly(o, 0, 0, 2, 0) || Shape(o, 0, 1, 0)) return 7;
            return op == 3 || op == 4 ? 1 : 10;
        }
        if (Shape(s, 0, 2, 0)) {
            if (Shape(o, 0, 0, 2)) return 7;
            if (Shape(o, 0, 1, 0)) return 10;
            return op == 3 ? 2 : op == 4 ? 1 : 10;
        }
        if (Shape(s, 0, 0, 4)) {
            if (op == 3) return o.rooks > 0 ? 4 : 2;
            if (op == 4) return o.queens > 0 ? 8 : 1;
            return 10;
        }
        // A rook and two minors.
        if (op == 3) return o.rooks > 0 ? 3 : 2;
        return op == 4 ? 2 : 10;
    case 5:
        if (Shape(s, 1, 0, 1)) {
            if (Shape(o, 0, 2, 0)) return Bishops(s) == 1 ? 7 : 3;
            return op == 4 ? 2 : op == 5 ? 1 : 10;
        }
        if (Shape(s, 0, 1, 3)) {
            if (Shape(o, 0, 2, 0)) return 7;
            if (Shape(o, 0, 1, 2)) return 3;
            if (Shape(o, 1, 0, 0)) return 9;
            if (Shape(o, 0, 0, 4)) return 1;
            return op == 5 ? 2 : 10;
        }
        // Two rooks and a minor.
        if (Shape(o, 0, 2, 0)) return 3;
        if (Shape(o, 0, 1, 2)) return 2;
        if (Shape(o, 0, 0, 4)) return 1;
        if (Shape(o, 1, 0, 0)) return s.knights == 1 ? 7 : 8;
        return op == 5 ? 1 : 10;
    // Except for the rook and four minors, sets that match no line fall through to the common
    // return: 1 against equal points, otherwise 10.
    case 6:
        if (Shape(s, 1, 1, 0)) {
            if (Shape(o, 0, 0, 4)) return 2;
            if (Shape(o, 0, 1, 2)) return 6;
            if (Shape(o, 0, 2, 0)) return 3;
            if (Shape(o, 1, 0, 0)) return 10;
            if (op == 5) return 1;
        } else if (Shape(s, 1, 0, 2)) {
            if (Shape(o, 0, 0, 4)) return 5;
            if (op == 4) return 10;
            if (Shape(o, 0, 2, 1)) return 2;
            if (Shape(o, 0, 1, 3)) return 1;
            if (Shape(o, 1, 0, 1)) return 2;
        } else if (Shape(s, 0, 1, 4)) {
            if (Shape(o, 0, 2, 1)) return 3;
            if (Shape(o, 0, 1, 3)) return 2;
            if (Shape(o, 1, 0, 1)) return 9;
            if (op == 6 && o.queens == 0) return 1;
            if (Shape(o, 1, 0, 2)) return 2;
            if (Shape(o, 1, 1, 0)) return 4;
            return 10;
        } else {
            // Two rooks and two minors.
            if (Shape(o, 0, 1, 3)) return 1;
            if (Shape(o, 0, 2, 1)) return 2;
            if (Shape(o, 1, 0, 1)) return 7;
        }
        return op == 6 ? 1 : 10;
    default: {
        // Seven points or more: by the difference of the classical piece values.
        auto units = [](const SideMaterial &m) {
            return 3 * (Minors(m) + 3 * m.queens) + 5 * m.rooks;
        };
        // With 3, 5 and 9 units for minor, rook and queen, queen, rook and minor against queen and
        // rook is 17 - 14 = 3 and gives 4. A negative difference also gives 1.
        const int d = units(s) - units(o);
        return d < 2 ? 1 : d == 2 ? 2 : d == 3 ? 4 : d == 4 ? 7 : 9;
    }
    }
}

// Strong side has exactly one pawn.
int WinWeightOnePawn(const SideMaterial &s, const SideMaterial &o) {
    // Uses the same tenths as the pawnless case. Defenders of 0, 1 and 2 points are settled first,
    // so the lines after them deal with stronger ones.
    const int sp = Points(s), op = Points(o);
    if (op == 0) return 10;
    if (op == 1) {
        if (sp == 1) return 3;
        if (Shape(s, 0, 1, 0)) return 7;
        if (Exactly(s, 0, 0, 0, 2)) return o.pawns > 0 ? 5 : 3;
        return 10;
    }
    // Takes the single rook out first, so the next line sees only two minors as the defender.
    if (Shape(o, 0, 1, 0)) return Shape(s, 0, 1, 0) ? 8 : 10;
    if (op == 2) return sp == 2 ? 4 : 10;
    // From here both sides have equal points, at least 3 each.
    if (sp != op) return 10;
    if (Shape(o, 1, 0, 0)) return 7;
    return Minors(o) > 0 ? 3 : 5;
}

uint8_t Token(const SideMaterial &w, const SideMaterial &b) {
    // The larger pawn count of the two sides sets the token, so exchanging the colours does not
    // change it. With three pawns, bishops on opposite colours give 48 + 12 = 60 and on the same
    // colour 120 + 6 = 126.
    const int m = std::max(w.pawns, b.pawns);
    if (Exactly(w, 0, 0, 0, 1) && Exactly(b, 0, 0, 0, 1)) return uint8_t(128 + m);
    if (Exactly(w, 1, 0, 0, 0) && Exactly(b, 1, 0, 0, 0)) return uint8_t(112 + m);
    if (Exactly(w, 0, 1, 0, 0) && Exactly(b, 0, 1, 0, 0)) return uint8_t(96 + 2 * m);
    if (Exactly(w, 0, 0, 1, 0) && Exactly(b, 0, 0, 1, 0))
        return uint8_t(w.lightBishops == b.lightBishops ? 120 + 2 * m : 48 + 4 * m);
    if (PieceCount(w) == 0 && PieceCount(b) == 0) return uint8_t(192 - 8 * m);
    if (Exactly(w, 0, 1, 1, 0) && Exactly(b, 0, 1, 1, 0) && w.lightBishops != b.lightBishops)
        return uint8_t(112 + m);
    return 128;
}

// Names the few endings with a kind of their own; everything else is EndgameNone.
int Kind(const SideMaterial &w, const SideMaterial &b) {
    if (Exactly(w, 1, 0, 0, 0) && Exactly(b, 1, 0, 0, 0)) return EndgameQueens;
    if (Exactly(w, 0, 1, 0, 0) && Exactly(b, 0, 1, 0, 0)) return EndgameRooks;
    if (Exactly(w, 0, 0, 1, 0) && Exactly(b, 0, 0, 1, 0))
        return w.lightBishops == b.lightBishops ? EndgameSameBishops : EndgameOppositeBishops;
    if (Exactly(w, 0, 0, 0, 1) && Exactly(b, 0, 0, 0, 1)) return EndgameKnights;
    if ((Exactly(w, 0, 0, 0, 1) && Exactly(b, 0, 0, 1, 0)) ||
        (Exactly(w, 0, 0, 1, 0) && Exactly(b, 0, 0, 0, 1)))
        return EndgameKnightBishop;
    // Black rooks are deliberately not looked at here.
    if (PieceCount(w) == 0 && b.queens == 0 && Minors(b) == 0 && w.pawns + b.pawns == 1)
        return EndgameSinglePawn;
    return EndgameNone;
}

uint8_t Flags(const SideMaterial &w, const SideMaterial &b) {
    using namespace MaterialFlag;
    // Both sides must be at four pawns or fewer. A single minor then does not count as pieces, but
    // with four pawns against five it does.
    const bool fewPawns = w.pawns <= 4 && b.pawns <= 4;
    int flags = Kind(w, b) << endgameKindShift;
    if (PieceCount(w) > 0 && !(SingleMinor(w) && fewPawns)) flags |= whitePieces;
    if (PieceCount(b) > 0 && !(SingleMinor(b) && fewPawns)) flags |= blackPieces;
    if (SingleMinor(w)) flags |= whiteSingleMinor;
    if (SingleMinor(b)) flags |= blackSingleMinor;
    if (w.pawns + b.pawns == 0 && ((Exactly(w, 0, 0, 1, 1) && PieceCount(b) == 0) ||
                                   (Exactly(b, 0, 0, 1, 1) && PieceCount(w) == 0)))
        flags |= bnMate;
    // The kind and all flags share one byte, so a new kind or flag must still fit into eight bits.
    return uint8_t(flags);
}

void FillEntry(int index, const MaterialCounts &counts, const PieceValues &pv) {
    const SideMaterial &w = counts.side[White];
    const SideMaterial &b = counts.side[Black];
    const int f = Balance(counts, pv).interpolated;
    // The weight belongs to the side the balance favours. For example, f = -35 with weight 5 gives
    // -17, as the division truncates toward zero, and a weighting of 512 then makes it -9.
    const int weight = f > 0 ? WinWeight(w, b) : WinWeight(b, w);
    // Arithmetic shift: negative values round toward minus infinity.
    const int value = (f * weight / 10 * MaterialOptions.materialWeighting) >> 10;
    MaterialEntry &e = MaterialTable[index];
    e.value = int16_t(value);
    e.token = Token(w, b);
    e.flags = Flags(w, b);
}

// Index weight of the pawn digits: below it lie the 5184 combinations of pieces.
constexpr int PieceCombinations = 5184;

} // namespace

// These values equal the bases in Ratios, and 1024 is a weighting of one. A change here without
// the matching base would scale all four phase values of that piece.
void SetMaterialDefaults() {
    MaterialOptionSet &o = MaterialOptions;
    o.whitePawn = o.blackPawn = 100;
    o.whiteKnight = o.blackKnight = 300;
    o.whiteLightBishop = o.blackLightBishop = 310;
    o.whiteDarkBishop = o.blackDarkBishop = 310;
    o.whiteRook = o.blackRook = 500;
    o.whiteQueen = o.blackQueen = 950;
    o.whiteBishopPair = o.blackBishopPair = 45;
    o.materialWeighting = 1024;
}

// Takes the digits off from the lowest up, so radices and order must match the increments in
// material.h. Index 5188 is 5184 + 4: one white pawn and one white rook. Black pawns get the
// undivided rest, so the index must stay below 5184 * 81.
MaterialCounts DecodeMaterialIndex(int index) {
    MaterialCounts c;
    SideMaterial &w = c.side[White];
    SideMaterial &b = c.side[Black];
    w.queens = index % 2, index /= 2;
    b.queens = index % 2, index /= 2;
    w.rooks = index % 3, index /= 3;
    b.rooks = index % 3, index /= 3;
    w.lightBishops = index % 2, index /= 2;
    w.darkBishops = index % 2, index /= 2;
    b.lightBishops = index % 2, index /= 2;
    b.darkBishops = index % 2, index /= 2;
    w.knights = index % 3, index /= 3;
    b.knights = index % 3, index /= 3;
    w.pawns = index % 9, index /= 9;
    b.pawns = index;
    return c;
}

int MaterialPhase(const MaterialCounts &counts) {
    const SideMaterial &w = counts.side[White];
    const SideMaterial &b = counts.side[Black];
    return Minors(w) + Minors(b) + 3 * (w.rooks + b.rooks) + 6 * (w.queens + b.queens);
}

// Reads the options anew on each call, so the result can differ from a table that has not been
// rebuilt since they changed.
MaterialBalance ComputeMaterialBalance(const MaterialCounts &counts) {
    return Balance(counts, ComputePieceValues());
}

// The weight depends on the strong side's pawns first: with two or more, the advantage counts in
// full whatever the pieces are.
int WinWeight(const SideMaterial &strong, const SideMaterial &other) {
    if (strong.pawns >= 2) return 10;
    if (strong.pawns == 1) return WinWeightOnePawn(strong, other);
    return WinWeightNoPawns(strong, other);
}

// Refreshes a single entry. The piece values are recomputed on each call, which is why the full
// build works them out once and calls FillEntry directly.
void BuildMaterialEntry(int index) {
    FillEntry(index, DecodeMaterialIndex(index), ComputePieceValues());
}

// Pawns vary fastest so that the branches on the piece sets stay predictable.
int BuildMaterialTable() {
    const PieceValues pv = ComputePieceValues();
    // Indices below 5184 decode to zero pawns on both sides, and the inner loops then set the
    // pawns to match the index they write. Together they cover 0 to 419903 without gaps.
    for (int pieces = 0; pieces < PieceCombinations; pieces++) {
        MaterialCounts counts = DecodeMaterialIndex(pieces);
        for (int bp = 0; bp <= 8; bp++)
            for (int wp = 0; wp <= 8; wp++) {
                counts.side[White].pawns = wp;
                counts.side[Black].pawns = bp;
                FillEntry(pieces + PieceCombinations * (wp + 9 * bp), counts, pv);
            }
    }
    return 0;
}

// Works on plain counts with no upper limit, so extra promoted pieces are handled: three white
// queens against one add 2 * 975 = 1950. The piece value options play no part here.
int FallbackMaterialUnscaled(const uint64_t pieceBB[16]) {
    auto n = [pieceBB](int code) { return PopCount(pieceBB[code]); };
    const int minors = n(WKnight) + n(WLightBishop) + n(WDarkBishop) - n(BKnight) -
                       n(BLightBishop) - n(BDarkBishop);
    int v = 325 * (3 * (n(WQueen) - n(BQueen)) + minors) +
            100 * (5 * (n(WRook) - n(BRook)) + n(WPawn) - n(BPawn));
    // Needs a bishop on each square colour; two on the same colour earn nothing.
    if (pieceBB[WLightBishop] && pieceBB[WDarkBishop]) v += 50;
    if (pieceBB[BLightBishop] && pieceBB[BDarkBishop]) v -= 50;
    return v;
}

// Like the table entries, a negative value is rounded toward minus infinity by the shift.
int FallbackMaterialValue(const uint64_t pieceBB[16]) {
    return (FallbackMaterialUnscaled(pieceBB) * MaterialOptions.materialWeighting) >> 10;
}
