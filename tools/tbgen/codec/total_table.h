// A whole TotalBase table from a generator's values: every position index of the table is
// turned into its placement and signature, the caller gives the value byte of the signature,
// and the files are written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "egdb/index.h"
#include "total_writer.h"

// Value byte of a loss after the given number of plies (0: checkmated now).
inline int TotalLossValue(int plies) { return TotalMatedNow + plies / 2; }

// The signature of a placement of a TotalBase table (side to move White, units in square
// order as a reader builds them); false when two units or a unit and a king share a square.
bool PlacementSignature(const uint8_t code[MaxUnits], const TablePlacement &placement, Signature &sig);

// Writes DIR/COMP.<display name> and DIR/iCOMP.<display name> of the table with the short name
// ("Qr"): valueOf gives the byte of each placement that is a position (0 for none; the writer
// refuses bytes above 250). Runs valueOf on the given number of threads. Placements that are
// no position, and bytes of 0, are stored as the byte before them (longer runs, smaller files):
// no reader probes them. The values are made batchBlocks blocks at a time as WriteTotalBase
// encodes them (0: its default).
bool WriteTotalTable(const std::string &directory, const char *shortName,
                     const std::function<uint8_t(const Signature &)> &valueOf, int threads,
                     TotalWriteStats &stats, std::string &message, uint64_t batchBlocks = 0);
