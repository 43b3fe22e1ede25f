/*
 * Converts a move word to coordinate text, with a letter added for promotions.
 */
#include "shell/report.h"

#include <cstring>

char *MoveText(Move move, char *buffer) {
    if (!(move & MoveMask)) {
        std::strcpy(buffer, "NULL");
        return buffer;
    }
    const Square from = FromSq(move), to = ToSq(move);
    char *p = buffer;
    *p++ = char('a' + FileOf(from));
    *p++ = char('1' + RankOf(from));
    *p++ = char('a' + FileOf(to));
    *p++ = char('1' + RankOf(to));
    // Promotion flags 4 to 7 pick n, b, r or q; the digits only fill the lower places.
    if (FlagOf(move) >= FlagPromoKnight) *p++ = "0123nbrq"[FlagOf(move)];
    *p = 0;
    return buffer;
}
