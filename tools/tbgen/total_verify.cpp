#include "tbgen/total_verify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "tbgen/board.h"
#include "tbgen/generate.h"
#include "tbgen/total_values.h"

namespace tbgen {

namespace {

bool SetUpWhiteToMove(Position &pos, const Board &b) {
    std::memset(pos.board, 0, sizeof pos.board);
    pos.state = pos.stateStack + 1;
    std::memset(pos.state, 0, sizeof *pos.state);
    for (Bitboard u = b.occ; u;) {
        const Square s = PopLsb(u);
        int code = b.sq[s];
        if ((code & 7) == CodeBishop) code = (code & 8) | (IsDark(s) ? DarkBishop : LightBishop);
        pos.board[s] = uint8_t(code);
    }
    pos.whiteToMove = 1;
    return SetupPosition(pos).ok;
}

}  // namespace

bool VerifyTotalMaterial(TableSet &set, const Material &material, const Options &options, std::string &error) {
    // A fresh registration: tables rewritten by this run must not be read through old offsets.
    std::snprintf(totalBaseDirectory, DirectoryLength, "%s", options.dir.c_str());
    InitTotalBases();
    RegisterTotalBases();
    Position pos{};
    AllocateStateStack(pos);
    uint64_t checked = 0;
    bool ok = true;
    for (const std::string &tableName : TableNames(material)) {
        const Table *t = set.Find(tableName);
        if (!t) {
            error = "table " + tableName + " not in memory";
            ok = false;
            break;
        }
        for (uint64_t x = 0; x < t->value.size() && ok; ++x) {
            const int v = t->value[x];
            Board b;
            if (v == Illegal || !DecodeIndex(*t, x, b) || !SetUpWhiteToMove(pos, b)) continue;
            ComputeAttackInfo(pos);
            const int expected = IsWin(v) ? TotalWin : v == 0 ? TotalDraw : TotalLossValue(PliesOf(v));
            int read = 0;
            if (!TotalLookup(pos, read) || read != expected) {
                char text[200];
                std::snprintf(text, sizeof text, "%s index %llu: value byte %d, the TotalBase reader %s %d",
                              tableName.c_str(), (unsigned long long)x, expected,
                              read ? "gives" : "fails", read);
                error = text;
                ok = false;
            }
            ++checked;
        }
    }
    if (ok) {
        std::printf("  %s TotalBase verified: %llu positions read back with their distances\n",
                    MaterialName(material).c_str(), (unsigned long long)checked);
        // The TripleBase against the TotalBase, black to move.
        TableShape shape;
        if (TableShapeFromName(TableNames(material)[0].c_str(), shape)) {
            const int code[MaxUnits] = {shape.code[0], shape.code[1], shape.code[2], shape.code[3]};
            ok = VerifyTriple(pos, code);
            if (!ok) error = "verify-triple found a disagreement";
        }
    }
    std::fflush(stdout);
    std::free(pos.stateStack);
    return ok;
}

}  // namespace tbgen
