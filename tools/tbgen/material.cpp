// Materials: names, tables, successors, sizes and the order of a run.
#include "tbgen/material.h"

#include <algorithm>
#include <set>

namespace tbgen {

namespace {

// Strongest first: the order of letters in table and material names.
const int KindOrder[5] = {CodeQueen, CodeRook, CodeBishop, CodeKnight, CodePawn};

int KindRank(int kind) { return int(std::find(KindOrder, KindOrder + 5, kind) - KindOrder); }

void SortKinds(std::vector<int> &kinds) {
    std::sort(kinds.begin(), kinds.end(), [](int a, int b) { return KindRank(a) < KindRank(b); });
}

std::string Letters(const std::vector<int> &kinds, bool upper) {
    std::string s;
    for (int kind : kinds) s += upper ? LetterOfCode(kind) : LetterOfCode(kind | CodeOpponent);
    return s;
}

int KindOfLetter(char c) {
    switch (c) {
    case 'Q': return CodeQueen;
    case 'R': return CodeRook;
    case 'B': return CodeBishop;
    case 'N': return CodeKnight;
    case 'P': return CodePawn;
    default: return 0;
    }
}

} // namespace

// Two materials are the same pair of tables when their table names agree as sets.
std::string MaterialKey(const Material &m) {
    std::vector<std::string> names = TableNames(m);
    std::sort(names.begin(), names.end());
    std::string key;
    for (auto &n : names) key += n + "/";
    return key;
}

int MenOf(const Material &m) { return 2 + int(m.white.size() + m.black.size()) + 2 * m.pairs; }

bool ParseMaterial(const std::string &text, Material &m, std::string &error) {
    m = Material();
    if (!text.empty() && text[0] == 'Z') {
        // A Z table name: the pairs, then units of the side to move (upper) and the other side;
        // or the pairs and the units spelled as other materials are ("ZQvKR" for ZQr).
        size_t i = 0;
        while (i < text.size() && text[i] == 'Z') ++m.pairs, ++i;
        const size_t v = text.find('v');
        const bool spelled = v != std::string::npos && v + 1 < text.size() && text[v + 1] == 'K';
        for (; i < text.size(); ++i) {
            if (spelled && (i == v || i == v + 1)) continue;
            char c = text[i];
            bool black = spelled ? i > v : c >= 'a';
            int kind = KindOfLetter(char(!spelled && c >= 'a' ? c - 'a' + 'A' : c));
            if (!kind) {
                error = "unknown unit '" + std::string(1, c) + "' in " + text;
                return false;
            }
            (black ? m.black : m.white).push_back(kind);
        }
        if (MenOf(m) > 6) {
            error = text + ": Z tables hold one pair and at most two units, or two pairs";
            return false;
        }
        SortKinds(m.white);
        SortKinds(m.black);
        return true;
    }
    size_t v = text.find('v');
    if (text.size() < 3 || text[0] != 'K' || v == std::string::npos || v + 1 >= text.size() ||
        text[v + 1] != 'K') {
        error = "malformed material '" + text + "' (write it as KQvKR, KPvK, ...)";
        return false;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (i == v || i == v + 1) continue;
        int kind = KindOfLetter(text[i]);
        if (!kind) {
            error = "unknown unit '" + std::string(1, text[i]) + "' in " + text;
            return false;
        }
        (i < v ? m.white : m.black).push_back(kind);
    }
    if (m.white.size() + m.black.size() == 0) {
        error = text + ": two bare kings need no table";
        return false;
    }
    if (m.white.size() + m.black.size() > 4) {
        error = text + ": at most six men (four units besides the kings)";
        return false;
    }
    SortKinds(m.white);
    SortKinds(m.black);
    return true;
}

std::string MaterialName(const Material &m) {
    if (m.pairs) return std::string(m.pairs, 'Z') + Letters(m.white, true) + Letters(m.black, false);
    return "K" + Letters(m.white, true) + "vK" + Letters(m.black, true);
}

std::vector<std::string> TableNames(const Material &m) {
    std::string z(m.pairs, 'Z');
    std::string w = z + Letters(m.white, true) + Letters(m.black, false);
    std::string b = z + Letters(m.black, true) + Letters(m.white, false);
    if (w == b) return {w};
    return {w, b};
}

std::string SubdirOf(const Material &m) {
    return m.pairs ? "Z" : std::to_string(MenOf(m));
}

std::vector<Material> MaterialsOfMen(int men) {
    std::vector<Material> out;
    std::set<std::string> seen;
    auto add = [&](Material m) {
        SortKinds(m.white);
        SortKinds(m.black);
        if (seen.insert(MaterialKey(m)).second) out.push_back(m);
    };
    int units = men - 2;
    // Every split of the units between the two sides, the stronger (more units) side white.
    std::vector<int> kinds(KindOrder, KindOrder + 5);
    std::vector<std::vector<int>> multisets[5];
    multisets[0].push_back({});
    for (int n = 1; n <= 4; ++n)
        for (auto &prev : multisets[n - 1])
            for (int k = 0; k < 5; ++k) {
                if (!prev.empty() && KindRank(prev.back()) > k) continue;
                auto next = prev;
                next.push_back(KindOrder[k]);
                multisets[n].push_back(next);
            }
    for (int w = units; w >= (units + 1) / 2; --w)
        for (auto &a : multisets[w])
            for (auto &b : multisets[units - w]) add({a, b, 0});
    if (men == 4) {
        // The Z tables come with the 4-man ones: every capture from them leads to 4-man tables
        // (or, from the two-pair table, to the one-pair tables).
        add({{}, {}, 1});
        for (int kind : kinds) {
            add({{kind}, {}, 1});
            add({{}, {kind}, 1});
        }
        add({{}, {}, 2});
    }
    if (men == 6) {
        // One pair and two units: six men, captured down to 5-man tables (the two-pair table
        // came with the 4-man ones).
        for (auto &a : multisets[2]) add({a, {}, 1});
        for (int x : kinds)
            for (int y : kinds) add({{x}, {y}, 1});
    }
    return out;
}

std::vector<Material> Successors(const Material &m) {
    std::vector<Material> out;
    std::set<std::string> seen;
    auto add = [&](Material s) {
        SortKinds(s.white);
        SortKinds(s.black);
        if (s.white.size() + s.black.size() + s.pairs == 0) return;  // bare kings: a draw
        // The stronger side white, as users write materials (a Z table's pairs belong to both).
        if (s.white.size() < s.black.size() ||
            (s.white.size() == s.black.size() &&
             std::lexicographical_compare(s.black.begin(), s.black.end(), s.white.begin(), s.white.end(),
                                          [](int a, int b) { return KindRank(a) < KindRank(b); })))
            std::swap(s.white, s.black);
        if (seen.insert(MaterialKey(s)).second) out.push_back(s);
    };
    if (m.pairs == 2) {
        // Without pairs side by side, a capture takes a pawn by a king: one pair and a free pawn.
        add({{CodePawn}, {}, 1});
        return out;
    }
    // Captures: the pairs dissolve into pawns once a unit is taken.
    Material full = m;
    for (int i = 0; i < m.pairs; ++i) full.white.push_back(CodePawn), full.black.push_back(CodePawn);
    full.pairs = 0;
    for (int side = 0; side < 2; ++side) {
        const std::vector<int> &units = side ? full.black : full.white;
        for (size_t i = 0; i < units.size(); ++i) {
            Material s = full;
            auto &v = side ? s.black : s.white;
            v.erase(v.begin() + long(i));
            add(s);
        }
    }
    // Promotions of free pawns, with or without a capture; the pairs stay.
    for (int side = 0; side < 2; ++side) {
        const std::vector<int> &units = side ? m.black : m.white;
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i] != CodePawn) continue;
            for (int promo : {CodeQueen, CodeRook, CodeBishop, CodeKnight}) {
                Material s = m;
                (side ? s.black : s.white)[i] = promo;
                add(s);
                const std::vector<int> &others = side ? s.white : s.black;
                for (size_t j = 0; j < others.size(); ++j) {
                    if (others[j] == CodePawn) continue;  // no pawn stands on the last rank
                    Material c = s;
                    auto &v = side ? c.white : c.black;
                    v.erase(v.begin() + long(j));
                    add(c);
                }
            }
        }
    }
    return out;
}

