/*
 * Holds the option table and answers the two UCI commands built on it. UciCommand walks the rows
 * to print the option list, and SetOptionCommand looks up a name in the same rows, checks the
 * value, stores it through the row's untyped pointer and runs the row's handler if it has one. The
 * row's type decides how the pointer is cast and how the handler's result is read, so type and
 * pointed-to object must agree. Both walks end at the row of type -1.
 */
#include "shell/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>

#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "eval/material_table.h"
#include "eval/noise.h"
#include "eval/pawns.h"
#include "search/search_options.h"
#include "search/tt.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/position_cmd.h"
#include "shell/version.h"
#include "smp/threads.h"

// The initial values here repeat the defaults in OptionTable. The table only announces its
// defaults and never assigns them, so a default has to be changed in both places.
uint8_t alternativeTimeUsage = 0;
// The reserve of 200 ms and the hard limit of a tenth of the clock (TimeAbsolutePercent) keep
// short games off the clock's last milliseconds on a busy machine (bench/README.md, Time use).
int32_t bufferTime = 200;
// ReportInfo and ReportPV multiply this by 1000 and compare it with elapsed microseconds; 0 holds
// nothing back.
int32_t outputDelay = 0;
uint8_t doHashFull = 1;
uint8_t debugTimeManagement = 0;
int32_t timeEasyFactor = 15, timeEasyFactorPonder = 33, timeBattleFactor = 100;
int32_t timeOrdinaryFactor = 75, timeAbsolutePercent = 10, timeDesiredMillis = 40;
int32_t timeBookExitMoves = 0;
int32_t threadsOption = 8;

namespace {

// A spin handler's nonzero result replaces the requested value in the variable and in the reply,
// while 0 keeps the request. These four pass on the result of the call that does the work.
int HashHandler(int megabytes) { return AllocTransTable(megabytes); }
int PvHashHandler(int megabytes) { return AllocPvHash(megabytes); }
int PawnsHashHandler(int megabytes) { return AllocatePawnHash(megabytes); }
int ThreadsHandler(int count) { return StartThreads(count); }
// The argument can be ignored because SetOptionCommand stores the new weight in MaterialOptions
// before it calls the handler.
int MaterialHandler(int) { return RebuildMaterialTable(); }
// Stored pawn scores include the weighting.
int PawnsWeightingHandler(int) {
    ClearPawnHash();
    // Zero means no replacement, so the weighting just stored stays as it is.
    return 0;
}
// Button handlers signal success with a nonzero result, which is printed as "action worked true".
int LoadTripleHandler(int) {
    LoadTripleBases();
    return 1;
}
int RegisterTotalHandler(int) {
    RegisterTotalBases();
    return 1;
}
int TotalCacheHandler(int megabytes) { return SetTotalBaseCacheSize(megabytes); }
int GetFenHandler(int) {
    char fen[128];
    PrintFlush("info string %s\n", WriteFen(mainPosition, fen));
    return 1;
}

// A reference and not a copy: the rows below take addresses of its fields, so setoption writes
// straight into MaterialOptions.
MaterialOptionSet &M = MaterialOptions;

}  // namespace

