// Settings of the search, set through UCI options.
#pragma once

#include <cstdint>

extern uint8_t verifyNullMove;         // VerifyNullMove
extern uint8_t allowInstantMove;       // AllowInstantMoveFromHash
extern int32_t multiPv;                // MultiPV
extern int32_t multiCentiPawnPv;       // MultiCentiPawnPV
extern uint8_t splitAtCut;             // SplitAtCUT
extern int32_t splitDepthCut;          // SplitDepthCUT
extern int32_t splitDepthAll;          // SplitDepthALL
extern int32_t splitDepthPv;           // SplitDepthPV
extern uint8_t alwaysAnalyze;          // AlwaysAnalyze
extern uint8_t tryPvInAnalysis;        // TryPVinAnalysis
extern uint8_t extraExtendInCheck;     // ExtraExtendInCheck
extern int32_t hashMegabytes;          // Hash
extern int32_t pvHashMegabytes;        // PVHash
extern uint8_t ponderOption;           // Ponder
extern uint8_t sendCurrmove;           // SendCurrmove