IndexFamily GeneratorFamily(const std::string &tableName) {
    return tableName.size() >= MaxUnits ? IndexFamily::Total : IndexFamily::Triple;
}

uint64_t GeneratorPositions(const std::string &tableName) {
    TableShape shape;
    TableShapeFromName(tableName.c_str(), GeneratorFamily(tableName), shape);
    return shape.positions;
}

uint64_t IndexPositions(const Material &material) {
    uint64_t total = 0;
    for (const std::string &name : TableNames(material)) total += GeneratorPositions(name);
    return total;
}

bool HasTripleFile(const std::string &tableName) {
    TableShape shape;
    TableShapeFromName(tableName.c_str(), IndexFamily::Triple, shape);
    return shape.positions < TripleMaxPositions;
}

bool HasTripleFiles(const Material &material) {
    for (const std::string &name : TableNames(material))
        if (!HasTripleFile(name)) return false;
    return true;
}

uint64_t MemoryNeeded(const Material &material) {
    // A two-byte code a slot, finished into the values in place; the lowest undone ply of every
    // 256 slots; the capture outcomes of the tables with a TripleBase file; the file writers'
    // buffers.
    uint64_t positions = 0, captures = 0;
    for (const std::string &name : TableNames(material)) {
        const uint64_t n = GeneratorPositions(name);
        positions += n;
        if (HasTripleFile(name)) captures += n / 4;
    }
    return positions * 2 + positions / 128 + captures + WriterBufferBytes;
}

namespace {

void Visit(const Material &m, std::set<std::string> &seen, std::vector<Material> &out) {
    if (!seen.insert(MaterialKey(m)).second) return;
    for (const Material &s : Successors(m))
        Visit(s, seen, out);
    out.push_back(m);
}

} // namespace

RunOrder OrderOfRun(const std::vector<Material> &requested) {
    RunOrder run;
    std::set<std::string> seen;
    for (const Material &m : requested) {
        run.wanted.insert(MaterialKey(m));
        Visit(m, seen, run.order);
    }
    for (const Material &m : run.order)
        for (const Material &s : Successors(m))
            run.dependencies.insert(MaterialKey(s));
    return run;
}

}  // namespace tbgen
