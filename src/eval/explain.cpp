// The "eval" command: every term of the evaluation printed as it is added, then checked against
// the evaluation itself and against the colour-mirrored position.
#include "eval/explain.h"

#include <cstdio>

#include "eval/evaluate.h"
#include "eval/material_table.h"
#include "eval/pawns.h"
#include "shell/position_cmd.h"

namespace {

// Piece letters of a side in the order Q, R, B, N, P, each repeated by its count.
void PrintPieces(const SideMaterial &m, bool white, const SideMaterial *other = nullptr) {
    // Bishops of both square colours share one letter, so their two counts are added.
    const int counts[5] = {m.queens, m.rooks, m.lightBishops + m.darkBishops, m.knights, m.pawns};
    int others[5] = {0, 0, 0, 0, 0};
    if (other) {
        const int o[5] = {other->queens, other->rooks, other->lightBishops + other->darkBishops,
                          other->knights, other->pawns};
        for (int i = 0; i < 5; i++) others[i] = o[i];
    }
    // With other given, just the surplus is printed: two rooks against one leave one letter, and a
    // count at or below the opponent's prints nothing.
    for (int i = 0; i < 5; i++)
        for (int n = counts[i] - others[i]; n > 0; n--) std::putchar(white ? "QRBNP"[i] : "qrbnp"[i]);
}

// base is 0 for white and 8 for black, the offset of the colour in the piece codes. The braces
// fill SideMaterial by position, so the order here must follow its field order.
SideMaterial CountSide(const Position &pos, int base) {
    const Bitboard *bb = pos.pieceBB + base;
    return {PopCount(bb[Pawn]), PopCount(bb[Knight]), PopCount(bb[LightBishop]),
            PopCount(bb[DarkBishop]), PopCount(bb[Rook]), PopCount(bb[Queen])};
}

// The balance and weights are computed afresh from the current options, while the token and flags
// on the last line are read from the stored table entry.
void ExplainMaterial(int index) {
    const MaterialCounts counts = DecodeMaterialIndex(index);
    const SideMaterial &w = counts.side[White], &b = counts.side[Black];
    std::printf("Material [index %d]: ", index);
    PrintPieces(w, true);
    PrintPieces(b, false);
    std::printf(" -> ");
    PrintPieces(w, true, &b);
    PrintPieces(b, false, &w);
    std::printf("\n");
    const MaterialBalance balance = ComputeMaterialBalance(counts);
    // The sums run from phase 32 down to phase 0, the reverse of their order in the array.
    std::printf("values: %d:%d:%d:%d phase %d -> ", balance.phaseSums[3], balance.phaseSums[2],
                balance.phaseSums[1], balance.phaseSums[0], balance.phase);
    const int f = balance.interpolated;
    std::printf("%d\n", f);
    const int whiteWeight = WinWeight(w, b), blackWeight = WinWeight(b, w);
    // This value is still without materialWeighting. At f = 0 the black weight is taken, which is
    // harmless because the product is 0.
    std::printf("weights %d:%d -> Value: %d\n", whiteWeight, blackWeight,
                f * (f > 0 ? whiteWeight : blackWeight) / 10);
    const MaterialEntry &e = MaterialTable[index];
    std::printf("Token: %d Flags: %x\n", e.token, e.flags);
}

}  // namespace

