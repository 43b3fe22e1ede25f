// The FEN reader and position set-up ("position fen <input>", or "position <input>" when the
// input starts with "startpos"), then on every position it accepts: its written FEN read back to
// the same text, and two plies of move generation, make and unmake with the evaluation, each
// made position compared with a fresh set-up of its board and each unmade one with the
// position before the move. A difference aborts, so libFuzzer keeps it as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/evaluate.h"
#include "fuzz/fuzz_support.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"

namespace {

constexpr int WalkDepth = 2;

Position game, reread, fresh;
std::string context;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "fen fuzz: %s\n  input: %s\n", what, context.c_str());
    std::abort();
}

void Check(bool ok, const char *what) {
    if (!ok) Fail(what);
}

// What make keeps incrementally, against a fresh set-up of the same board.
void CheckAgainstRecomputation(const Position &pos) {
    std::memcpy(fresh.board, pos.board, sizeof fresh.board);
    fresh.whiteToMove = pos.whiteToMove;
    fresh.state = fresh.stateStack + 1;
    fresh.state->castling = pos.state->castling;
    fresh.state->epSquare = pos.state->epSquare;
    fresh.state->fifty = pos.state->fifty;
    const SetupResult result = SetupPosition(fresh);
    // Set-up takes nine queens (or ten rooks...) beside pawns, so a promotion can pass a piece
    // limit; the search plays on with such boards, only set-up would refuse them.
    if (!result.ok && std::strstr(result.message, " > ")) return;
    Check(result.ok, "a position reached by a legal move fails validation");
    const PlyState &a = *pos.state, &b = *fresh.state;
    Check(a.key == b.key, "position key differs from recomputation");
    Check(a.pawnKey == b.pawnKey, "pawn key differs from recomputation");
    Check(a.pstScore == b.pstScore, "piece-square sum differs from recomputation");
    Check((a.materialIndex & ~UnusualMaterial) == (b.materialIndex & ~UnusualMaterial),
          "material index differs from recomputation");
    for (int code = 0; code < 16; code++)
        Check(pos.pieceBB[code] == fresh.pieceBB[code], "piece bitboard differs from recomputation");
    Check(pos.occupied == fresh.occupied, "occupancy differs from recomputation");
    Check(pos.whiteKingSquare == fresh.whiteKingSquare && pos.blackKingSquare == fresh.blackKingSquare,
          "king square differs from recomputation");
}

void Walk(Position &pos, int depth) {
    Move list[MaxMoves];
    Move *end = GenPseudoLegalMoves(pos, list);
    const PlyState before = *pos.state;
    uint8_t board[64];
    std::memcpy(board, pos.board, sizeof board);
    const int index = StateIndex(pos);
    for (Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        if (MakeLegalMove(pos, move)) {
            CheckAgainstRecomputation(pos);
            EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, move);
            if (depth > 1) Walk(pos, depth - 1);
            UnmakeMove(pos, move);
        }
        Check(StateIndex(pos) == index, "unmake left the state stack at another ply");
        Check(std::memcmp(board, pos.board, sizeof board) == 0, "unmake left another board");
        Check(pos.state->key == before.key && pos.state->pawnKey == before.pawnKey &&
                  pos.state->castling == before.castling && pos.state->epSquare == before.epSquare &&
                  pos.state->fifty == before.fifty,
              "unmake left another state");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InitFuzzEngine();
    for (Position *p : {&game, &reread, &fresh}) {
        std::memset(p, 0, sizeof *p);
        AllocateStateStack(*p);
        NewGame(*p);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    context = InputText(data, size);
    const size_t newline = context.find_first_of("\r\n");
    if (newline != std::string::npos) context.resize(newline);
    const std::string command =
        context.compare(0, 8, "startpos") == 0 ? context : "fen " + context;
    positionValid = false;
    PositionCommand(game, command.c_str());
    if (!positionValid) return 0;

    char written[128], again[128];
    WriteFen(game, written);
    positionValid = false;
    PositionCommand(reread, (std::string("fen ") + written).c_str());
    Check(positionValid, "the engine refuses the FEN it wrote");
    WriteFen(reread, again);
    Check(std::strcmp(written, again) == 0, "the written FEN reads back as another position");

    ComputeAttackInfo(game);
    EvalEvaluation(game, -EvalFullWindow, EvalFullWindow, 0);
    Walk(game, WalkDepth);
    return 0;
}
