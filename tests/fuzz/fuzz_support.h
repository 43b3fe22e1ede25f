// Shared pieces of the libFuzzer targets: the engine built once, with its output sent away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Builds the engine's tables and the main position once, and sends standard output to
// /dev/null unless TAVRINN_FUZZ_OUTPUT is set (then the engine's output shows, for replaying a
// crash by hand).
void InitFuzzEngine();

// The input as text up to its first zero byte.
std::string InputText(const uint8_t *data, size_t size);
