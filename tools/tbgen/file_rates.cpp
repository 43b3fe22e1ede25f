// Measured rates of the generator's files: the summary lines of runs of '3 4', KNNvKN, KRPvKR
// (with the five-man tables it leads to) and KBPvKB (bench/README.md, "Table generator").
#include "tbgen/file_rates.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace tbgen {

namespace {

// Looks up the bits per index position expected of a material's files. The spelling from
// MaterialName is compared with the measured rows, and the first equal name gives its own figures.
// Without one, the number of men and the presence of pawns select a class median, so a caller gets
// usable figures either way and can tell them apart by the measured flag.
struct Measured {
    const char *name;
    double triple, total;
};

// Rows are scanned in sequence, so their order is free, but a name must equal MaterialName's
// spelling exactly: a mismatch gives no error, only the class median.
const Measured Rates[] = {
    {"KBBvK", 0.328, 0.780}, {"KBBvKB", 0.019, 0.204}, {"KBNvK", 0.090, 1.040},
    {"KBNvKB", 0.073, 0.307}, {"KBPvK", 0.461, 1.032}, {"KBPvKB", 0.431, 0.536},
    {"KBvK", 0.004, 0.017}, {"KBvKB", 0.001, 0.004}, {"KBvKN", 0.000, 0.004},
    {"KBvKP", 0.423, 0.312}, {"KNNvK", 0.001, 0.005}, {"KNNvKN", 0.002, 0.005},
    {"KNPvK", 0.498, 1.068}, {"KNvK", 0.004, 0.017}, {"KNvKN", 0.000, 0.004},
    {"KNvKP", 0.631, 0.507}, {"KPPvK", 0.176, 0.914}, {"KPvK", 1.053, 0.784},
    {"KPvKP", 1.209, 1.151}, {"KQBvK", 0.021, 0.771}, {"KQBvKB", 0.004, 0.831},
    {"KQNvK", 0.018, 0.697}, {"KQPvK", 0.007, 0.598}, {"KQQvK", 0.100, 0.817},
    {"KQRvK", 0.038, 0.704}, {"KQRvKR", 0.015, 1.009}, {"KQvK", 0.032, 0.839},
    {"KQvKB", 0.045, 1.121}, {"KQvKN", 0.144, 1.301}, {"KQvKP", 0.233, 1.021},
    {"KQvKQ", 0.206, 0.496}, {"KQvKR", 0.222, 1.350}, {"KRBvK", 0.008, 0.840},
    {"KRBvKB", 0.042, 1.092}, {"KRBvKR", 0.157, 0.390}, {"KRNvK", 0.010, 0.822},
    {"KRNvKR", 0.135, 0.369}, {"KRPvK", 0.003, 0.917}, {"KRPvKR", 0.450, 0.750},
    {"KRRvK", 0.016, 0.802}, {"KRRvKR", 0.041, 0.930}, {"KRvK", 0.014, 0.999},
    {"KRvKB", 0.430, 0.346}, {"KRvKN", 0.662, 0.608}, {"KRvKP", 0.493, 0.996},
    {"KRvKR", 0.179, 0.436}, {"Z", 1.839, 1.195}, {"ZB", 0.189, 1.125}, {"ZN", 0.360, 1.084},
    {"ZP", 0.666, 1.183}, {"ZQ", 0.033, 0.883}, {"ZR", 0.016, 0.997}, {"ZZ", 1.290, 1.425},
};

// Medians of the measured materials by men (3, 4, 5 and more) and pawns (blocked pairs count).
const FileRates ClassRates[3][2] = {
    {{0.009, 0.428, false}, {1.053, 0.784, false}},
    {{0.042, 0.738, false}, {0.461, 0.996, false}},
    {{0.041, 0.390, false}, {0.396, 1.041, false}},
};

bool HasPawns(const Material &m) {
    // Blocked pairs are held apart from the two unit lists, so a material with pairs and no other
    // pawn has to be caught here.
    if (m.pairs) return true;
    for (const std::vector<int> *side : {&m.white, &m.black})
        for (int kind : *side)
            if (kind == CodePawn) return true;
    return false;
}

} // namespace

FileRates FileRatesOf(const Material &material) {
    const std::string name = MaterialName(material);
    for (const Measured &r : Rates)
        if (name == r.name) return {r.triple, r.total, true};
    const int men = MenOf(material);
    // Five men without pawns take row 2, column 0: 0.041 and 0.390, with measured false.
    return ClassRates[men <= 3 ? 0 : men == 4 ? 1 : 2][HasPawns(material) ? 1 : 0];
}

}  // namespace tbgen
