#include "eval/pawns.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/colour_masks.h"
#include "board/tables.h"
#include "eval/shelter.h"

PawnSlot *PawnHash = nullptr;
uint32_t pawnHashEntries = 0;
int32_t pawnsWeighting = 1024;

namespace {

// Indexed by the pawn's rank counted from its own side (0 = first rank).
constexpr PackedScore PassedBase[8] = {
    0, 0, 0, Pack(10, 10), Pack(20, 25), Pack(40, 50), Pack(60, 75), 0};
constexpr PackedScore PassedProtected[8] = {0, 0, 0, 0, Pack(5, 10), Pack(10, 15), Pack(15, 25), 0};
constexpr PackedScore PassedOutside[8] = {0, 0, 0, 0, Pack(2, 5), Pack(5, 10), Pack(10, 20), 0};
constexpr PackedScore PassedConnected[8] = {0, 0, 0, 0, Pack(5, 10), Pack(10, 15), Pack(20, 30), 0};
constexpr PackedScore CandidateBonus[8] = {0, 0, 0, Pack(5, 5), Pack(10, 12), Pack(20, 25), 0, 0};
constexpr int EnemyKingFactor[8] = {0, 0, 0, 2, 4, 6, 10, 0};
constexpr int OwnKingFactor[8] = {0, 0, 0, 1, 2, 3, 5, 0};

// Weight of a pawn in the light/dark counts that the bishop terms read; centre pawns count most.
constexpr uint8_t SquareColourWeight[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, //
    1, 1, 2, 2, 2, 2, 1, 1, //
    1, 2, 3, 3, 3, 3, 2, 1, //
    1, 2, 3, 5, 5, 3, 2, 1, //
    1, 2, 3, 5, 5, 3, 2, 1, //
    1, 2, 3, 3, 3, 3, 2, 1, //
    1, 1, 2, 2, 2, 2, 1, 1, //
    0, 0, 0, 0, 0, 0, 0, 0, //
};

// Indexed by a number of files.
constexpr int DrawWeightRow[9] = {6, 5, 4, 3, 2, 1, 0, 0, 0};

constexpr PackedScore IslandPenalty = Pack(0, 3);
constexpr PackedScore HolePenalty = Pack(1, 2);
constexpr PackedScore DoubledClosed = Pack(2, 4), DoubledOpen = Pack(4, 8);
constexpr PackedScore DoubledIsolatedClosed = Pack(2, 4), DoubledIsolatedOpen = Pack(6, 10);
constexpr PackedScore IsolatedClosed = Pack(5, 8), IsolatedOpen = Pack(15, 20);
constexpr PackedScore BackwardClosed = Pack(5, 5), BackwardOpen = Pack(10, 15);
constexpr PackedScore KingTakesPawn = Pack(0, 5);
constexpr PackedScore CastlingRight = Pack(5, 0);
constexpr int CastlingAlternativeCost = 5;

// Bit f set when file f holds a square of b.
inline int FileSet(Bitboard b) {
    b |= b >> 32;
    b |= b >> 16;
    b |= b >> 8;
    return int(b & 0xFF);
}

// The given rank and every rank behind it, seen from Us.
template <Color Us> inline Bitboard RanksUpTo(int rank) {
    return Us == White ? RanksAboveClear[rank] : RanksBelowClear[rank];
}
// The given rank and every rank ahead of it, seen from Us.
template <Color Us> inline Bitboard RanksFrom(int rank) {
    return Us == White ? RanksBelowClear[rank] : RanksAboveClear[rank];
}
// Rank, counted from Us's first rank, of the square of b nearest that rank; 0 when b is empty.
template <Color Us> inline int NearestRelativeRank(Bitboard b) {
    if (!b) return 0;
    return Us == White ? RankOf(Lsb(b)) : 7 - RankOf(63 - __builtin_clzll(b));
}

// King-to-square distance for a pawn of side Us: a king standing ahead of the square (on a
// higher-numbered square for white, a lower-numbered one for black) counts its rank distance
// half, since it meets the pawn on its way forward.
template <Color Us> inline int KingDistance(Square from, Square king) {
    const bool ahead = Us == White ? king > from : king < from;
    const int ranks = std::abs(RankOf(from) - RankOf(king)) * (ahead ? 3 : 6);
    const int files = std::abs(FileOf(from) - FileOf(king)) * 6;
    return std::max(ranks, files);
}

template <Color Us> inline Square KingSquareOf(const Position &pos) {
    return Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
}

// The pawn terms of side Us, from Us's view. Updates the lowest king distances (indexed by the
// king's colour) and fills Us's colour-weight and passed-file bytes.
// Prints one term of a pawn's explanation: the amounts are shown from white's point of view, so
// a white penalty or a black bonus carries minus signs.
template <Color Us, bool Trace> inline void Show(const char *label, PackedScore v, bool penalty,
                                                 const char *end = " ") {
    if constexpr (Trace) {
        const bool minus = penalty != (Us == Black);
        std::printf(minus ? "%s-%d:-%d%s" : "%s%d:%d%s", label, OpeningOf(v), EndgameOf(v), end);
    }
}

template <Color Us, bool Trace>
PackedScore EvaluateSide(const Position &pos, PawnEntry &out, int kingDist[2]) {
    constexpr Color Them = Opposite(Us);
    constexpr int Up = Forward<Us>;
    const Bitboard own = pos.pieceBB[Pawn + ColorBase<Us>];
    const Bitboard enemy = pos.pieceBB[Pawn + ColorBase<Them>];
    const Bitboard allPawns = own | enemy;
    const Square ownKing = KingSquareOf<Us>(pos), enemyKing = KingSquareOf<Them>(pos);
    uint8_t &lightPawns = Us == White ? out.whiteLightPawns : out.blackLightPawns;
    uint8_t &darkPawns = Us == White ? out.whiteDarkPawns : out.blackDarkPawns;
    uint8_t &passedFiles = Us == White ? out.whitePassedFiles : out.blackPassedFiles;

    const int files = FileSet(own);
    const int islands = PopCount(files & ~(files << 1));
    PackedScore e = -IslandPenalty * islands;
    if constexpr (Trace) {
        if (own) {
            std::printf("%cIslands ", Us == White ? 'w' : 'b');
            for (int i = 0; i < islands; i++) Show<Us, Trace>("", IslandPenalty, true);
            std::printf("\n");
        }
    }

    Bitboard passedSoFar = 0;
    for (Bitboard b = own; b;) {
        const Square s = PopLsb(b);
        const int f = FileOf(s), rank = RankOf(s), r = RelRank<Us>(rank);
        if constexpr (Trace) {
            const PackedScore pst = PieceSquare[pos.board[s]][s];
            const bool nearKing = PawnAttacks<Us>(s) & KingAttacks[enemyKing];
            std::printf("%cP%c%c%c%d:%d ", Us == White ? 'w' : 'b', 'a' + f, '1' + rank,
                        nearKing ? '*' : ' ', OpeningOf(pst), EndgameOf(pst));
        }
        bool lineEnded = false;

        kingDist[White] = std::min(kingDist[White], KingDistance<Us>(s, pos.whiteKingSquare));
        kingDist[Black] = std::min(kingDist[Black], KingDistance<Us>(s, pos.blackKingSquare));

        uint8_t &colourPawns = IsDark(s) ? darkPawns : lightPawns;
        colourPawns += SquareColourWeight[s];
        if (enemy & Bit(s + Up)) colourPawns += SquareColourWeight[s];

        // Hole between this pawn and one two files toward the a-file that nothing can fill.
        if ((own & TwoLeft[s]) && !(own & FileMask[f - 1] & RanksFrom<Us>(rank))) {
            e -= HolePenalty;
            Show<Us, Trace>("hole ", HolePenalty, true);
        }

        const bool open = !(allPawns & FrontSpan<Us>(s));
        const bool isolated = !(own & AdjacentFiles[f]);
        if (own & FileExcluding[s]) {
            e -= open ? DoubledOpen : DoubledClosed;
            Show<Us, Trace>(open ? "doub op " : "doub cl ", open ? DoubledOpen : DoubledClosed, true);
            if (isolated) {
                e -= open ? DoubledIsolatedOpen : DoubledIsolatedClosed;
                Show<Us, Trace>(open ? "doub op isol " : "isol ",
                                open ? DoubledIsolatedOpen : DoubledIsolatedClosed, true);
            }
        }
        if (isolated) {
            e -= open ? IsolatedOpen : IsolatedClosed;
            Show<Us, Trace>(open ? "isol op " : "isol cl ", open ? IsolatedOpen : IsolatedClosed,
                            true, open ? " " : "\n");
            lineEnded = !open;
        } else if (!(own & AdjacentFiles[f] & RanksUpTo<Us>(rank))) {
            // Backward: the first square the pawn could reach beside a neighbour is attacked.
            Square t = s + Up;
            if (!(own & PawnAttacks<Us>(s))) {
                t += Up;
                if (!(own & PawnAttacks<Us>(s + Up))) t += Up;
            }
            if (t >= 0 && t < 64 && (enemy & PawnAttacks<Us>(t))) {
                e -= open ? BackwardOpen : BackwardClosed;
                Show<Us, Trace>(open ? "back op " : "back cl ", open ? BackwardOpen : BackwardClosed,
                                true);
            }
        }

        auto endLine = [&] {
            if constexpr (Trace)
                if (!lineEnded) std::printf("\n");
        };
        if (!open) {
            endLine();
            continue;
        }
        const Bitboard sentries = enemy & PassedSpan<Us>(s);
        const Bitboard defenders = own & PawnAttacks<Them>(s);
        // Sentries off the pawn's capture squares leave a candidate; sentries only on them let
        // it pass when it has at least as many defenders.
        if ((sentries & ~PawnAttacks<Us>(s)) || PopCount(defenders) < PopCount(sentries)) {
            e += CandidateBonus[r];
            continue;
        }

        PackedScore bonus = PassedBase[r];
        Show<Us, Trace>("\n    passed ", PassedBase[r], false);
        if (defenders) {
            bonus += PassedProtected[r];
            if (PassedProtected[r]) Show<Us, Trace>("prot ", PassedProtected[r], false);
        }
        const Bitboard aSide = FilesLeft[f], hSide = ~(FilesLeft[f] | FileMask[f]);
        if (!(enemy & aSide) || !(enemy & hSide)) {
            bonus += PassedOutside[r];
            if (PassedOutside[r]) Show<Us, Trace>("out ", PassedOutside[r], false);
        }
        Bitboard partners = passedSoFar & AdjacentWithinTwoRanks[s];
        for (int i = 0; i < 2 && partners; i++) {
            const Square p = PopLsb(partners);
            const PackedScore connected = PassedConnected[RelRank<Us>(RankOf(p))] + PassedConnected[r];
            bonus += connected;
            if (connected) Show<Us, Trace>("conn ", connected, false);
        }
        if (bonus) Show<Us, Trace>("= ", bonus, false);
        e += bonus;
        passedSoFar |= Bit(s);
        passedFiles |= uint8_t(1 << f);
        if (r >= 3) {
            const Square t = s + Up;
            const PackedScore enemyKingTerm = Pack(0, KingDistance<Us>(t, enemyKing) * EnemyKingFactor[r]);
            const PackedScore ownKingTerm = Pack(0, KingDistance<Us>(t, ownKing) * OwnKingFactor[r]);
            e += enemyKingTerm - ownKingTerm;
            Show<Us, Trace>(" oppK ", enemyKingTerm, false);
            Show<Us, Trace>(" myK ", ownKingTerm, true, "\n");
            lineEnded = true;
        }
        endLine();
    }
    return e;
}

// Us's king attacks an enemy pawn that no enemy pawn defends.
template <Color Us> inline bool KingTakesLoosePawn(const Position &pos) {
    constexpr Color Them = Opposite(Us);
    const Bitboard enemy = pos.pieceBB[Pawn + ColorBase<Them>];
    return KingAttacks[KingSquareOf<Us>(pos)] & enemy & ~PawnAttackSet<Them>(enemy);
}

template <Color Us> int KingShelterOf(const Position &pos, Square k) {
    constexpr Color Them = Opposite(Us);
    const ShelterRecord &rec = ShelterTable[FileOf(k)];
    const Bitboard own = pos.pieceBB[Pawn + ColorBase<Us>] & RanksFrom<Us>(RankOf(k));
    const Bitboard enemy = pos.pieceBB[Pawn + ColorBase<Them>];

    const int ownOuter = NearestRelativeRank<Us>(own & rec.outerFile);
    const int ownCentre = NearestRelativeRank<Us>(own & rec.centreFile);
    const int ownInner = NearestRelativeRank<Us>(own & rec.innerFile);
    int p = rec.ownOuter[ownOuter] + rec.ownCentre[ownCentre] + rec.ownInner[ownInner];
    if (p == rec.fullSum) p = rec.fullReplace;
    p += rec.diagonal[NearestRelativeRank<Us>(own & ShelterRays[k])];

    // A storming pawn already blocked by the shelter pawn counts half.
    const int stormOuter = NearestRelativeRank<Us>(enemy & rec.outerFile);
    const int stormCentre = NearestRelativeRank<Us>(enemy & rec.centreFile);
    const int stormInner = NearestRelativeRank<Us>(enemy & rec.innerFile);
    p += rec.stormOuter[stormOuter] >> (stormOuter == ownOuter + 1);
    p += rec.stormCentre[stormCentre] >> (stormCentre == ownCentre + 1);
    p += rec.stormInner[stormInner] >> (stormInner == ownInner + 1);
    return p;
}

// The shelter of Us's king, or of its castled squares plus a small cost when a right allows it
// and the result is better.
template <Color Us> int ShelterWithCastling(const Position &pos) {
    constexpr int RightsShift = Us == White ? 0 : 2;
    constexpr Square ShortSquare = Us == White ? 6 : 62, LongSquare = Us == White ? 2 : 58;
    const int rights = pos.state->castling >> RightsShift;
    int s = KingShelterOf<Us>(pos, KingSquareOf<Us>(pos));
    if (rights & 1) s = std::min(s, KingShelterOf<Us>(pos, ShortSquare) + CastlingAlternativeCost);
    if (rights & 2) s = std::min(s, KingShelterOf<Us>(pos, LongSquare) + CastlingAlternativeCost);
    return s;
}

inline uint32_t SlotIndex(uint64_t key) { return uint32_t(key) & (pawnHashEntries - 1); }

} // namespace

