// The tables known to a run: each one's shape and values, held whole or read through its
// distance file in the block cache, and the registry that finds a position's table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "egdb/index.h"
#include "tbgen/distance_cache.h"

namespace tbgen {

// One table: its shape and its values (distances) for every index, held whole (the table being
// made or verified, small tables) or read through its distance file in the block cache.
struct Table {
    std::string name;
    TableShape shape;
    std::vector<int16_t> value;
    std::unique_ptr<DistanceFile> file; // when not held whole
    // A table just made with a TripleBase file: its CaptureOutcome per index, until it is written.
    std::vector<uint8_t> captures;
};

// Tables whose values take at most this many bytes, and at most an eighth of the block cache,
// are held whole when loaded; larger ones are read through the cache.
constexpr uint64_t WholeTableBytes = uint64_t(32) << 20;
bool HeldWhole(uint64_t positions);
inline bool HeldWholeWhenLoaded(const Table &t) {
    return HeldWhole(t.shape.positions);
}

// Entries of the table's values, whole or through its file; 0 when it has none.
inline uint64_t EntriesOf(const Table &t) {
    return !t.value.empty() ? t.value.size() : t.file ? t.file->entries : 0;
}
// The value at an index below EntriesOf(t). False when the distance file cannot be read (the
// cache reports it once; CacheReadError gives the message).
inline bool ValueAt(const Table &t, uint64_t index, int16_t &value) {
    if (index < t.value.size()) {
        value = t.value[index];
        return true;
    }
    return t.file && ReadDistance(*t.file, index, value);
}
// Drops the whole values and opens the table's distance file through the shared cache.
bool ReadThroughCache(Table &t, const std::string &path, std::string &error);

// The tables known to this run, with the registry that finds a position's table.
struct TableSet {
    DbRegistry *registry;
    std::vector<Table *> tables;
    std::vector<TableShape> shapes;
    TableSet();
    ~TableSet();
    Table *Find(const std::string &name) const;
    int NumberOf(const Table *t) const; // its number in the registry, -1 when not in the set
    Table *Add(const std::string &name);  // registers an empty table
};

// The distance file of a table that a run writes: "DIR/dtm/NAME.dtm".
std::string DistancePath(const std::string &dir, const std::string &name);
// Reads the distance file of a table written by a run: whole when asked or when
// HeldWholeWhenLoaded, else through the block cache.
bool LoadDistances(const std::string &dir, const std::string &name, TableSet &set,
                   bool whole = false);

}  // namespace tbgen
