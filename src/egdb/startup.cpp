/*
 * Runs the initialisers of the board, evaluation and database readers in one fixed sequence,
 * behind a static flag that makes repeated calls return at once.
 */
#include "egdb/startup.h"

#include "board/movegen.h"
#include "board/tables.h"
#include "egdb/index.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "eval/kpk.h"
#include "eval/material_table.h"
#include "eval/noise.h"
#include "eval/pawns.h"
#include "eval/psq.h"
#include "eval/shelter.h"

void InitDatabaseReaders() {
    static bool done = false;
    if (done) return;
    done = true;
    // The order of the engine's start-up.
    AllocatePawnHash(2);
    InitCaptureOrder();
    InitAttackTables();
    InitDatabaseIndex();
    // Must follow InitDatabaseIndex; it starts with an empty registry and no tables.
    InitTotalBases();
    InitEvaluationNoise();
    BuildShelterTable();
    SetMaterialDefaults();
    BuildMaterialTable();
    BuildPieceSquare();
    BuildKpkTable();
    InitTripleBases();
}
