// The table generator keeps a board and move generator of its own beside the engine's. On sampled
// positions of tables of three to six men (pawns, promotions, en passant states, blocked pairs),
// the moves it plays and the moves it takes back must be the engine's legal moves, move for move
// and board for board, with White and with Black to move.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "board/position.h"
#include "shell/report.h"
#include "support/fen_text.h"
#include "support/legal_moves.h"
#include "support/test_position.h"
#include "tbgen/board.h"
#include "tbgen/tbgen.h"

namespace {

// A board as piece letters ("PNBRQK", black in lower case), 0 for an empty square; a1 = 0.
using Placement = std::array<char, 64>;

// Moves by their text ("e7e8q"), each with what it is and the board it leads to.
using Moves = std::map<std::string, std::string>;
// Moves taken back, by the move made, each with the board before it.
using Retractions = std::map<std::string, Placement>;

std::string Text(const Placement &p) {
    return PlacementText(p.data());
}

std::string SquareText(Square s) {
    return {char('a' + FileOf(s)), char('1' + RankOf(s))};
}

// Adds a move to a list; a move listed twice shows as a difference of its own.
template <typename List, typename Result>
void Add(List &moves, const std::string &move, const Result &result) {
    if (!moves.emplace(move, result).second) moves.emplace(move + " (twice)", result);
}

// ---- The generator's side: every call into tools/tbgen is in this namespace (tables of a
// ---- material, the board of an index, its en passant states, its moves and retractions), so
// ---- that a change of the generator's names is met here alone. Its boards are in the table's
// ---- frame: the side to move is White and moves up the board.
namespace gen {

struct Tables {
    tbgen::TableSet set;
    std::vector<std::string> names;
};

bool Load(const char *material, Tables &tables) {
    tbgen::Material m;
    std::string error;
    if (!tbgen::ParseMaterial(material, m, error)) return false;
    tables.names = tbgen::TableNames(m);
    for (const std::string &name : tables.names)
        tables.set.Add(name);
    return true;
}

uint64_t Positions(const Tables &tables, int k) {
    return tables.set.tables[size_t(k)]->shape.positions;
}

// The board of a table index; false for a slot that is no legal position.
bool BoardOfIndex(const Tables &tables, int k, uint64_t index, tbgen::Board &b) {
    return tbgen::DecodeIndex(*tables.set.tables[size_t(k)], index, b);
}

// The placement of a board; false when its bitboards disagree with its squares.
bool PlacementOf(const tbgen::Board &b, Placement &p) {
    Bitboard occ = 0, side[2] = {0, 0};
    Square king[2] = {tbgen::NoSquare, tbgen::NoSquare};
    for (Square s = 0; s < 64; ++s) {
        const uint8_t code = b.sq[s];
        p[size_t(s)] = 0;
        if (!code) continue;
        const int colour = tbgen::ColourOf(code);
        const char letter = "?PNKB?RQ"[code & 7];
        p[size_t(s)] = colour ? char(letter - 'A' + 'a') : letter;
        occ |= Bit(s);
        side[colour] |= Bit(s);
        if (code == tbgen::WhiteKingCode) king[0] = s;
        if (code == tbgen::BlackKingCode) king[1] = s;
    }
    return occ == b.occ && side[0] == b.side[0] && side[1] == b.side[1] && king[0] == b.king[0] &&
           king[1] == b.king[1];
}

tbgen::Board BoardOf(const Placement &p, Bitboard pairs) {
    tbgen::Board b;
    tbgen::ClearBoard(b);
    for (Square s = 0; s < 64; ++s) {
        const char c = p[size_t(s)];
        if (!c) continue;
        const char upper = c >= 'a' ? char(c - 'a' + 'A') : c;
        const uint8_t kind = uint8_t(std::strchr("?PNKB?RQ", upper) - "?PNKB?RQ");
        tbgen::PutUnit(b, s, uint8_t(kind | (c >= 'a' ? CodeOpponent : 0)));
    }
    b.pairs = pairs;
    return b;
}

// Whether the table's boards can have en passant states: it holds pawns of both sides.
bool HasEnPassantStates(const Tables &tables, int k) {
    const uint8_t *code = tables.set.tables[size_t(k)]->shape.code;
    bool white = false, black = false;
    for (int i = 0; i < MaxUnits; ++i) {
        white |= code[i] == CodePawn || code[i] == CodePair;
        black |= code[i] == (CodePawn | CodeOpponent);
    }
    return white && black;
}

Bitboard PairsOf(const tbgen::Board &b) {
    return b.pairs;
}

// The black pawns that White may take en passant when they have just come two squares: the
// en passant states the generator gives the board.
Bitboard EnPassantPawns(const tbgen::Board &b) {
    Bitboard pawns = 0;
    for (Bitboard u = b.side[1] & 0x000000FF00000000ULL & ~(b.pairs << 8); u;) {
        const Square s = PopLsb(u);
        if (tbgen::EnPassantPossible(b, s)) pawns |= Bit(s);
    }
    return pawns;
}

// What a move is, as the generator marks it.
std::string KindOf(const tbgen::GenMove &m) {
    if (m.enPassant) return m.capture && !m.doublePush ? "en passant" : "bad en passant";
    if (m.doublePush) return m.capture ? "bad double push" : "double push";
    return m.capture ? "capture" : "quiet";
}

// White's legal moves with the en passant square (or NoSquare): those of the generator's list
// that do not leave its king in check.
Moves WhiteMoves(const tbgen::Board &b, Square ep) {
    tbgen::GenMove list[256];
    const int n = tbgen::WhiteMoves(b, ep, list);
    Moves moves;
    for (int i = 0; i < n; ++i) {
        const tbgen::GenMove &m = list[i];
        tbgen::Board after;
        tbgen::PlayWhite(b, m, after);
        if (tbgen::InCheck(after, 0)) continue;
        std::string text = SquareText(m.from) + SquareText(m.to);
        if (m.promotion) text += "?pn?b?rq"[m.promotion & 7];
        Placement p;
        const bool consistent = PlacementOf(after, p);
        Add(moves, text, KindOf(m) + (consistent ? " " : " inconsistent ") + Text(p));
    }
    return moves;
}

// The quiet moves Black may have made to reach the board, by the move made, each with the board
// before it: those of the generator's list that do not leave White in check before the move.
Retractions BlackRetractions(const tbgen::Board &b) {
    tbgen::GenMove list[256];
    const int n = tbgen::BlackUnmoves(b, list);
    Retractions moves;
    for (int i = 0; i < n; ++i) {
        const tbgen::GenMove &m = list[i];
        tbgen::Board before;
        tbgen::UndoBlack(b, m, before);
        if (tbgen::InCheck(before, 0)) continue;
        // m.from is where the unit stands, m.to where it came from.
        Placement p;
        const bool consistent = PlacementOf(before, p);
        Add(moves, SquareText(m.to) + SquareText(m.from) + (consistent ? "" : " (inconsistent)"),
            p);
    }
    return moves;
}

} // namespace gen
// ---- End of the generator's side.

// The engine's position of a placement, without castling rights (the tables have none); false
// when its set-up refuses it.
bool EnginePosition(Position &pos, const Placement &p, bool whiteToMove, Square ep) {
    std::memset(pos.board, 0, sizeof pos.board);
    for (Square s = 0; s < 64; ++s) {
        const char c = p[size_t(s)];
        if (!c) continue;
        int code = int(std::strchr(PieceLetters, c) - PieceLetters);
        if ((code & 7) == LightBishop && IsDark(s)) code += DarkBishop - LightBishop;
        pos.board[s] = uint8_t(code);
    }
    pos.state = pos.stateStack + 1;
    std::memset(pos.state, 0, sizeof *pos.state);
    pos.state->epSquare = uint8_t(ep >= 0 ? ep : 0);
    pos.whiteToMove = whiteToMove;
    pos.height = 0;
    return SetupPosition(pos).ok;
}

std::string Fen(const Placement &p, bool whiteToMove, Square ep) {
    return Text(p) + (whiteToMove ? " w - " : " b - ") + (ep >= 0 ? SquareText(ep) : "-") + " 0 1";
}

Placement PlacementOf(const Position &pos) {
    Placement p;
    for (Square s = 0; s < 64; ++s)
        p[size_t(s)] = pos.board[s] ? PieceLetters[pos.board[s]] : 0;
    return p;
}

// The same position with the colours exchanged and the board turned over.
Placement Flipped(const Placement &p) {
    Placement f;
    for (Square s = 0; s < 64; ++s) {
        const char c = p[size_t(s)];
        f[size_t(s ^ 56)] = !c ? 0 : c >= 'a' ? char(c - 'a' + 'A') : char(c - 'A' + 'a');
    }
    return f;
}

std::string FlippedMove(std::string move) {
    move[1] = char('1' + '8' - move[1]);
    move[3] = char('1' + '8' - move[3]);
    return move;
}

// What a legal move of the engine's position is ("quiet", "capture", ...), and the board it
// leads to, turned over into the other colour's frame when flip is set.
std::string EngineResult(Position &pos, Move m, bool flip = false) {
    const Square from = FromSq(m), to = ToSq(m);
    const bool pawn = (pos.board[from] & 7) == Pawn;
    const char *kind = FlagOf(m) == FlagEnPassant                     ? "en passant"
                       : pos.board[to]                                ? "capture"
                       : pawn && (to - from == 16 || from - to == 16) ? "double push"
                                                                      : "quiet";
    MakeMove(pos, m);
    const Placement after = PlacementOf(pos);
    UnmakeMove(pos, m);
    return std::string(kind) + " " + Text(flip ? Flipped(after) : after);
}

// The engine's legal moves of its position with their results, in the other colour's frame when
// flip is set.
Moves EngineMoves(Position &pos, bool flip) {
    Moves moves;
    for (Move m : LegalMoves(pos)) {
        char text[8];
        MoveText(m, text);
        Add(moves, flip ? FlippedMove(text) : text, EngineResult(pos, m, flip));
    }
    return moves;
}

// The result of the legal move of that text in the engine's position; empty when it has none.
std::string EngineMove(Position &pos, const std::string &move) {
    Move list[MaxMoves];
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++) {
        const Move legal = *m & MoveMask;
        char text[8];
        if (MoveText(legal, text) != move) continue;
        if (!MakeLegalMove(pos, legal)) return "";
        UnmakeMove(pos, legal);
        return EngineResult(pos, legal);
    }
    return "";
}

