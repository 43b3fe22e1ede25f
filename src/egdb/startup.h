// Start-up of a program that sets up positions and reads the databases without the engine's
// search and command loop (the table generator, the benchmarks): the board's attack tables
// and keys, the capture order, the evaluation's tables (setting up a position evaluates it),
// the database index and the empty TripleBase and TotalBase readers.
#pragma once

// Runs once; later calls do nothing. Prints the TotalBase cache line, as the engine's
// start-up does.
void InitDatabaseReaders();
