// The tables known to a run: each one's shape, its values held whole while it is made or
// verified, else its TotalBase files read through the block cache, and the registries that
// find a position's table and its TotalBase index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "egdb/index.h"
#include "tbgen/block_cache.h"
#include "tbgen/material.h"

namespace tbgen {

// One table: its shape and, while it is made or verified, its values (distances) for every
// index; a complete table that later tables look up is read from its own TotalBase files.
struct Table {
    std::string name;
    TableShape shape;
    TableShape totalShape; // its TotalBase numbering
    std::vector<int16_t> value;
    std::unique_ptr<TotalFiles> files; // when complete and looked up
    // A table just made with a TripleBase file: its CaptureOutcome per index, until it is written.
    std::vector<uint8_t> captures;
};

// The tables known to this run, with the registries that find a position's table in the
// generator's numbering and in the TotalBase numbering (under the same table numbers).
struct TableSet {
    DbRegistry *registry;
    DbRegistry *totalRegistry;
    std::vector<Table *> tables;
    std::vector<TableShape> shapes, totalShapes;
    TableSet();
    ~TableSet();
    Table *Find(const std::string &name) const;
    int NumberOf(const Table *t) const; // its number in the registry, -1 when not in the set
    Table *Add(const std::string &name);  // registers an empty table
};

// Opens the TotalBase files of the material's tables in dir (adding them to the set) for the
// look-ups of later tables, through the shared block cache, and lets their values go. False
// with a message when a file cannot be read.
bool OpenTableFiles(const std::string &dir, const Material &m, TableSet &set, std::string &error);

// Positions of the TotalBase tables read through the cache so far: the bytes the cache would
// hold to keep them all.
uint64_t CachedPositions(const TableSet &set);

}  // namespace tbgen