// The differences of two move lists, one line each; empty when they agree.
std::string Differences(const Moves &generator, const Moves &engine) {
    std::string text;
    for (const auto &[move, result] : generator) {
        const auto e = engine.find(move);
        if (e == engine.end())
            text += "  generator only: " + move + " " + result + "\n";
        else if (e->second != result)
            text += "  " + move + ": generator " + result + ", engine " + e->second + "\n";
    }
    for (const auto &[move, result] : engine)
        if (!generator.count(move)) text += "  engine only: " + move + " " + result + "\n";
    return text;
}

// Materials whose tables hold every kind of move: pawns of both sides (en passant), promotions
// with and without captures, pawnless tables with sliders, and blocked pairs.
const char *const Materials[] = {"KPvK",   "KQvKR",   "KPvKP",   "KRPvKR",  "KBPvKB", "KNNvKP",
                                 "KPPvKP", "KRRvKRR", "KRPvKRP", "KPPvKPP", "ZQr",    "ZPp"};

struct Sample {
    std::string table; // the material and the table's name
    uint64_t index;
    tbgen::Board board;
};

// The first legal positions of a fixed random sample of each table of the material, then
// further ones with an en passant state (rare in a plain sample) until epBoards of those are in.
std::vector<Sample> SampledBoards(const char *material, int boards, int epBoards) {
    std::vector<Sample> samples;
    gen::Tables tables;
    EXPECT_TRUE(gen::Load(material, tables)) << material;
    for (int k = 0; k < int(tables.names.size()); ++k) {
        const std::string name = std::string(material) + " (table " + tables.names[size_t(k)] + ")";
        std::mt19937_64 random(uint64_t(k) * 1000003 + std::strlen(material));
        const uint64_t positions = gen::Positions(tables, k);
        const int wanted = gen::HasEnPassantStates(tables, k) ? epBoards : 0;
        int legal = 0, withEp = 0;
        for (int tries = 0; tries < 1000 * boards && (legal < boards || withEp < wanted); ++tries) {
            Sample s{name, random() % positions, {}};
            if (!gen::BoardOfIndex(tables, k, s.index, s.board)) continue;
            const bool ep = wanted && gen::EnPassantPawns(s.board);
            if (legal >= boards && !ep) continue;
            ++legal;
            withEp += ep;
            samples.push_back(s);
        }
        EXPECT_GE(legal, boards) << name;
        EXPECT_GE(withEp, wanted) << name;
    }
    return samples;
}