int AllocatePawnHash(int megabytes) {
    int size = 1;
    while (size * 2 <= std::min(megabytes, 1024)) size *= 2;
    std::free(PawnHash);
    PawnHash = nullptr;
    pawnHashEntries = 0;
    // When the memory is not there, settle for the largest smaller table that fits.
    void *memory = nullptr;
    for (; size >= 1; size /= 2) {
        memory = std::aligned_alloc(64, size_t(size) << 20);
        if (memory) break;
    }
    if (!memory) std::abort();
    pawnHashEntries = uint32_t(size) << 15;
    PawnHash = static_cast<PawnSlot *>(memory);
    for (uint32_t i = 0; i < pawnHashEntries; i++) new (&PawnHash[i]) PawnSlot;
    ClearPawnHash();
    return size;
}

void ClearPawnHash() {
    for (uint32_t i = 0; i < pawnHashEntries; i++)
        for (auto &w : PawnHash[i].word) w.store(0, std::memory_order_relaxed);
}

namespace {

// The entry of the position; with Trace every term is printed and the score is kept unscaled.
template <bool Trace> void ComputePawnEntry(const Position &pos, PawnEntry &buffer) {
    buffer = PawnEntry{};
    int kingDist[2] = {30000, 30000};
    PackedScore e = EvaluateSide<White, Trace>(pos, buffer, kingDist);
    e -= EvaluateSide<Black, Trace>(pos, buffer, kingDist);

    const Bitboard whitePawns = pos.pieceBB[WPawn], blackPawns = pos.pieceBB[BPawn];
    const int whiteFiles = FileSet(whitePawns), blackFiles = FileSet(blackPawns);
    buffer.whitePawnFiles = uint8_t(PopCount(whiteFiles));
    buffer.blackPawnFiles = uint8_t(PopCount(blackFiles));
    buffer.pawnlessFiles = uint8_t(8 - PopCount(whiteFiles | blackFiles));
    buffer.whiteDrawWeight = uint8_t(DrawWeightRow[PopCount(whiteFiles & ~blackFiles)] *
                                     DrawWeightRow[buffer.whitePawnFiles]);
    buffer.blackDrawWeight = uint8_t(DrawWeightRow[PopCount(blackFiles & ~whiteFiles)] *
                                     DrawWeightRow[buffer.blackPawnFiles]);
    if constexpr (Trace)
        std::printf("DrawWeight white:%d black:%d\n", buffer.whiteDrawWeight, buffer.blackDrawWeight);

    if (whitePawns | blackPawns) {
        e += Pack(0, kingDist[Black] - kingDist[White]);
        if constexpr (Trace)
            std::printf("Distance %d-%d -> 0:%d\n", kingDist[Black], kingDist[White],
                        kingDist[Black] - kingDist[White]);
    }
    const int castling = pos.state->castling;
    if constexpr (Trace) std::printf("wK ");
    if (KingTakesLoosePawn<White>(pos)) {
        e += KingTakesPawn;
        Show<White, Trace>(" attP ", KingTakesPawn, false);
    }
    if (castling & 1) Show<White, Trace>("OO ", CastlingRight, false);
    if (castling & 2) Show<White, Trace>("OOO ", CastlingRight, false);
    if constexpr (Trace) std::printf("\nbK ");
    if (KingTakesLoosePawn<Black>(pos)) {
        e -= KingTakesPawn;
        Show<Black, Trace>(" attP ", KingTakesPawn, false);
    }
    if (castling & 4) Show<Black, Trace>("OO ", CastlingRight, false);
    if (castling & 8) Show<Black, Trace>("OOO ", CastlingRight, false);
    if constexpr (Trace) std::printf("\n");
    e += CastlingRight * (PopCount(castling & 3) - PopCount(castling & 12));

    if constexpr (Trace) {
        std::printf("*** PAWNS *** (not with PST) %d:%d\n", e >> 16, int(int16_t(e & 0xFFFF)));
        buffer.pawnScore = e;
    } else {
        buffer.pawnScore =
            Pack((OpeningOf(e) * pawnsWeighting) >> 10, (EndgameOf(e) * pawnsWeighting) >> 10);
    }
    buffer.whiteShelter = Pack(ShelterWithCastling<White>(pos), 0);
    buffer.blackShelter = Pack(ShelterWithCastling<Black>(pos), 0);
    StorePawnEntry(pos.state->pawnKey, buffer);
}

// The shelter line of the explanation: the king's own square and the castled alternatives.
template <Color Us> void ShowShelter(const Position &pos) {
    const int rights = pos.state->castling >> (Us == White ? 0 : 2);
    std::printf("%cK shelter %d ", Us == White ? 'w' : 'b', KingShelterOf<Us>(pos, KingSquareOf<Us>(pos)));
    if (rights & 1)
        std::printf(Us == White ? "g1:%d " : "g8:%d ",
                    KingShelterOf<Us>(pos, Us == White ? 6 : 62) + CastlingAlternativeCost);
    if (rights & 2)
        std::printf(Us == White ? "c1:%d " : "c8:%d ",
                    KingShelterOf<Us>(pos, Us == White ? 2 : 58) + CastlingAlternativeCost);
    std::printf("\n");
}

} // namespace

