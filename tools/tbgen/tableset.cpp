#include <cstdio>
#include <cstring>

#include "tbgen/board.h"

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

Table *TableSet::Add(const std::string &name) {
    if (Table *t = Find(name)) return t;
    Table *t = new Table;
    t->name = name;
    TableShapeFromName(name.c_str(), t->shape);
    int number = int(tables.size());
    tables.push_back(t);
    shapes.push_back(t->shape);
    RegisterTable(*registry, number, t->shape.code);
    return t;
}

bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value) {
    if (PopCount(board.occ) == 2) {  // bare kings
        value = 0;
        return true;
    }
    Bitboard whitePawns = 0, blackPawns = 0;
    for (Bitboard u = board.occ; u;) {
        Square s = PopLsb(u);
        if (board.sq[s] == CodePawn) whitePawns |= Bit(s);
        if (board.sq[s] == (CodePawn | CodeOpponent)) blackPawns |= Bit(s);
    }
    Bitboard candidates = PairCandidatesOf(whitePawns, blackPawns);
    // The Z tables first, as the readers try them, then with fewer pairs.
    for (;;) {
        Signature sig;
        SignatureOf(board, whiteToMove, candidates, sig);
        int table;
        uint64_t index;
        if (sig.count <= MaxUnits &&
            SignatureToTable(*set.registry, set.shapes.data(), sig, table, index)) {
            const Table *t = set.tables[table];
            if (index < t->value.size()) {
                value = t->value[index];
                return value != Illegal;
            }
        }
        if (!candidates) return false;
        candidates &= candidates - 1;
    }
}

}  // namespace tbgen
