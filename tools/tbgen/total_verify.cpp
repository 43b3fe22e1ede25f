#include "tbgen/total_verify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "tbgen/indexing.h"
#include "tbgen/quiet_output.h"
#include "tbgen/values.h"
#include "tbgen/total_values.h"

namespace tbgen {

bool VerifyTotalMaterial(TableSet &set, const Material &material, const Options &options, std::string &error) {
    // A fresh registration: tables rewritten by this run must not be read through old offsets.
    // The readers' own lines are the engine's: left out.
    WithoutEngineOutput([&] {
        InitTotalBases();
        RegisterTotalDirectory(options.dir.c_str());
    });
    Position pos{};
    AllocateStateStack(pos);
    uint64_t checked = 0;
    bool ok = true;
    for (const std::string &tableName : TableNames(material)) {
        const Table *t = set.Find(tableName);
        // The values verified are held whole; the smaller tables may come through the cache.
        if (!t || t->value.size() != t->shape.positions) {
            error = "table " + tableName + " not in memory";
            ok = false;
            break;
        }
        for (uint64_t x = 0; x < t->value.size() && ok; ++x) {
            const int v = t->value[x];
            Board b;
            if (v == Illegal || !DecodeIndex(*t, x, b) || !PositionOfBoard(b, pos)) continue;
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
        // (Without TripleBase files there is nothing to compare.)
        if (HasTripleFiles(material) &&
            TableShapeFromName(TableNames(material)[0].c_str(), IndexFamily::Triple, shape)) {
            const int code[MaxUnits] = {shape.code[0], shape.code[1], shape.code[2], shape.code[3]};
            const std::string said = WithoutEngineOutput([&] { ok = VerifyTriple(pos, code); });
            if (!ok) {
                // The engine's own line names the position.
                const size_t at = said.find("VerBad ");
                error = "verify-triple found a disagreement";
                if (at != std::string::npos)
                    error += ": " + said.substr(at, said.find('\n', at) - at);
            }
            else
                std::printf("  %s TripleBase and TotalBase files agree with Black to move\n",
                            MaterialName(material).c_str());
        }
    }
    std::fflush(stdout);
    std::free(pos.stateStack);
    return ok;
}

}  // namespace tbgen
