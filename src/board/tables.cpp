/*
 * Fills the square-indexed tables for attacks, lines and pawn structure, and the hash keys.
 * Rotation maps give every file and diagonal consecutive bits, so that a shift and a six-bit mask
 * turn a line's occupancy into a table index. InitAttackTables runs the builders in order of need:
 * the slider tables use the maps, and the square masks use both. Code that probes these tables
 * must run after it.
 */
#include "board/tables.h"

#include <algorithm>
#include <cstdlib>

uint8_t FilesMap[64], AntiDiagonalMap[64], DiagonalMap[64];
int32_t FilesInverse[64], AntiDiagonalInverse[64], DiagonalInverse[64];
int32_t RankShift[64], FileShift[64], AntiDiagonalShift[64], DiagonalShift[64];
Bitboard RankAttacks[64 * 64], FileAttacks[64 * 64];
Bitboard AntiDiagonalAttacks[64 * 64], DiagonalAttacks[64 * 64];
Bitboard SquareBit[64], SquareClear[64];
Bitboard FilesBit[64], FilesClear[64];
Bitboard AntiDiagonalBit[64], AntiDiagonalClear[64];
Bitboard DiagonalBit[64], DiagonalClear[64];
Bitboard KnightAttacks[64], KingAttacks[64];
Bitboard WhitePawnAttacks[64], BlackPawnAttacks[64];
Bitboard RookRays[64], BishopRays[64], QueenRays[64], BishopRaysClear[64];
// [a * 64 + b]: the squares strictly between a and b, plus b itself. With a king first and a
// checker second, these are the squares that block or capture; pairs not on a common line hold
// just b.
Bitboard InterposeMask[64 * 64];
Bitboard KingEvasionMask[64 * 64];
uint8_t LineType[64 * 64];
Bitboard FileExcluding[64];
Bitboard OneLeft[64], OneRight[64], TwoLeft[64], TwoRight[64];
Bitboard SideNeighbours[64];
Bitboard UpRight[64], UpLeft[64], DownRight[64];
Bitboard WhiteFrontSpan[64], BlackFrontSpan[64];
// Squares ahead on the own and both adjacent files. For White on e4 these are d5-d8, e5-e8 and
// f5-f8.
Bitboard WhitePassedSpan[64], BlackPassedSpan[64];
Bitboard AdjacentWithinTwoRanks[64];
// Squares on the adjacent files at the same rank or lower, counted from White's side.
Bitboard AdjacentUpToRank[64];
Bitboard AdjacentNextTwoAhead[64];
Bitboard AdjacentFiles[8], FileMask[8], RankMask[8];
Bitboard RanksAbove[8], RanksBelow[8], RanksAboveClear[8], RanksBelowClear[8];
Bitboard FilesLeft[8];
uint64_t PieceKey[16][64];
uint64_t CastleKey[16];
uint64_t EpKey[8];
uint64_t SideKey;
uint64_t NoiseSeeds[8];

