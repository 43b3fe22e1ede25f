// Facts about the machine and the process's streams, for the table generator's reports.
#pragma once

#include <cstdint>

// Installed physical memory in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();
// True when standard output is a terminal.
bool StdoutIsTerminal();
