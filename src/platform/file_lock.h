// Advisory locks and durable writes for the table generator (the engine writes nothing).
#pragma once

#include <cstdio>
#include <string>

enum class LockResult { Taken, Busy, Failed };

// Takes the exclusive lock of a lock file (created when missing). With wait false a lock that
// another process holds gives Busy at once; with wait true the call sleeps until it is free.
// handle is kept for ReleaseLock; the lock also ends with the process.
LockResult LockFile(const char *path, bool wait, int &handle, std::string &error);
void ReleaseLock(int handle);

// Flushes a file written through stdio down to the disk.
bool SyncFile(std::FILE *file);
// Makes the renames inside a directory durable.
void SyncDirectory(const char *path);
// Process id, for temporary names unique to a run.
int ProcessId();
// Ends the process at once, as a kill would: no clean-up, no flush.
[[noreturn]] void KillSelf();
