// Settings of the endgame databases, set through UCI options.
#pragma once

#include <cstdint>

constexpr int DirectoryLength = 1024;
extern char tripleBaseDirectory[DirectoryLength];  // OrrelTripleBaseDirectory
extern char totalBaseDirectory[DirectoryLength];   // OrrelTotalBaseDirectory
extern int32_t totalBaseCacheMegabytes;            // OrrelTotalBaseCacheSize
