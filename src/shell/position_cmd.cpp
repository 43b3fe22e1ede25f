/*
 * Turns position commands and FEN text into a Position, and a Position back into FEN text or a
 * diagram. PositionCommand builds in a static scratch position: ReadFen sets up the board and the
 * first state, ApplyMoves plays the move list on top, and the result is copied over the caller's
 * position only when both succeed. InitPositionCommand has to run before that, because ReadFen
 * writes into the scratch position's state stack. Errors are printed where they are found and
 * passed up as null or false.
 */
#include "shell/position_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/tables.h"
#include "search/history.h"
#include "shell/control.h"
#include "shell/output.h"

namespace {

Position scratch;

// The range from tab to carriage return also covers line feeds, so a line ending counts as a
// blank.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char *SkipBlanks(const char *p) {
    while (IsBlank(*p)) p++;
    return p;
}

// Copies the next blank-delimited word (cut to the buffer) and returns the text after it.
const char *ReadWord(const char *p, char *word, size_t size) {
    // A word too long for the buffer is still consumed whole, so the next call starts at the next
    // word. At the end of the text the word comes back empty, which callers use as the sign that a
    // field is missing.
    p = SkipBlanks(p);
    size_t n = 0;
    for (; *p && !IsBlank(*p); p++)
        if (n + 1 < size) word[n++] = *p;
    word[n] = 0;
    return p;
}

int PieceFromLetter(char c, Square s) {
    const char *at = std::strchr("PNKBRQpnkbrq", c);
    // strchr also finds the terminator, so a zero character has to be ruled out separately.
    if (!c || !at) return -1;
    static const int codes[12] = {WPawn, WKnight, WKing, WLightBishop, WRook, WQueen,
                                  BPawn, BKnight, BKing, BLightBishop, BRook, BQueen};
    int code = codes[at - "PNKBRQpnkbrq"];
    // Bishops have one code per square colour, the dark one directly after the light one. The
    // letter alone does not decide the code, which is why the square is a parameter.
    if ((code & 7) == LightBishop && IsDark(s)) code++;
    return code;
}

// Exactly eight ranks of exactly eight squares, rank 8 first.
bool ReadPlacement(Position &pos, const char *field) {
    // Digits in the field only advance the file, so the empty squares depend on this clearing.
    std::memset(pos.board, 0, sizeof pos.board);
    int rank = 7, file = 0;
    for (const char *p = field; *p; p++) {
        const char c = *p;
        const bool digit = c >= '1' && c <= '8';
        // Square 0 is a dummy here: only the sign of the result matters, not which bishop code it
        // gives.
        if (c != '/' && !digit && PieceFromLetter(c, 0) < 0) {
            FenError("FEN %s col:%d tra:%d pez:%d\n", field, file, rank, c);
            return false;
        }
        if (c == '/') {
            // A short rank, or a ninth one.
            if (file != 8 || rank == 0) {
                FenError("FEN %s col: %d tra: %d\n", field, file == 8 ? 0 : file,
                         file == 8 ? rank - 1 : rank);
                return false;
            }
            // A full rank leaves file at 8 until its slash arrives; only the slash moves on to the
            // next rank down.
            rank--;
            file = 0;
        } else if (file == 8) {
            FenError("FEN %s col: %d tra: %d pez: %d\n", field, 8, rank, c);
            return false;
        } else if (digit) {
            // In "4P3" the file goes to 4, the pawn takes file 4 and moves it to 5, and the 3
            // brings it to 8.
            file += c - '0';
            if (file > 8) {
                FenError("FEN %s col: %d tra: %d\n", field, file, rank);
                return false;
            }
        } else {
            pos.board[rank * 8 + file] = uint8_t(PieceFromLetter(c, rank * 8 + file));
            file++;
        }
    }
    // Catches text that stops early, including an empty field, which leaves rank 7 and file 0.
    if (rank != 0 || file != 8) {
        FenError("FEN %s col: %d tra: %d\n", field, file, rank);
        return false;
    }
    return true;
}

