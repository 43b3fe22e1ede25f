// The table generator: materials, exact values with distances to mate by retrograde analysis,
// and the TripleBase files. Shared by the tavrinn-tbgen program and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "egdb/index.h"
#include "tbgen/distance_cache.h"

namespace tbgen {

// Values from the side to move: a win in n plies is MateValue - n, a loss in n plies
// -(MateValue - n), a draw 0. Illegal marks index entries that are no position.
constexpr int MateValue = 30000;
constexpr int16_t Illegal = 0x7FFE;

inline bool IsWin(int v) { return v > 0 && v != Illegal; }
inline bool IsLoss(int v) { return v < 0; }
inline int PliesOf(int v) { return v > 0 ? MateValue - v : MateValue + v; }
// The value of a move for the mover, from the value of the position it leads to.
inline int Parent(int child) {
    int p = -child;
    return p > 0 ? p - 1 : p < 0 ? p + 1 : 0;
}

// Units besides the kings, by kind (CodePawn .. CodeQueen), for each colour; pairs are blocked
// pawn pairs that stay blocked (the Z tables).
struct Material {
    std::vector<int> white, black;
    int pairs = 0;
};

// "KQvKR", "KPvK" (K, letters, v, K, letters; at most six men), or a Z table name ("Z", "ZN",
// "Zn", ..., "ZZ", and with two units "ZQr": white's units upper case, black's lower case).
bool ParseMaterial(const std::string &text, Material &material, std::string &error);
std::string MaterialName(const Material &material);
int MenOf(const Material &material);
// Every material of that many men (3 to 6); with 4, the Z materials of one pair and at most one
// unit, and of two pairs; with 6, those of one pair and two units.
std::vector<Material> MaterialsOfMen(int men);
// Names of the one or two tables of a material: the white side to move first.
std::vector<std::string> TableNames(const Material &material);
// Materials one capture or promotion away.
std::vector<Material> Successors(const Material &material);
// Directory of a table under the output directory: "3", "4", "5", "6" or "Z".
std::string SubdirOf(const Material &material);
// The names of the material's tables in sorted order, one text: equal for the two materials
// that are one another's colour flip.
std::string MaterialKey(const Material &material);
// The index a table is made in: the TripleBase numbering, except for tables of four units,
// which the TripleBase registry reaches only when the highest unit is of the fourth slot's
// kind; those are made in the TotalBase numbering, whose registry holds every order of the units.
IndexFamily GeneratorFamily(const std::string &tableName);
uint64_t GeneratorPositions(const std::string &tableName);
// Index positions of the material's tables.
uint64_t IndexPositions(const Material &material);
// A TripleBase file keeps the first position of each block in 30 bits of its block starts:
// larger tables (every six-man table without a blocked pair) have TotalBase files only.
constexpr uint64_t TripleMaxPositions = uint64_t(1) << 30;
bool HasTripleFile(const std::string &tableName);
bool HasTripleFiles(const Material &material);
// Bytes the generation of the material needs at its peak, besides the smaller tables it reads:
// two a position and the file writers' bounded buffers.
constexpr uint64_t WriterBufferBytes = uint64_t(16) << 20;
uint64_t MemoryNeeded(const Material &material);

// Under mpirun, tables of fewer index positions are made by process 0 alone.
constexpr uint64_t DefaultSharedFrom = uint64_t(1) << 27;

struct Options {
    int threads = 1;
    std::string dir = "tables";
    bool force = false;
    bool verify = false;
    bool terminal = false;  // progress updates in place
    bool progressLines = false; // progress as a line every 30 seconds
};

// One table: its shape and its values (distances) for every index, held whole (the table being
// made or verified, small tables) or read through its distance file in the block cache.
struct Table {
    std::string name;
    TableShape shape;
    std::vector<int16_t> value;
    std::unique_ptr<DistanceFile> file; // when not held whole
};

// Tables whose values take at most this many bytes, and at most an eighth of the block cache,
// are held whole when loaded; larger ones are read through the cache.
constexpr uint64_t WholeTableBytes = uint64_t(32) << 20;
bool HeldWhole(uint64_t positions);
inline bool HeldWholeWhenLoaded(const Table &t) {
    return HeldWhole(t.shape.positions);
}

// Entries of the table's values, whole or through its file; 0 when it has none.
inline uint64_t EntriesOf(const Table &t) {
    return !t.value.empty() ? t.value.size() : t.file ? t.file->entries : 0;
}
// The value at an index below EntriesOf(t). False when the distance file cannot be read (the
// cache reports it once; CacheReadError gives the message).
inline bool ValueAt(const Table &t, uint64_t index, int16_t &value) {
    if (index < t.value.size()) {
        value = t.value[index];
        return true;
    }
    return t.file && ReadDistance(*t.file, index, value);
}
// Drops the whole values and opens the table's distance file through the shared cache.
bool ReadThroughCache(Table &t, const std::string &path, std::string &error);

// The tables known to this run, with the registry that finds a position's table.
struct TableSet {
    DbRegistry *registry;
    std::vector<Table *> tables;
    std::vector<TableShape> shapes;
    TableSet();
    ~TableSet();
    Table *Find(const std::string &name) const;
    Table *Add(const std::string &name);  // registers an empty table
};

// A board in a table's frame: kings, units, the Z pairs (white pawn squares) held fixed.
struct Board {
    uint8_t sq[64];  // table codes of the units; king codes 3 (white) and 11 (black)
    Bitboard occ, side[2];
    Square king[2];
    Bitboard pairs;
};

// Value of a position for its side to move from the tables of the set (candidates for Z tried
// as the readers try them). False when no table covers it.
bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value);