// A spin row with a null variable, such as PawnsHash, leaves the value to its handler; a null
// handler means that storing the value is enough. Check, string and button rows do not use min and
// max. A string row's buffer must hold DirectoryLength characters, the bound used when it is
// written.
const OptionRow OptionTable[] = {
    {"Hash", OptionSpin, 1, 65536, 32, &hashMegabytes, HashHandler},
    {"PawnsHash", OptionSpin, 1, 1024, 2, nullptr, PawnsHashHandler},
    {"PVHash", OptionSpin, 1, 1024, 1, &pvHashMegabytes, PvHashHandler},
    {"Threads", OptionSpin, 1, 8, 8, &threadsOption, ThreadsHandler},
    {"Ponder", OptionCheck, 0, 0, 0, &ponderOption, nullptr},
    {"VerifyNullMove", OptionCheck, 0, 0, 1, &verifyNullMove, nullptr},
    {"AlternativeTimeUsage", OptionCheck, 0, 0, 0, &alternativeTimeUsage, nullptr},
    {"AllowInstantMoveFromHash", OptionCheck, 0, 0, 1, &allowInstantMove, nullptr},
    {"BufferTime", OptionSpin, 0, 10000, 200, &bufferTime, nullptr},
    {"OutputDelay", OptionSpin, 0, 60000, 0, &outputDelay, nullptr},
    {"OrrelTripleBaseDirectory", OptionString, 0, 0, 0, tripleBaseDirectory, nullptr},
    {"LoadOrrelTripleBases", OptionButton, 0, 0, 0, nullptr, LoadTripleHandler},
    {"OrrelTotalBaseDirectory", OptionString, 0, 0, 0, totalBaseDirectory, nullptr},
    {"RegisterOrrelTotalBases", OptionButton, 0, 0, 0, nullptr, RegisterTotalHandler},
    {"OrrelTotalBaseCacheSize", OptionSpin, 1, 1024, 1, &totalBaseCacheMegabytes, TotalCacheHandler},
    {"MultiPV", OptionSpin, 1, 250, 1, &multiPv, nullptr},
    {"MultiCentiPawnPV", OptionSpin, 1, 65535, 65535, &multiCentiPawnPv, nullptr},
    {"RandomCount", OptionSpin, 0, 8, 0, &randomCount, nullptr},
    {"RandomBits", OptionSpin, 1, 3, 1, &randomBits, nullptr},
    {"SplitAtCUT", OptionCheck, 0, 0, 1, &splitAtCut, nullptr},
    {"SplitDepthCUT", OptionSpin, 16, 20, 16, &splitDepthCut, nullptr},
    {"SplitDepthALL", OptionSpin, 12, 20, 14, &splitDepthAll, nullptr},
    {"SplitDepthPV", OptionSpin, 10, 20, 14, &splitDepthPv, nullptr},
    {"WhiteBishopPair", OptionSpin, 1, 150, 45, &M.whiteBishopPair, MaterialHandler},
    {"WhitePawn", OptionSpin, 50, 200, 100, &M.whitePawn, MaterialHandler},
    {"WhiteKnight", OptionSpin, 150, 500, 300, &M.whiteKnight, MaterialHandler},
    {"WhiteLightBishop", OptionSpin, 150, 500, 310, &M.whiteLightBishop, MaterialHandler},
    {"WhiteDarkBishop", OptionSpin, 150, 500, 310, &M.whiteDarkBishop, MaterialHandler},
    {"WhiteRook", OptionSpin, 300, 700, 500, &M.whiteRook, MaterialHandler},
    {"WhiteQueen", OptionSpin, 500, 1500, 950, &M.whiteQueen, MaterialHandler},
    {"BlackBishopPair", OptionSpin, 1, 150, 45, &M.blackBishopPair, MaterialHandler},
    {"BlackPawn", OptionSpin, 50, 200, 100, &M.blackPawn, MaterialHandler},
    {"BlackKnight", OptionSpin, 150, 500, 300, &M.blackKnight, MaterialHandler},
    {"BlackLightBishop", OptionSpin, 150, 500, 310, &M.blackLightBishop, MaterialHandler},
    {"BlackDarkBishop", OptionSpin, 150, 500, 310, &M.blackDarkBishop, MaterialHandler},
    {"BlackRook", OptionSpin, 300, 700, 500, &M.blackRook, MaterialHandler},
    {"BlackQueen", OptionSpin, 500, 1500, 950, &M.blackQueen, MaterialHandler},
    {"MaterialWeighting", OptionSpin, 512, 2048, 1024, &M.materialWeighting, MaterialHandler},
    {"KingSafetyWeighting", OptionSpin, 512, 2048, 1024, &kingSafetyWeighting, nullptr},
    {"PawnsWeighting", OptionSpin, 512, 2048, 1024, &pawnsWeighting, PawnsWeightingHandler},
    {"AlwaysAnalyze", OptionCheck, 0, 0, 0, &alwaysAnalyze, nullptr},
    {"TryPVinAnalysis", OptionCheck, 0, 0, 1, &tryPvInAnalysis, nullptr},
    {"SendCurrmove", OptionCheck, 0, 0, 0, &sendCurrmove, nullptr},
    {"DoHashFull", OptionCheck, 0, 0, 1, &doHashFull, nullptr},
    {"GetFEN", OptionButton, 0, 0, 0, nullptr, GetFenHandler},
    {"DebugTimeManagement", OptionCheck, 0, 0, 0, &debugTimeManagement, nullptr},
    {"TimeEasyFactor", OptionSpin, 10, 100, 15, &timeEasyFactor, nullptr},
    {"TimeEasyFactorPonder", OptionSpin, 10, 100, 33, &timeEasyFactorPonder, nullptr},
    {"TimeBattleFactor", OptionSpin, 10, 500, 100, &timeBattleFactor, nullptr},
    {"TimeOrdinaryFactor", OptionSpin, 10, 500, 75, &timeOrdinaryFactor, nullptr},
    {"TimeAbsolutePercent", OptionSpin, 10, 100, 10, &timeAbsolutePercent, nullptr},
    {"TimeDesiredMillis", OptionSpin, 10, 1000, 40, &timeDesiredMillis, nullptr},
    {"TimeBookExitMoves", OptionSpin, 0, 20, 0, &timeBookExitMoves, nullptr},
    {"ExtraExtendInCheck", OptionCheck, 0, 0, 0, &extraExtendInCheck, nullptr},
    {"", -1, 0, 0, 0, nullptr, nullptr},
};