// Follows the evaluation's own steps with printing switched on, and leaves the score, margin and
// cache entry behind in the same way.
void EvalExplanation(Position &pos) {
    PlyState *st = pos.state;
    MaterialInfo material = LookUpMaterial(pos);
    if (material.fromTable) {
        // Dropping the phase byte leaves the table index in 19 bits, hence the mask.
        ExplainMaterial(int((st->materialIndex >> 8) & 0x7FFFF));
    } else {
        std::printf("Material Value: ");
        PrintPieces(CountSide(pos, 0), true);
        PrintPieces(CountSide(pos, 8), false);
        material.value = FallbackMaterialUnscaled(pos.pieceBB);
        std::printf("[special] %d\n", material.value);
    }
    st->materialFlags = uint8_t(material.flags);
    st->evalFinal = 0;

    PawnEntry pawns;
    // Every knight, bishop, rook and queen adds at least 1 to the phase byte, so zero means kings
    // and pawns only.
    if ((st->materialIndex & 0xFF) == 0) {
        if (pos.whiteToMove) EvaluatePawnEnding<White>(pos, material.value, material.token, pawns);
        else EvaluatePawnEnding<Black>(pos, material.value, material.token, pawns);
        st->evalPartial = 1;
        st->evalMargin = 0;
        StoreEvalCache(EvalCacheKey(st), st->evalScore);
        // evalScore is from the mover's side, so it is negated with black to move to print white's
        // view.
        std::printf("Final Evaluation %d\n", pos.whiteToMove ? st->evalScore : -st->evalScore);
        return;
    }

    ExplainPawns(pos, pawns);
    // Masking loses the sign of the lower half; the cast to int16_t restores it.
    std::printf("STATIC %d:%d\n", st->pstScore >> 16, int(int16_t(st->pstScore & 0xFFFF)));
    EvalWork work;
    work.pawns = &pawns;
    work.flags = material.flags;
    PackedScore v = st->pstScore + pawns.pawnScore;
    v += EvaluatePieces<true>(pos, work);
    const int e = FinishEvaluation<true>(pos, v, material.value, material.token, pawns);
    std::printf("Final Evaluation %d\n", e);
    st->evalScore = pos.whiteToMove ? e : -e;
    // Both operands are in white's view, so the margin is too, whoever is to move.
    st->evalMargin = e - material.value;
    st->evalPartial = 0;
    StoreEvalCache(EvalCacheKey(st), st->evalScore);
}

// Each step here is its own inverse, so a second call brings the first position back.
void InvertBoard(Position &pos) {
    // The mirrored board is collected in a copy, since writing in place would overwrite squares
    // that are still to be read.
    uint8_t board[64];
    for (Square s = 0; s < 64; s++) {
        uint8_t piece = pos.board[s ^ 56];
        if (piece) {
            piece ^= BlackBit;
            // Mirroring top to bottom changes every square's colour.
            if ((piece & 7) == LightBishop || (piece & 7) == DarkBishop) piece ^= 1;
        }
        board[s] = piece;
    }
    for (Square s = 0; s < 64; s++) pos.board[s] = board[s];
    pos.whiteToMove ^= 1;
    PlyState *st = pos.state;
    // Zero means no en passant square and must stay zero; otherwise 20 becomes 44.
    if (st->epSquare) st->epSquare ^= 56;
    // The two low bits and the two high bits change places, so 0111 becomes 1101.
    st->castling = uint8_t(((st->castling & 3) << 2) | ((st->castling >> 2) & 3));
    SetupPosition(pos);
}

void EvalCommand(Position &pos) {
    // The inversions set the position up again; a refused position must stay refused.
    const bool wasValid = positionValid;
    EvalExplanation(pos);
    const int a = pos.state->evalScore;
    EvalEvaluation(pos, -32767, 32767, 0);
    const int b = pos.state->evalScore;
    if (a != b) std::printf("ERROR with EvalExplanation compared to EvalEvaluation %d %d\n", a, b);
    InvertBoard(pos);
    EvalEvaluation(pos, -32767, 32767, 0);
    const int c = pos.state->evalScore;
    if (a != c) {
        char fen[128];
        std::printf("ERROR in InvertBoard Eval compared to Invert %d %d\n", a, c);
        // Written before the board is turned back, so the FEN shows the mirrored position.
        std::printf("FEN is: %s\n", WriteFen(pos, fen));
    }
    InvertBoard(pos);
    positionValid = wasValid;
    std::fflush(stdout);
}