// The board of a table index, false for illegal entries (overlap, the side not to move in check).
bool DecodeIndex(const Table &t, uint64_t index, Board &b);
// Index of a board in a table through the readers' SignatureToTable (false when the board maps
// to another table or to none), with the two images of a pawnless position whose kings stand
// on the long diagonal mapped to the lower index.
bool RepresentativeIndex(const TableSet &set, int table, const Board &b, bool whiteToMove,
                         Bitboard pairSet, uint64_t &index);

// The indices in a table of the boards one move away from a board (moves made or taken back, no
// captures). The move of a unit other than a king keeps the frame (board symmetry, king pair,
// the diagonal's second image), so only the moving unit's square number changes; a king's move
// that keeps the board symmetry (and gives no second image) changes only the king pair. Each
// gives what RepresentativeIndex gives for the board after the move.
struct MoveIndexer {
    const TableShape *shape;
    int images;          // 1, or 2 with both kings on the frame's diagonal
    int count;           // units in the table's slots
    bool whiteToMove;
    Square king[2];      // white, black
    uint64_t units;      // the units' part of the first image's index
    int transform[2];    // board square to frame square, by image
    uint32_t number[2][MaxUnits];
    // The index without the part of the slot's run of identical units, by image and slot; the
    // run's first slot, length and weight in the mixed radix.
    uint64_t rest[2][MaxUnits];
    uint8_t runStart[MaxUnits], runLength[MaxUnits];
    uint64_t stride[MaxUnits];
    uint8_t code[MaxUnits];
    Bitboard movable;    // squares of the units that can move this way (not the Z pawns)
    uint8_t slot[64];    // the slot of the unit on a movable square
    // The part of slot s's run in the index of image j with the number x in slot s.
    uint64_t RunPart(int j, int s, uint32_t x) const {
        if (runLength[s] == 1) return x * stride[s];
        uint32_t u[MaxUnits] = {0, 0, 0, 0};
        for (int i = runStart[s]; i < runStart[s] + runLength[s]; ++i)
            u[i] = i == s ? x : number[j][i];
        return CombinedPieceIndex(*shape, count, u);
    }
};
// False when the board's moves must go through RepresentativeIndex one by one.
bool SetUpMoveIndexer(const TableSet &set, int table, const Board &b, bool whiteToMove,
                      Bitboard pairSet, MoveIndexer &m);
// The index after the king on from moves to to.
inline bool KingMovedIndex(const MoveIndexer &m, Square from, Square to, uint64_t &index) {
    const bool white = from == m.king[0];
    const Square w = white ? to : m.king[0], b = white ? m.king[1] : to;
    const Square other = m.whiteToMove ? b : w, mover = m.whiteToMove ? w : b;
    const int t = FrameTransform(m.shape->pawns, m.whiteToMove, other, mover);
    if (t != m.transform[0]) return false;
    const Square o = TransformedSquare[t][other], k = TransformedSquare[t][mover];
    if (!m.shape->pawns && FileOf(o) == RankOf(o) && FileOf(k) == RankOf(k)) return false;
    const int pair = m.shape->pawns ? PawnKings[o][k] : PawnlessKings[o][k];
    if (pair < 0) return false;
    index = uint64_t(pair) * m.shape->perKingPair + m.units;
    return true;
}
// The index after the unit on from moves to to; false when RepresentativeIndex must decide.
inline bool MovedIndex(const MoveIndexer &m, Square from, Square to, uint64_t &index) {
    if (from == m.king[0] || from == m.king[1]) return KingMovedIndex(m, from, to, index);
    if (!(m.movable & Bit(from))) return false;
    const int s = m.slot[from], family = int(m.shape->family);
    uint64_t best = 0;
    for (int j = 0; j < m.images; ++j) {
        const uint32_t x = SquareNumber[family][m.code[s]][TransformedSquare[m.transform[j]][to]];
        if (x == NoSquareNumber) return false;
        const uint64_t i = m.rest[j][s] + m.RunPart(j, s, x);
        if (j == 0 || i < best) best = i;
    }
    index = best;
    return true;
}

// Generates (or loads from DIR) every table the materials need, then the materials' own.
// Returns the process exit code; messages on stdout/stderr.
int Run(const std::vector<Material> &materials, const Options &options, TableSet &set);

// Reads the distance file of a table written by a run ("DIR/dtm/NAME.dtm"): whole when asked or
// when HeldWholeWhenLoaded, else through the block cache.
bool LoadDistances(const std::string &dir, const std::string &name, TableSet &set,
                   bool whole = false);

}  // namespace tbgen
