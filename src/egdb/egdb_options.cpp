/*
 * Holds the program-wide storage of the settings declared in the header.
 */
#include "egdb/egdb_options.h"

char tripleBaseDirectory[DirectoryLength];
char totalBaseDirectory[DirectoryLength];
int32_t totalBaseCacheMegabytes = 1;