// Spells out each of the 16 sets of rights in the order KQkq and compares, so bit 0 is K and bit 3
// is q. "Kq" gives 9 and "-" gives 0, while "qK" or a repeated letter matches nothing and gives
// -1.
int CastlingFromText(const char *text) {
    for (int rights = 0; rights < 16; rights++) {
        char expected[5];
        int n = 0;
        for (int bit = 0; bit < 4; bit++)
            if (rights & (1 << bit)) expected[n++] = "KQkq"[bit];
        if (!n) expected[n++] = '-';
        expected[n] = 0;
        if (!std::strcmp(text, expected)) return rights;
    }
    return -1;
}

// The move that a coordinate pair names in the position, with castling and en-passant flags.
Move CoordinateMove(const Position &pos, Square from, Square to) {
    const uint8_t piece = pos.board[from];
    // A king step of two files, such as e1g1 from file 4 to file 6, can only be castling.
    if ((piece & 7) == King && std::abs(FileOf(from) - FileOf(to)) == 2)
        return MakeMoveWord(from, to, FlagCastle);
    // An epSquare of 0 means none; a1 can never be an en-passant square, so the value is free for
    // this.
    if ((piece & 7) == Pawn && pos.state->epSquare && to == pos.state->epSquare)
        return MakeMoveWord(from, to, FlagEnPassant);
    return MakeMoveWord(from, to);
}

// The second character is read only when the first is a file letter, so text that ends early is
// not overrun.
bool ValidSquareText(const char *p) { return p[0] >= 'a' && p[0] <= 'h' && p[1] >= '1' && p[1] <= '8'; }

// Long games: keep the newest 256 states (enough for repetitions) at the bottom of the stack.
void CompactStateStack(Position &pos) {
    // Does nothing until the stack is nearly full, keeping the last 512 entries out of use by the
    // game's own moves.
    if (StateIndex(pos) < StateStackSize - 512) return;
    // Moves the current state and the 255 before it to entries 1 to 256, leaving the sentinel in
    // entry 0 alone. The current state therefore lands on entry 256, where the pointer is set
    // next.
    std::memmove(pos.stateStack + 1, pos.state - 255, 256 * sizeof(PlyState));
    pos.state = pos.stateStack + 256;
}

}  // namespace

void InitPositionCommand() { AllocateStateStack(scratch); }

