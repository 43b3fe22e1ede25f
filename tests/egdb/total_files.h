// Test support for the TotalBase reader: temporary table directories, tables written from
// value arrays, constant tables of any size, and positions set from table placements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/position.h"
#include "egdb/total.h"

// A fresh directory under the system's temporary directory, removed with its contents.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Clears every TotalBase registration and cache (prints the cache line).
void ResetTotalBases();

// Shape of a short name ("Qr") as the reader registers it.
TotalTable ShapeOf(const char *shortName);

// Writes the table from its value bytes through the generator's writer; "" or the message.
std::string WriteTable(const std::string &dir, const char *shortName, const std::vector<uint8_t> &values,
                       int layout = 0);

// Writes a table whose every position has the value, in super-block layout, each super-block
// holding one encoded block that all its entries share: cheap for tables of any size.
void WriteConstantTable(const std::string &dir, const char *shortName, uint8_t value);

// Sets the position of a placement in the table's frame (either family); with whiteToMove false
// the colours are swapped and the ranks flipped. pairs, when given, receives the white pawns of
// the Z units. False when the placement is no legal position.
bool SetPlacement(Position &pos, const TableShape &table, const TablePlacement &pl,
                  bool whiteToMove, Bitboard *pairs = nullptr);
