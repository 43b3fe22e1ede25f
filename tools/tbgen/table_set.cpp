// The table set: its registries and the tables read from their TotalBase files.
#include "tbgen/table_set.h"

#include "egdb/total.h"

namespace tbgen {

// Gives each table one number that indexes tables, shapes and totalShapes alike and is registered
// in both registries, so a position found in either numbering leads to the same Table. Add assigns
// the number; OpenTableFiles later trades a table's in-memory values for its files. The set owns
// its tables and registries.
TableSet::TableSet() : registry(new DbRegistry), totalRegistry(new DbRegistry) {
    ClearRegistry(*registry);
    ClearRegistry(*totalRegistry);
    // Up to 1024 tables the shapes never move in memory, which a MoveIndexer relies on by keeping
    // a pointer into them.
    shapes.reserve(1024);
    totalShapes.reserve(1024);
}

TableSet::~TableSet() {
    for (Table *t : tables) delete t;
    delete registry;
    delete totalRegistry;
}

Table *TableSet::Find(const std::string &name) const {
    for (Table *t : tables)
        if (t->name == name) return t;
    return nullptr;
}

int TableSet::NumberOf(const Table *t) const {
    for (size_t i = 0; i < tables.size(); ++i)
        if (tables[i] == t) return int(i);
    return -1;
}

Table *TableSet::Add(const std::string &name) {
    if (Table *t = Find(name)) return t;
    Table *t = new Table;
    t->name = name;
    TableShapeFromName(name.c_str(), GeneratorFamily(name), t->shape);
    TableShapeFromName(name.c_str(), IndexFamily::Total, t->totalShape);
    // Taken before the pushes: with three tables present the new one gets 3, its index in each
    // vector.
    int number = int(tables.size());
    tables.push_back(t);
    shapes.push_back(t->shape);
    totalShapes.push_back(t->totalShape);
    RegisterTable(*registry, number, t->shape);
    RegisterTable(*totalRegistry, number, t->totalShape);
    return t;
}

bool OpenTableFiles(const std::string &dir, const Material &m, TableSet &set, std::string &error) {
    for (const std::string &n : TableNames(m)) {
        Table *t = set.Add(n);
        char display[16];
        TotalDisplayName(n.c_str(), display);
        if (!OpenTotalFiles(SharedBlockCache(), dir + "/" + SubdirOf(m), display,
                            t->totalShape.positions, t->files, error))
            return false;
        // Swapping with an empty temporary releases the memory, where clear() would keep the
        // capacity.
        std::vector<int16_t>().swap(t->value);
    }
    return true;
}

uint64_t CachedPositions(const TableSet &set) {
    uint64_t positions = 0;
    for (const Table *t : set.tables)
        if (t->files) positions += t->files->positions;
    return positions;
}

}  // namespace tbgen