const char *ReadFen(Position &pos, const char *text, bool *shortFen) {
    char field[256];
    const char *p = ReadWord(text, field, sizeof field);
    if (!ReadPlacement(pos, field)) return nullptr;

    // Entry 0 stays an all-zero sentinel below the game's first state.
    std::memset(pos.stateStack, 0, 256 * sizeof(PlyState));
    pos.state = pos.stateStack + 1;
    PlyState *st = pos.state;

    p = ReadWord(p, field, sizeof field);
    if (!std::strcmp(field, "w")) pos.whiteToMove = 1;
    else if (!std::strcmp(field, "b")) pos.whiteToMove = 0;
    else {
        FenError("FEN wb %s\n", field);
        return nullptr;
    }

    p = ReadWord(p, field, sizeof field);
    const int rights = CastlingFromText(field);
    if (rights < 0) {
        FenError("FEN oo %s\n", field);
        return nullptr;
    }
    st->castling = uint8_t(rights);

    p = ReadWord(p, field, sizeof field);
    st->epSquare = 0;
    if (field[0] && std::strcmp(field, "-")) {
        // The third character must be the terminator, so "e3x" is refused.
        if (!ValidSquareText(field) || field[2]) {
            FenError("FEN ep %s\n", field);
            return nullptr;
        }
        // "e6" becomes 4 + 8 * 5 = 44.
        const Square ep = (field[0] - 'a') + 8 * (field[1] - '1');
        // Only a square just passed by an enemy double step can be taken en passant: the pawn
        // beyond it, the square and the one the pawn came from empty.
        const bool plausible =
            pos.whiteToMove
                ? RankOf(ep) == 5 && pos.board[ep - 8] == BPawn && !pos.board[ep] && !pos.board[ep + 8]
                : RankOf(ep) == 2 && pos.board[ep + 8] == WPawn && !pos.board[ep] && !pos.board[ep - 8];
        // The squares a pawn could capture from are those that an enemy pawn standing on the
        // en-passant square would attack: for White to move and e6, these are d5 and f5. If no own
        // pawn stands there, epSquare stays 0, as if the FEN had said "-".
        const Bitboard takers =
            !plausible ? 0 : pos.whiteToMove ? BlackPawnAttacks[ep] : WhitePawnAttacks[ep];
        const int pawn = pos.whiteToMove ? WPawn : BPawn;
        for (Bitboard b = takers; b;)
            if (pos.board[PopLsb(b)] == pawn) st->epSquare = uint8_t(ep);
    }

    // The two counters may be missing, also when the move list follows at once.
    bool complete = true;
    st->fifty = 0;
    for (int counter = 0; counter < 2 && complete; counter++) {
        // The position after the word is kept apart, so that "moves" can be looked at without
        // being consumed and the caller still finds it.
        const char *after = ReadWord(p, field, sizeof field);
        if (!field[0] || !std::strcmp(field, "moves")) {
            complete = false;
            break;
        }
        // With only digits let through, atoi below cannot meet a sign or a letter. Texts of more
        // than three digits become 255 without reaching it, so it cannot overflow.
        if (std::strspn(field, "0123456789") != std::strlen(field)) {
            FenError(counter ? "FEN move number %s\n" : "FEN fifty %s\n", field);
            return nullptr;
        }
        p = after;
        // The move number is not used; the counter saturates.
        if (counter == 0) st->fifty = uint8_t(std::strlen(field) > 3 ? 255 : std::min(std::atoi(field), 255));
    }
    if (shortFen) *shortFen = !complete;

    pos.height = 0;
    const SetupResult result = SetupPosition(pos);
    if (!result.ok) {
        ReportError("errore posizionale: %s\n", result.message);
        return nullptr;
    }
    return SkipBlanks(p);
}

bool ApplyMoves(Position &pos, const char *text) {
    const char *p = SkipBlanks(text);
    while (*p) {
        char word[64];
        const char *next = ReadWord(p, word, sizeof word);
        // Measured in the source text and not in the buffer, so an overlong word that was cut
        // still shows its real length and is refused.
        const size_t length = size_t(next - p);
        Move list[MaxMoves];
        Move *end = GenPseudoLegalMoves(pos, list);
        // Stays 0 for text that is not a coordinate move, and the search of the list below treats
        // 0 as not found.
        Move move = 0;
        if ((length == 4 || length == 5) && ValidSquareText(word) && ValidSquareText(word + 2)) {
            const Square from = (word[0] - 'a') + 8 * (word[1] - '1');
            const Square to = (word[2] - 'a') + 8 * (word[3] - '1');
            move = CoordinateMove(pos, from, to);
            if (length == 5) {
                const char *promotion = std::strchr("nbrq", word[4]);
                // The letter's place in "nbrq" is added to the knight's flag, so q gives
                // FlagPromoKnight + 3. The test of word[4] is needed because strchr would also
                // match a terminator.
                if (word[4] && promotion) move |= Move(FlagPromoKnight + (promotion - "nbrq")) << 12;
            }
        }
        bool found = false;
        for (Move *m = list; m < end && !found; m++) found = move && (*m & MoveMask) == move;
        // The list is only pseudo-legal, so a listed move can still be refused when it is made.
        if (!found || !MakeLegalMove(pos, move)) {
            ReportError("moves? %s\n", word);
            return false;
        }
        pos.nodes--;  // moves of the position command are not search nodes
        pos.repCount = 0;
        // Done after each move, so that a long list cannot run off the end of the state stack.
        CompactStateStack(pos);
        p = SkipBlanks(next);
    }
    return true;
}

