// The node searches, by node kind, and the root drivers with their results.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"

constexpr int MateScore = 30000;
constexpr int NoScore = -32750;  // no move searched yet
constexpr int MaxRootMoves = 256;

// Quiescence (qdepth counts down from 0 or 1).
template <Color Us> int Quiesce(Position &pos, int beta, int qdepth);
template <Color Us> int QuiesceCheck(Position &pos, int beta, int qdepth);
template <Color Us> int QuiescePv(Position &pos, int alpha, int beta, int qdepth);
template <Color Us> int QuiescePvCheck(Position &pos, int alpha, int beta, int qdepth);

// Full-window node.
template <Color Us> int SearchPv(Position &pos, int alpha, int beta, int depth, bool inCheck);

// Zero-window nodes above depth 9 (alpha = beta - 1).
template <Color Us> int SearchCut(Position &pos, int beta, int depth);
template <Color Us> int SearchAll(Position &pos, int beta, int depth);
template <Color Us> int SearchExclude(Position &pos, int beta, int depth, Move excluded);
template <Color Us> int SearchCutCheck(Position &pos, int beta, int depth);
template <Color Us> int SearchAllCheck(Position &pos, int beta, int depth);
template <Color Us> int SearchExcludeCheck(Position &pos, int beta, int depth, Move excluded);

// Zero-window nodes of depth 2..9.
template <Color Us> int SearchLow(Position &pos, int beta, int depth);
template <Color Us> int SearchLowCheck(Position &pos, int beta, int depth);

struct RootMove {
    Move move;
    int score;
    uint64_t nodes;
};

struct MultiPvLine {
    Move move;
    int score, alpha, beta, depth;
};

// Root results, kept from one search to the next.
extern RootMove rootMoves[MaxRootMoves + 1];
extern MultiPvLine multiPvLines[MaxRootMoves + 1];
extern Move rootBestMove;
extern int rootScore, rootDepth, prevIterScore, lastSearchDepth;
extern bool instantMoveAllowed;
// For time management: the best move is clearly best, contested, failing.
extern std::atomic<bool> easyMove, battleMove, badMove;

// Root moves a search is restricted to ("go ... searchmoves"), ended by 0.
extern Move searchMoves[MaxRootMoves + 1];
extern bool searchMovesGiven;
extern bool analysisMode;

// Forgets the lines of the last search: every search reports only its own.
void ClearLines();

template <Color Us> void IterativeDeepening(Position &pos);
template <Color Us> void AnalysisDeepening(Position &pos);

// Nodes of every search Position.
uint64_t TotalNodes();
