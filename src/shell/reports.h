// The lines sent to the interface while and after a search.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "shell/output.h"
#include "shell/report.h"

// Set once a periodic info line or a PV has been printed in this search.
extern std::atomic<bool> infoPrinted;

// "mate N" or "cp N".
char *ScoreText(int score, char *buffer);
// " lowerbound", " upperbound" or nothing.
const char *BoundText(int score, int alpha, int beta);

// The game's positions since its last irreversible move, the current one last: a printed PV
// ends where the game would end by repetition.
void NoteGameHistory(const PlyState *oldest, int count);

// The periodic "info time ... nodes ... nps" line.
void ReportInfo(int64_t elapsed);
// One "info multipv" line per line of analysis, with its principal variation.
void ReportPV(Position &pos, int64_t elapsed, int alpha, int score, int beta);
// The depth-0 line of a move the databases decided: "info depth 0 score mate N" (cp 0 for a
// draw) with nodes, time and tbhits, and the move.
struct DatabaseMove;
void ReportDatabaseMove(const Position &pos, const DatabaseMove &database);
// "hash ..." and "bestmove X ponder Y", or "bestmove X" when there is no move to ponder on.
void ReportBestMove(Position &pos);

// Points the search's reports (and its stop test after each iteration) and the time check's
// periodic line at the routines that print them. Start-up calls it before anything can report.
void InstallSearchReports();
