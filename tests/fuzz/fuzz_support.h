// Shared pieces of the libFuzzer targets: the engine built once, with its output sent away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds the engine's tables and the main position once, and sends standard output to
// /dev/null unless TAVRINN_FUZZ_OUTPUT is set (then the engine's output shows, for replaying a
// crash by hand).
void InitFuzzEngine();

// The input as text up to its first zero byte.
std::string InputText(const uint8_t *data, size_t size);

// A directory for the files an input writes, made once per process on the ramdisk when there is
// one (else under the temporary directory): tavrinn-fuzz.<process id>, removed at exit (and by
// a later process when this one ended without its exit handlers).
const std::string &FuzzDirectory();

// Writes bytes to directory/name; false when the file cannot be written.
bool WriteFuzzFile(const std::string &name, const uint8_t *data, size_t size);

// FENs of legal positions of a table's material, fixed for the process: shortName in the tables'
// form (side to move in upper case, the other side in lower case; pawns, no blocked pairs), half
// with White to move and half with Black to move (the colours swapped).
std::vector<std::string> MaterialFens(const char *shortName, int count);
