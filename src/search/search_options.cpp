/*
 * Start values of the search settings, kept as plain globals.
 */
#include "search/search_options.h"

uint8_t verifyNullMove = 1;
uint8_t allowInstantMove = 1;
int32_t multiPv = 1;
int32_t multiCentiPawnPv = 65535;
uint8_t splitAtCut = 1;
int32_t splitDepthCut = 16;
int32_t splitDepthAll = 14;
int32_t splitDepthPv = 14;
uint8_t alwaysAnalyze = 0;
// With infiniteAnalysis set, nonzero keeps exact table entries from ending PV nodes.
uint8_t tryPvInAnalysis = 1;
uint8_t extraExtendInCheck = 0;
int32_t hashMegabytes = 32;
int32_t pvHashMegabytes = 1;
uint8_t ponderOption = 0;
uint8_t sendCurrmove = 0;