void UciCommand() {
    // Indexed by OptionType, so the order must follow the enum: spin 0, check 1, button 2, string
    // 3.
    static const char *typeNames[] = {"spin", "check", "button", "string"};
    PrintFlush("id name %s %s\n", EngineName, EngineVersion);
    PrintFlush("id author The Tavrinn developers\n");
    PrintFlush("id author Search and evaluation by the Tavrinn developers\n");
    PrintFlush("id author Endgame databases by the Tavrinn developers\n");
    for (const OptionRow *row = OptionTable; row->type >= 0; row++) {
        char line[400];
        // n is the length so far and each later piece is appended at line + n. The Hash row ends
        // up as "option name Hash type spin min 1 max 65536 default 32".
        int n = std::snprintf(line, sizeof line, "option name %s type %s", row->name,
                              typeNames[row->type]);
        // A button matches none of these branches, since it has neither a range nor a default.
        if (row->type == OptionSpin)
            n += std::snprintf(line + n, sizeof line - n, " min %d max %d default %d", row->min,
                               row->max, row->defaultValue);
        else if (row->type == OptionCheck)
            n += std::snprintf(line + n, sizeof line - n, " default %s",
                               row->defaultValue ? "true" : "false");
        else if (row->type == OptionString)
            n += std::snprintf(line + n, sizeof line - n, " default NULL");
        PrintFlush("%s\n", line);
    }
    // Has to come last: it tells the interface that the option list is complete.
    PrintFlush("uciok\n");
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first n characters of a and b agree when case is ignored (an end of text ends the match).
bool SameIgnoringCase(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // can hold for non-ASCII text.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
        // Both texts end here together. If only one had ended, the comparison above would already
        // have failed, so neither is read past its terminator.
        if (!a[i]) return true;
    }
    return true;
}

// The text after the word "value" and its blanks, or nullptr when the word is missing.
const char *FindValue(const char *text) {
    // A hit inside a longer word is skipped and the search resumes five characters later: in "
    // myvalue value 7" the first hit fails the word test and the second yields "7".
    for (const char *p = text; (p = std::strstr(p, "value")); p += 5) {
        const bool startsWord = p == text || IsBlank(p[-1]);
        if (!startsWord || (p[5] && !IsBlank(p[5]))) continue;
        p += 5;
        while (IsBlank(*p)) p++;
        // The result may be an empty string when nothing follows the word. That empties a
        // directory option, but is refused as a number or a truth value.
        return p;
    }
    return nullptr;
}