void PositionCommand(Position &pos, const char *text) {
    // Remembered for the case where other text stands between the FEN and the move list; the moves
    // are then read from here.
    const char *movesAt = std::strstr(text, "moves");
    char word[16];
    const char *p = ReadWord(text, word, sizeof word);
    Position &s = scratch;
    s.threadIndex = pos.threadIndex;
    s.slotIndex = pos.slotIndex;
    s.stopFlag = 0;
    bool shortFen = false;
    if (!std::strcmp(word, "startpos")) {
        if (!ReadFen(s, StartFen)) return;
    } else if (!std::strcmp(word, "fen")) {
        p = ReadFen(s, p, &shortFen);
        if (!p) {
            positionValid = false;
            return;
        }
    } else {
        PrintFlush("info string position needs startpos or fen: %s\n", text);
        return;
    }
    p = SkipBlanks(p);
    bool ok = true;
    const char *after = ReadWord(p, word, sizeof word);
    if (!std::strcmp(word, "moves")) {
        if (shortFen)
            PrintFlush("info string The GUI with you owns not strict FEN compliantcy. Demand anew!\n");
        ok = ApplyMoves(s, after);
    } else if (movesAt && *p) {
        // Reached with, for example, an extra word after the two counters: it is skipped, and the
        // 5 steps over "moves".
        PrintFlush("info string The GUI with you owns not strict FEN compliantcy. Demand anew!\n");
        ok = ApplyMoves(s, movesAt + 5);
    } else if (*p) {
        // Text that is neither a move list nor part of the FEN: refuse rather than guess.
        PrintFlush("info string position refused, unexpected text: %s\n", p);
        return;
    }
    if (!ok) {
        positionValid = false;
        return;
    }
    s.height = 0;
    if (newGameFlag) ClearGainTables();
    // The caller's position changes only here, after the FEN and the whole move list were
    // accepted.
    CopyPosition(pos, s);
    positionValid = true;
}

// The longest result has 71 characters of placement and, with a three-digit fifty counter, 16 more
// for the other fields, so 88 bytes with the terminator.
char *WriteFen(const Position &pos, char *buffer) {
    char *p = buffer;
    for (int rank = 7; rank >= 0; rank--) {
        int run = 0;
        for (int file = 0; file < 8; file++) {
            const uint8_t piece = pos.board[rank * 8 + file];
            if (!piece) {
                run++;
                continue;
            }
            // A run of empty squares is written when a piece ends it, or after the loop when the
            // rank does.
            if (run) *p++ = char('0' + run);
            run = 0;
            *p++ = PieceLetters[piece];
        }
        if (run) *p++ = char('0' + run);
        if (rank) *p++ = '/';
    }
    const PlyState *st = pos.state;
    *p++ = ' ';
    *p++ = pos.whiteToMove ? 'w' : 'b';
    *p++ = ' ';
    if (!st->castling) *p++ = '-';
    for (int bit = 0; bit < 4; bit++)
        if (st->castling & (1 << bit)) *p++ = "KQkq"[bit];
    *p++ = ' ';
    if (st->epSquare) {
        *p++ = char('a' + FileOf(st->epSquare));
        *p++ = char('1' + RankOf(st->epSquare));
    } else {
        *p++ = '-';
    }
    // The move number is written as a constant 0, as the position does not keep one. This call
    // also terminates the text.
    std::sprintf(p, " %d 0", st->fifty);
    return buffer;
}

void DrawBoard(const Position &pos) {
    static const char *border = "      +---+---+---+---+---+---+---+---+\n";
    std::printf("%s", border);
    for (int rank = 7; rank >= 0; rank--) {
        std::printf("   %i  |", rank + 1);
        for (int file = 0; file < 8; file++) {
            const Square s = rank * 8 + file;
            const uint8_t piece = pos.board[s];
            // The mask drops the colour, so both sides use the same letter and black pieces are
            // told apart by angle brackets.
            const char letter = PieceLetters[piece & 7];
            if (!piece) std::printf(IsDark(s) ? " . " : "   ");
            else if (piece & BlackBit) std::printf("<%c>", letter);
            else std::printf(" %c ", letter);
            std::printf("|");
        }
        std::printf("\n%s", border);
    }
    std::printf("        a   b   c   d   e   f   g   h\n");
    char fen[128];
    std::printf("%s\n", WriteFen(pos, fen));
}