TEST(TableGeneratorMoves, AreTheEnginesLegalMovesWithEitherColourToMove) {
    TestPosition t;
    Position &pos = t.pos;
    int64_t boards = 0, moves = 0, captures = 0, promotions = 0, underPromotions = 0, epStates = 0,
            epCaptures = 0, pairs = 0;
    for (const char *material : Materials) {
        int failures = 0;
        for (const auto &[table, index, b] : SampledBoards(material, 1000, 100)) {
            if (failures >= 5) break;
            Placement p;
            ASSERT_TRUE(gen::PlacementOf(b, p)) << table << " " << index;
            ++boards;
            const Bitboard pairPawns = gen::PairsOf(b) << 8;
            pairs += pairPawns != 0;
            // The en passant states the generator gives the board are those in which the engine
            // has an en passant capture after the double push of the black pawn.
            const Bitboard epPawns = gen::EnPassantPawns(b);
            for (Square s = 32; s < 40; ++s) {
                if (p[size_t(s)] != 'p' || (pairPawns & Bit(s))) continue;
                bool engine = false;
                if (!p[size_t(s + 8)] && !p[size_t(s + 16)] && EnginePosition(pos, p, true, s + 8))
                    for (Move m : LegalMoves(pos))
                        engine |= FlagOf(m) == FlagEnPassant;
                const bool generator = (epPawns & Bit(s)) != 0;
                EXPECT_EQ(generator, engine)
                    << table << " " << index << ": " << Fen(p, true, s + 8);
                failures += generator != engine;
            }
            // The moves of the board and of each of its en passant states; the engine plays them
            // as White and, on the board turned over, as Black.
            std::vector<Square> eps = {tbgen::NoSquare};
            for (Bitboard u = epPawns; u;)
                eps.push_back(PopLsb(u) + 8);
            for (Square ep : eps) {
                const Moves generator = gen::WhiteMoves(b, ep);
                for (bool flip : {false, true}) {
                    const Placement q = flip ? Flipped(p) : p;
                    const Square e = ep >= 0 && flip ? ep ^ 56 : ep;
                    const std::string fen = Fen(q, !flip, e);
                    ASSERT_TRUE(EnginePosition(pos, q, !flip, e))
                        << table << " " << index << ": " << fen;
                    const std::string d = Differences(generator, EngineMoves(pos, flip));
                    EXPECT_TRUE(d.empty())
                        << table << " " << index << ": " << fen
                        << (flip ? " (Black to move; its moves turned over)" : "") << "\n"
                        << d;
                    failures += !d.empty();
                }
                epStates += ep >= 0;
                for (const auto &[move, result] : generator) {
                    ++moves;
                    captures += result.rfind("capture", 0) == 0;
                    epCaptures += result.rfind("en passant", 0) == 0;
                    promotions += move.size() == 5;
                    underPromotions += move.size() == 5 && move[4] != 'q';
                }
            }
        }
    }
    // The sample reaches every kind of move.
    EXPECT_GT(moves, 10 * boards);
    EXPECT_GT(captures, 1000);
    EXPECT_GT(promotions, 1000);
    EXPECT_GT(underPromotions, promotions / 2);
    EXPECT_GT(epStates, 300);
    EXPECT_GT(epCaptures, 300);
    EXPECT_GT(pairs, 1000);
}