void EvaluatePawns(const Position &pos, PawnEntry &buffer) { ComputePawnEntry<false>(pos, buffer); }

void ExplainPawns(const Position &pos, PawnEntry &buffer) {
    ComputePawnEntry<true>(pos, buffer);
    ShowShelter<White>(pos);
    ShowShelter<Black>(pos);
}

void StorePawnEntry(uint64_t pawnKey, PawnEntry &entry) {
    entry.lockWord0 = uint32_t(pawnKey);
    entry.lockWord1 = uint32_t(pawnKey >> 32);
    uint32_t w[8];
    std::memcpy(w, &entry, sizeof w);
    PawnSlot &slot = PawnHash[SlotIndex(pawnKey)];
    slot.word[0].store(w[0] ^ w[2] ^ w[4] ^ w[6], std::memory_order_relaxed);
    slot.word[1].store(w[1] ^ w[3] ^ w[5] ^ w[7], std::memory_order_relaxed);
    for (int i = 2; i < 8; i++) slot.word[i].store(w[i], std::memory_order_relaxed);
}

bool ProbePawnHash(const Position &pos, PawnEntry &buffer) {
    const uint64_t key = pos.state->pawnKey;
    const PawnSlot &slot = PawnHash[SlotIndex(key)];
    uint32_t w[8];
    for (int i = 0; i < 8; i++) w[i] = slot.word[i].load(std::memory_order_relaxed);
    w[0] ^= w[2] ^ w[4] ^ w[6];
    w[1] ^= w[3] ^ w[5] ^ w[7];
    if (w[0] == uint32_t(key) && w[1] == uint32_t(key >> 32)) {
        std::memcpy(&buffer, w, sizeof w);
        return true;
    }
    EvaluatePawns(pos, buffer);
    return false;
}

int KingShelter(const Position &pos, Color side, Square kingSquare) {
    return side == White ? KingShelterOf<White>(pos, kingSquare)
                         : KingShelterOf<Black>(pos, kingSquare);
}
