/*
 * Looks up distances to mate in tables on disk through the gtb-probe library, or answers false
 * when the build lacks it. The first probe sets the library up for the whole process. A probe
 * turns the placement and side fields of the FEN into the library's piece lists, and the plies it
 * gets back into signed moves.
 */
#include "support/gaviota_referee.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#ifdef TAVRINN_HAVE_GAVIOTATB
#include <gtb-probe.h>
#endif

namespace {

constexpr const char *GaviotaPath = "/usr/share/gaviotatb/gtb4";

} // namespace

bool GaviotaAvailable(std::string &reason) {
#ifndef TAVRINN_HAVE_GAVIOTATB
    reason = "libgaviotatb-dev not found when building: no gaviotatb referee";
    return false;
#else
    // One table file stands for the set: when kqk can be read, the data counts as installed.
    if (access((std::string(GaviotaPath) + "/kqk.gtb.cp4").c_str(), R_OK) == 0) return true;
    reason = std::string("gaviotatb data missing in ") + GaviotaPath;
    return false;
#endif
}

bool GaviotaMate(const std::string &fen, int &mate) {
#ifndef TAVRINN_HAVE_GAVIOTATB
    (void)fen;
    (void)mate;
    return false;
#else
    // The library keeps the path list for the life of the process: held here, it stays reachable.
    static const char **paths = nullptr;
    // A static initialiser runs once, even with several threads calling, and its result is kept,
    // so a failed set-up is not tried again.
    static const bool ready = [] {
        paths = tbpaths_init();
        paths = tbpaths_add(paths, GaviotaPath);
        tb_init(0, tb_CP4, paths);
        tbcache_init(4 << 20, 0);
        return tb_is_initialized() != 0;
    }();
    if (!ready) return false;
    unsigned wSq[4], bSq[4];
    unsigned char wPc[4], bPc[4];
    int nw = 0, nb = 0, rank = 7, file = 0;
    size_t i = 0;
    for (; i < fen.size() && fen[i] != ' '; i++) {
        const char c = fen[i];
        if (c == '/') {
            rank--;
            file = 0;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            file += c - '0';
        } else {
            const char *kinds = "pnbrqk";
            const char *k = std::strchr(kinds, std::tolower(static_cast<unsigned char>(c)));
            // A side that already holds three men takes no more, which keeps index 3 free for the
            // end markers written after the loop.
            if (!k || nw > 2 || nb > 2) return false;
            static const unsigned char Pieces[] = {tb_PAWN, tb_KNIGHT, tb_BISHOP,
                                                   tb_ROOK, tb_QUEEN,  tb_KING};
            const unsigned square = unsigned(rank * 8 + file++);
            if (std::isupper(static_cast<unsigned char>(c)))
                wSq[nw] = square, wPc[nw++] = Pieces[k - kinds];
            else
                bSq[nb] = square, bPc[nb++] = Pieces[k - kinds];
        }
    }
    wSq[nw] = bSq[nb] = tb_NOSQUARE;
    wPc[nw] = bPc[nb] = tb_NOPIECE;
    const bool white = i + 1 < fen.size() && fen[i + 1] == 'w';
    unsigned info = 0, plies = 0;
    if (!tb_probe_hard(white ? tb_WHITE_TO_MOVE : tb_BLACK_TO_MOVE, tb_NOSQUARE, tb_NOCASTLE, wSq,
                       bSq, wPc, bPc, &info, &plies))
        return false;
    // A win in 5 plies gives (5 + 1) / 2 = 3 moves; a loss in 4 plies gives -2.
    if (info == tb_DRAW)
        mate = 0;
    else if ((info == tb_WMATE) == white)
        mate = int(plies + 1) / 2;
    else
        mate = -int(plies / 2);
    return info == tb_DRAW || info == tb_WMATE || info == tb_BMATE;
#endif
}
