/*
 * Gives each report callback an empty default, so calling one needs no null check.
 */
#include "search/search_reports.h"

namespace {

void NoDepth(int) {}
void NoCurrentMove(Move, int) {}
void NoLines(Position &, int, int, int) {}
void NoStopTest(Position &, int) {}
void NoText(const char *) {}

} // namespace

SearchReports searchReports = {NoDepth, NoCurrentMove, NoLines, NoStopTest, NoText};
