// The table set: storage of the tables' values and the policy of holding them whole.
#include "tbgen/table_set.h"

#include <cstdio>

#include "tbgen/material.h"

namespace tbgen {

TableSet::TableSet() : registry(new DbRegistry) {
    ClearRegistry(*registry);
    shapes.reserve(1024);
}

TableSet::~TableSet() {
    for (Table *t : tables) delete t;
    delete registry;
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
    int number = int(tables.size());
    tables.push_back(t);
    shapes.push_back(t->shape);
    RegisterTable(*registry, number, t->shape);
    return t;
}

bool HeldWhole(uint64_t positions) {
    const uint64_t bytes = positions * sizeof(int16_t);
    return bytes <= WholeTableBytes && bytes <= DistanceCacheBytes() / 8;
}

bool ReadThroughCache(Table &t, const std::string &path, std::string &error) {
    if (!OpenDistanceFile(SharedDistanceCache(), path, t.shape.positions, t.file, error))
        return false;
    std::vector<int16_t>().swap(t.value);
    return true;
}

std::string DistancePath(const std::string &dir, const std::string &name) {
    return dir + "/dtm/" + name + ".dtm";
}

bool LoadDistances(const std::string &dir, const std::string &name, TableSet &set, bool whole) {
    Table *t = set.Add(name);
    std::string path = DistancePath(dir, name);
    if (!whole && !HeldWholeWhenLoaded(*t)) {
        std::string error;
        return ReadThroughCache(*t, path, error);
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<int16_t> values(t->shape.positions);
    bool ok = std::fread(values.data(), sizeof(int16_t), values.size(), f) == values.size() &&
              std::fgetc(f) == EOF;
    std::fclose(f);
    if (ok) {
        t->value.swap(values);
        CloseDistanceFile(t->file);
    }
    return ok;
}

}  // namespace tbgen
