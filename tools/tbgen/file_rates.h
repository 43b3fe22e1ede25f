// The sizes a material's files are expected to take, for plans: bits per index position
// measured on the generator's own runs where it has made the material, else the median of the
// measured materials of as many men (five for more), with or without pawns.
#pragma once

#include "tbgen/material.h"

namespace tbgen {

struct FileRates {
    double triple; // TripleBase file bits per generator index position
    double total;  // TotalBase files (index included) bits per TotalBase index position
    bool measured; // on this material, not its class
};

FileRates FileRatesOf(const Material &material);

}  // namespace tbgen
