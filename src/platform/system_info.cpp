/*
 * Queries sysconf and isatty directly; a failed query gives 0 or false.
 */
#include "platform/system_info.h"

#include <unistd.h>

uint64_t PhysicalMemoryBytes() {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
