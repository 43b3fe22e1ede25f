#include "eval/kpk.h"

uint8_t KpkTable[2][64 * 64][6];

namespace {

// The king steps from each square, ended by -1, and the square with its neighbours as a set.
int8_t KingSteps[64][9];
uint64_t KingZone[64];

// Positions of the rank being solved whose successors changed since they were last computed,
// per side to move.
bool Stale[2][64 * 64];

int RankOf(int s) { return s >> 3; }
int FileOf(int s) { return s & 7; }

// Kings on a and b would touch or share a square.
bool Touching(int a, int b) { return (KingZone[a] >> b) & 1; }

// The pawn file, as a bit, for which a pawn on rank r stands on square s.
unsigned PawnOn(int s, int r) { return RankOf(s) == r ? 1u << FileOf(s) : 0u; }

// The pawn files for which a pawn on rank r attacks square s.
unsigned PawnAttacks(int s, int r) {
    if (RankOf(s) != r + 1) return 0;
    unsigned around = (2u << FileOf(s)) | (1u << FileOf(s) >> 1);
    return around & 0xFFu;
}

void InitKingSteps() {
    for (int s = 0; s < 64; s++) {
        int n = 0;
        KingZone[s] = uint64_t(1) << s;
        for (int dr = -1; dr <= 1; dr++)
            for (int df = -1; df <= 1; df++) {
                int r = RankOf(s) + dr, f = FileOf(s) + df;
                if ((dr || df) && r >= 0 && r < 8 && f >= 0 && f < 8) {
                    KingSteps[s][n++] = int8_t(r * 8 + f);
                    KingZone[s] |= uint64_t(1) << (r * 8 + f);
                }
            }
        KingSteps[s][n] = -1;
    }
}

// Pawn files for which a push from rank r wins: onto a won position with the defender to move,
// or, from the seventh rank, onto a promotion square the defending king cannot take.
unsigned PushWins(int wk, int bk, int r) {
    unsigned blocked = PawnOn(wk, r + 1) | PawnOn(bk, r + 1);
    if (r == 6) {
        unsigned safe = 0;
        for (int f = 0; f < 8; f++)
            if (!Touching(56 + f, bk) || Touching(56 + f, wk)) safe |= 1u << f;
        return safe & ~blocked;
    }
    unsigned wins = KpkTable[KpkDefenderToMove][wk * 64 + bk][r] & ~blocked;
    if (r == 1) {
        unsigned doubleBlocked = blocked | PawnOn(wk, 3) | PawnOn(bk, 3);
        wins |= KpkTable[KpkDefenderToMove][wk * 64 + bk][2] & ~doubleBlocked;
    }
    return wins;
}

// Pawn's side to move: a win when some move reaches a won position with the defender to move.
unsigned PawnSideWins(int wk, int bk, int r, unsigned push) {
    unsigned legal = 0xFFu & ~(PawnOn(wk, r) | PawnOn(bk, r) | PawnAttacks(bk, r));
    unsigned wins = push;
    for (const int8_t *to = KingSteps[wk]; *to >= 0; to++)
        if (!Touching(*to, bk))
            wins |= KpkTable[KpkDefenderToMove][*to * 64 + bk][r - 1] & ~PawnOn(*to, r);
    return wins & legal;
}

// Defender to move: a win when it has moves and every one of them loses; taking the pawn and
// stalemate draw. A lone pawn cannot mate, but a move-less king in check would count as lost.
unsigned DefenderLoses(int wk, int bk, int r) {
    unsigned legal = 0xFFu & ~(PawnOn(wk, r) | PawnOn(bk, r));
    unsigned allLose = 0xFFu, anyMove = 0;
    for (const int8_t *to = KingSteps[bk]; *to >= 0; to++) {
        if (Touching(*to, wk)) continue;
        unsigned moveLegal = 0xFFu & ~PawnAttacks(*to, r);
        unsigned loses = KpkTable[KpkPawnSideToMove][wk * 64 + *to][r - 1] & ~PawnOn(*to, r);
        anyMove |= moveLegal;
        allLose &= ~moveLegal | loses;
    }
    return legal & ((allLose & anyMove) | (PawnAttacks(bk, r) & ~anyMove));
}

}  // namespace

// The pawn only moves forward, so ranks are solved from the seventh down: a rank's positions
// depend on themselves (king moves) and on the ranks above (pushes). Each rank starts as all
// draws; a position is recomputed while one of its successors has changed, until nothing
// changes. What remains unproven is a draw.
void BuildKpkTable() {
    InitKingSteps();
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < 64 * 64; k++)
            for (int r = 0; r < 6; r++) KpkTable[side][k][r] = 0;

    for (int r = 6; r >= 1; r--) {
        for (int k = 0; k < 64 * 64; k++)
            Stale[0][k] = Stale[1][k] = !Touching(k >> 6, k & 63);
        bool changed = true;
        while (changed) {
            changed = false;
            for (int k = 0; k < 64 * 64; k++) {
                int wk = k >> 6, bk = k & 63;
                if (Stale[KpkPawnSideToMove][k]) {
                    Stale[KpkPawnSideToMove][k] = false;
                    uint8_t own = uint8_t(PawnSideWins(wk, bk, r, PushWins(wk, bk, r)));
                    if (own != KpkTable[KpkPawnSideToMove][k][r - 1]) {
                        KpkTable[KpkPawnSideToMove][k][r - 1] = own;
                        for (const int8_t *from = KingSteps[bk]; *from >= 0; from++)
                            if (!Touching(wk, *from))
                                Stale[KpkDefenderToMove][wk * 64 + *from] = true;
                        changed = true;
                    }
                }
                if (Stale[KpkDefenderToMove][k]) {
                    Stale[KpkDefenderToMove][k] = false;
                    uint8_t def = uint8_t(DefenderLoses(wk, bk, r));
                    if (def != KpkTable[KpkDefenderToMove][k][r - 1]) {
                        KpkTable[KpkDefenderToMove][k][r - 1] = def;
                        for (const int8_t *from = KingSteps[wk]; *from >= 0; from++)
                            if (!Touching(*from, bk))
                                Stale[KpkPawnSideToMove][*from * 64 + bk] = true;
                        changed = true;
                    }
                }
            }
        }
    }
}