namespace {

bool OnBoard(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// Off-board coordinates give an empty set, so callers can step past an edge without wrapping to
// the other side of the board.
Bitboard SquareAt(int file, int rank) { return OnBoard(file, rank) ? Bit(rank * 8 + file) : 0; }

// Squares of the line of a kind through s, in the line's own order; returns the count.
int LineSquares(Square s, int kind, Square out[8]) {
    int f = FileOf(s), r = RankOf(s), n = 0;
    switch (kind) {
    case LineRank:
        for (int x = 0; x < 8; x++) out[n++] = r * 8 + x;
        break;
    case LineFile:  // rank 8 first, matching the byte order of the file board
        for (int y = 7; y >= 0; y--) out[n++] = y * 8 + f;
        break;
    case LineAntiDiagonal:  // file + rank constant, increasing file
        for (int x = 0; x < 8; x++)
            if (OnBoard(x, f + r - x)) out[n++] = (f + r - x) * 8 + x;
        break;
    default:  // file - rank constant, increasing rank
        for (int y = 0; y < 8; y++)
            if (OnBoard(f - r + y, y)) out[n++] = y * 8 + (f - r + y);
        break;
    }
    return n;
}

void BuildRotationMaps() {
    // Each file takes one byte with rank 8 in its lowest bit: a8 maps to 0, a1 to 7 and e4 to 4 *
    // 8 + 7 - 3 = 36.
    for (Square s = 0; s < 64; s++) FilesMap[s] = uint8_t(FileOf(s) * 8 + 7 - RankOf(s));
    // Diagonals are numbered one after another without gaps: a1 gets 0, a2 and b1 get 1 and 2.
    // Within a diagonal the order must match LineSquares, or the table rows would describe other
    // squares.
    int index = 0;
    for (int sum = 0; sum <= 14; sum++)
        for (int f = 0; f < 8; f++)
            if (OnBoard(f, sum - f)) AntiDiagonalMap[(sum - f) * 8 + f] = uint8_t(index++);
    index = 0;
    // Starts in the h1 corner: h1 gets 0, g1 gets 1 and h2 gets 2, with rising rank inside each
    // diagonal as in LineSquares.
    for (int diff = 7; diff >= -7; diff--)
        for (int r = 0; r < 8; r++)
            if (OnBoard(r + diff, r)) DiagonalMap[r * 8 + r + diff] = uint8_t(index++);
    for (Square s = 0; s < 64; s++) {
        FilesInverse[FilesMap[s]] = s;
        AntiDiagonalInverse[AntiDiagonalMap[s]] = s;
        DiagonalInverse[DiagonalMap[s]] = s;
    }
}

void BuildSliderTables() {
    // The three arrays are indexed by line kind, in the order of LineKind. Ranks need no map
    // because their squares are already adjacent bits in the plain occupancy.
    const uint8_t *maps[4] = {AntiDiagonalMap, DiagonalMap, nullptr, FilesMap};
    Bitboard *tables[4] = {AntiDiagonalAttacks, DiagonalAttacks, RankAttacks, FileAttacks};
    int32_t *shifts[4] = {AntiDiagonalShift, DiagonalShift, RankShift, FileShift};
    for (Square s = 0; s < 64; s++) {
        for (int kind = 0; kind < 4; kind++) {
            Square line[8];
            int length = LineSquares(s, kind, line);
            // Bit of the line's first square; the shift is one more, which skips that end square.
            // The anti-diagonal through c2 is a4, b3, c2, d1 with bits 6 to 9, so shift 7 brings
            // b3 and c2 to bits 0 and 1.
            int first = maps[kind] ? maps[kind][line[0]] : line[0];
            // A one-square line has no inner squares; its table row ignores the index, and
            // the shift must stay below 64.
            shifts[kind][s] = std::min(first + 1, 63);
            int at = 0;
            while (line[at] != s) at++;
            // Short lines fill all 64 rows too. The lookup masks six bits regardless of length, so
            // the upper ones may belong to the line's end or to a neighbouring line, and
            // occupiedAt ignores them.
            for (int occ = 0; occ < 64; occ++) {
                // Inner square j of the line (1 .. length - 2) is occupied when bit j - 1 is set.
                auto occupiedAt = [&](int j) {
                    return j >= 1 && j <= length - 2 && ((occ >> (j - 1)) & 1);
                };
                Bitboard attacks = 0;
                // The walk includes the first occupied square, whatever its colour, and then
                // stops. End squares need no occupancy bit, since the walk ends there anyway.
                for (int j = at + 1; j < length; j++) {
                    attacks |= Bit(line[j]);
                    if (occupiedAt(j)) break;
                }
                for (int j = at - 1; j >= 0; j--) {
                    attacks |= Bit(line[j]);
                    if (occupiedAt(j)) break;
                }
                tables[kind][s * 64 + occ] = attacks;
            }
        }
    }
}

uint8_t LineBetween(Square a, Square b) {
    // Must be tested first, because equal squares would match every comparison below.
    if (a == b) return LineNone;
    int fa = FileOf(a), ra = RankOf(a), fb = FileOf(b), rb = RankOf(b);
    if (fa + ra == fb + rb) return LineAntiDiagonal;
    if (fa - ra == fb - rb) return LineDiagonal;
    if (ra == rb) return LineRank;
    if (fa == fb) return LineFile;
    return LineNone;
}

void BuildSquareMasks() {
    static const int knightSteps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2},
                                          {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (Square s = 0; s < 64; s++) {
        int f = FileOf(s), r = RankOf(s);
        SquareBit[s] = Bit(s);
        SquareClear[s] = ~Bit(s);
        FilesBit[s] = Bit(FilesMap[s]);
        FilesClear[s] = ~FilesBit[s];
        AntiDiagonalBit[s] = Bit(AntiDiagonalMap[s]);
        AntiDiagonalClear[s] = ~AntiDiagonalBit[s];
        DiagonalBit[s] = Bit(DiagonalMap[s]);
        DiagonalClear[s] = ~DiagonalBit[s];
        KnightAttacks[s] = KingAttacks[s] = 0;
        for (auto &step : knightSteps) KnightAttacks[s] |= SquareAt(f + step[0], r + step[1]);
        for (int df = -1; df <= 1; df++)
            for (int dr = -1; dr <= 1; dr++)
                if (df || dr) KingAttacks[s] |= SquareAt(f + df, r + dr);
        WhitePawnAttacks[s] = SquareAt(f - 1, r + 1) | SquareAt(f + 1, r + 1);
        BlackPawnAttacks[s] = SquareAt(f - 1, r - 1) | SquareAt(f + 1, r - 1);
        // Row 0 means no occupied inner squares, so it yields the full rays of an empty board. The
        // slider tables must therefore be built already.
        RookRays[s] = RankAttacks[s * 64] | FileAttacks[s * 64];
        BishopRays[s] = AntiDiagonalAttacks[s * 64] | DiagonalAttacks[s * 64];
        QueenRays[s] = RookRays[s] | BishopRays[s];
        BishopRaysClear[s] = ~BishopRays[s];

        // These two masks gather one square per pass and rely on the zero start of global arrays.
        FileMask[f] |= Bit(s);
        RankMask[r] |= Bit(s);
        OneLeft[s] = SquareAt(f - 1, r);
        OneRight[s] = SquareAt(f + 1, r);
        TwoLeft[s] = SquareAt(f - 2, r);
        TwoRight[s] = SquareAt(f + 2, r);
        SideNeighbours[s] = OneLeft[s] | OneRight[s];
        UpRight[s] = SquareAt(f + 1, r + 1);
        UpLeft[s] = SquareAt(f - 1, r + 1);
        DownRight[s] = SquareAt(f + 1, r - 1);
        WhiteFrontSpan[s] = BlackFrontSpan[s] = 0;
        WhitePassedSpan[s] = BlackPassedSpan[s] = 0;
        AdjacentWithinTwoRanks[s] = AdjacentUpToRank[s] = AdjacentNextTwoAhead[s] = 0;
        for (int y = 0; y < 8; y++) {
            for (int df = -1; df <= 1; df++) {
                Bitboard b = SquareAt(f + df, y);
                if (y > r) WhitePassedSpan[s] |= b;
                if (y < r) BlackPassedSpan[s] |= b;
                // The own file goes into the front spans only; the masks below this branch cover
                // just the adjacent files.
                if (df == 0) {
                    if (y > r) WhiteFrontSpan[s] |= b;
                    if (y < r) BlackFrontSpan[s] |= b;
                    continue;
                }
                if (std::abs(y - r) <= 2) AdjacentWithinTwoRanks[s] |= b;
                if (y <= r) AdjacentUpToRank[s] |= b;
                if (y == r + 1 || y == r + 2) AdjacentNextTwoAhead[s] |= b;
            }
        }
    }
    // Needs a loop of its own, since FileMask is complete only after all squares have been
    // visited.
    for (Square s = 0; s < 64; s++) FileExcluding[s] = FileMask[FileOf(s)] & ~Bit(s);
    for (int i = 0; i < 8; i++) {
        AdjacentFiles[i] = (i > 0 ? FileMask[i - 1] : 0) | (i < 7 ? FileMask[i + 1] : 0);
        RanksAbove[i] = RanksBelow[i] = FilesLeft[i] = 0;
        for (int j = 0; j < 8; j++) {
            if (j > i) RanksAbove[i] |= RankMask[j];
            if (j < i) RanksBelow[i] |= RankMask[j];
            if (j < i) FilesLeft[i] |= FileMask[j];
        }
        RanksAboveClear[i] = ~RanksAbove[i];
        RanksBelowClear[i] = ~RanksBelow[i];
    }

    for (Square k = 0; k < 64; k++) {
        for (Square x = 0; x < 64; x++) {
            uint8_t kind = LineBetween(k, x);
            LineType[k * 64 + x] = kind;
            Bitboard between = 0, evasions = KingAttacks[k];
            if (kind != LineNone) {
                // The signs give a step of one square from k towards x. From e1 (4) to h4 (31) the
                // step is 1 + 8 = 9, so the walk visits 13 and 22 and stops at 31. It reaches x
                // only for squares on a common line, hence the test above.
                int df = (FileOf(x) > FileOf(k)) - (FileOf(x) < FileOf(k));
                int dr = (RankOf(x) > RankOf(k)) - (RankOf(x) < RankOf(k));
                for (Square s = k + df + 8 * dr; s != x; s += df + 8 * dr) between |= Bit(s);
                // The king may not stay on the checking line, except by taking the checker.
                evasions &= ~SquareAt(FileOf(k) + df, RankOf(k) + dr);
                // The square behind the king is removed too, because a slider's line runs on
                // through it once the king steps back.
                evasions &= ~SquareAt(FileOf(k) - df, RankOf(k) - dr);
                evasions |= KingAttacks[k] & Bit(x);
            }
            InterposeMask[k * 64 + x] = between | Bit(x);
            KingEvasionMask[k * 64 + x] = evasions;
        }
    }
}

uint64_t keySeed = 1;

// The state wraps modulo 2^64, and bits 32-47 are handed out as one 16-bit piece.
uint64_t NextKeyBits() {
    keySeed = keySeed * 0x79A51220A173D66DULL + 1234567891ULL;
    return (keySeed >> 32) & 0xFFFF;
}

uint64_t NextKey() {
    uint64_t key = NextKeyBits() << 48;
    key |= NextKeyBits() << 32;
    key |= NextKeyBits() << 16;
    return key | NextKeyBits();
}

void BuildKeys() {
    // Restarting from the same seed makes the keys identical on every run. They depend on the
    // order of the draws, so an added or moved draw changes every key after it.
    keySeed = 1;
    SideKey = NextKey();
    CastleKey[0] = 0;
    for (int bit = 1; bit <= 8; bit <<= 1) CastleKey[bit] = NextKey();
    for (int rights = 1; rights < 16; rights++) {
        // Single rights already have their keys from the loop above, and clearing them here would
        // spoil the combinations.
        if (PopCount(rights) < 2) continue;
        // A combination is the XOR of its single rights, for example CastleKey[5] = CastleKey[1] ^
        // CastleKey[4].
        CastleKey[rights] = 0;
        for (int bit = 1; bit <= 8; bit <<= 1)
            if (rights & bit) CastleKey[rights] ^= CastleKey[bit];
    }
    for (int code = 0; code < 16; code++)
        for (Square s = 0; s < 64; s++) PieceKey[code][s] = NextKey();
    for (int file = 0; file < 8; file++) EpKey[file] = NextKey();
    // One further draw starts a separate sequence with its own constants, which supplies the eight
    // noise seeds.
    uint64_t state = NextKey();
    for (int i = 0; i < 8; i++) {
        state = state * 0xB18EC564FF729005ULL + 0x86EE25701B5E244FULL;
        NoiseSeeds[i] = state;
    }
}

}  // namespace

void InitAttackTables() {
    BuildRotationMaps();
    BuildSliderTables();
    BuildSquareMasks();
    BuildKeys();
}