// A whole decimal number; values beyond 64 bits saturate.
bool ReadOptionNumber(const char *text, long long &value) {
    char *end = nullptr;
    value = std::strtoll(text, &end, 10);
    // Needs at least one digit and nothing after the number, so "" and "64 MB" both fail.
    return end != text && !*end;
}

}  // namespace

void SetOptionCommand(const char *text) {
    // Names are matched without regard to case, as interfaces may send them.
    const OptionRow *row = OptionTable;
    // Declared outside the loop because the matched name's length is needed again to find where
    // the value text begins.
    size_t length = 0;
    for (; row->type >= 0; row++) {
        length = std::strlen(row->name);
        // The character after the name must be a blank or the end, so "hash value 64" finds Hash
        // while "HashFull" does not. It is read only after the whole name has matched, which
        // proves that the text is long enough.
        if (SameIgnoringCase(text, row->name, length) && (IsBlank(text[length]) || !text[length]))
            break;
    }
    if (row->type < 0) {
        PrintFlush("info string Optional unknown: %s\n", text);
        return;
    }
    // Buttons are finished before the search for a value because they take none.
    if (row->type == OptionButton) {
        const bool worked = row->handler && row->handler(0);
        PrintFlush("info string Button %s pushed, action worked %s\n", row->name,
                   worked ? "true" : "false");
        return;
    }
    // The search starts behind the name, so the name itself cannot supply the word "value".
    const char *value = FindValue(text + length);
    if (!value) {
        PrintFlush("info string Optional %s needs a value\n", row->name);
        return;
    }
    if (row->type == OptionString) {
        char *buffer = static_cast<char *>(row->variable);
        // A path that does not fit is refused whole instead of being cut to a different path.
        // Equality is refused too, since the terminator needs a place.
        if (std::strlen(value) >= size_t(DirectoryLength)) {
            PrintFlush("info string Optional %s value longer than %d characters, unchanged\n",
                       row->name, DirectoryLength - 1);
            return;
        }
        std::snprintf(buffer, DirectoryLength, "%s", value);
        PrintFlush("info string Optional %s %s\n", row->name, buffer);
    } else if (row->type == OptionCheck) {
        uint8_t *flag = static_cast<uint8_t *>(row->variable);
        // The counts 6 and 5 include the terminator, so "falsehood" or "trueish" is not accepted.
        const bool isFalse = SameIgnoringCase(value, "false", 6);
        const bool isTrue = SameIgnoringCase(value, "true", 5);
        if (isFalse || isTrue) {
            *flag = isTrue;
            if (row->handler) row->handler(0);
        } else {
            // The flag is left alone and the line below then reports its current state.
            PrintFlush("info string Optional %s value %s is not true or false\n", row->name, value);
        }
        PrintFlush("info string Optional %s %s\n", row->name, *flag ? "true" : "false");
    } else {
        long long wide = 0;
        if (!ReadOptionNumber(value, wide)) {
            PrintFlush("info string Optional %s value %s is not a number, unchanged\n", row->name,
                       value);
            return;
        }
        // Read in 64 bits and clamped, so that no value wraps into the range.
        if (wide < row->min || wide > row->max)
            PrintFlush("info string Optional %s value %s out of range %d..%d\n", row->name, value,
                       row->min, row->max);
        // With the Hash range 1..65536, a request for 100000 becomes 65536 and one for 0 becomes
        // 1. The narrowing to int is exact because the limits are ints.
        int v = int(std::clamp<long long>(wide, row->min, row->max));
        int32_t *variable = static_cast<int32_t *>(row->variable);
        // Stored before the handler runs, because handlers such as MaterialHandler drop their
        // argument and rely on the variable.
        if (variable) *variable = v;
        if (row->handler) {
            const int replacement = row->handler(v);
            // The handler has the last word: if 64 was asked for and it returns 32, both the
            // variable and the reply say 32. That is why the variable is written a second time.
            if (replacement) v = replacement;
            if (variable) *variable = v;
        }
        PrintFlush("info string Optional %s %d\n", row->name, v);
    }
}