// Each check of a retraction sets up a position: fewer boards than for the moves.
TEST(TableGeneratorMoves, RetractionsAreTheEnginesQuietMovesTakenBack) {
    TestPosition t;
    Position &pos = t.pos;
    int64_t retractions = 0, doublePushes = 0, quietMoves = 0;
    for (const char *material : Materials) {
        int failures = 0;
        for (const auto &[table, index, b] : SampledBoards(material, 500, 0)) {
            if (failures >= 5) break;
            Placement p;
            ASSERT_TRUE(gen::PlacementOf(b, p)) << table << " " << index;
            // Every move the generator takes back is a legal quiet move of the board before it,
            // and leads to this board.
            for (const auto &[move, before] : gen::BlackRetractions(b)) {
                ++retractions;
                const bool set = EnginePosition(pos, before, false, tbgen::NoSquare);
                const std::string engine = set ? EngineMove(pos, move) : "";
                const bool ok = engine == "quiet " + Text(p) || engine == "double push " + Text(p);
                EXPECT_TRUE(ok) << table << " " << index << ": "
                                << Fen(before, false, tbgen::NoSquare) << " has no " << move
                                << " to " << Text(p)
                                << (set ? ", engine: " + engine : " (refused by the engine)");
                failures += !ok;
                doublePushes += ok && engine[0] == 'd';
            }
            // Every quiet move of the board turned over (Black to move) is taken back from the
            // board it leads to, with the pairs turned over as well.
            const Placement q = Flipped(p);
            ASSERT_TRUE(EnginePosition(pos, q, false, tbgen::NoSquare)) << table << " " << index;
            Bitboard pairs = 0;
            for (Bitboard u = gen::PairsOf(b); u;)
                pairs |= Bit((PopLsb(u) ^ 56) - 8);
            for (Move m : LegalMoves(pos)) {
                if (pos.board[ToSq(m)] || FlagOf(m) != FlagNormal) continue;
                ++quietMoves;
                MakeMove(pos, m);
                const Placement after = PlacementOf(pos);
                UnmakeMove(pos, m);
                char move[8];
                MoveText(m, move);
                const Retractions generator = gen::BlackRetractions(gen::BoardOf(after, pairs));
                const auto g = generator.find(move);
                const bool ok = g != generator.end() && g->second == q;
                EXPECT_TRUE(ok) << table << " " << index << ": "
                                << Fen(after, true, tbgen::NoSquare) << " does not take back "
                                << move << " to " << Text(q);
                failures += !ok;
            }
        }
    }
    EXPECT_GT(retractions, 10000);
    EXPECT_GT(doublePushes, 100);
    EXPECT_GT(quietMoves, 10000);
}

} // namespace
