/*
 * Provides advisory whole-file locks, flushing to disk and abrupt process termination. A handle
 * from LockFile carries the lock until it goes to ReleaseLock; failed or busy attempts leave it at
 * -1, which ReleaseLock ignores.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

LockResult LockFile(const char *path, bool wait, int &handle, std::string &error) {
    handle = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return LockResult::Failed;
    }
    for (;;) {
        // With wait set this blocks until the holder lets go; a signal merely restarts the
        // attempt.
        if (flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return LockResult::Taken;
        if (errno == EINTR) continue;
        // Saved first because close may change errno.
        const int saved = errno;
        close(handle);
        handle = -1;
        if (saved == EWOULDBLOCK) return LockResult::Busy;
        error = std::string("cannot lock ") + path + ": " + std::strerror(saved);
        return LockResult::Failed;
    }
}

void ReleaseLock(int handle) {
    if (handle < 0) return;
    // Unlocking explicitly frees the lock even if a forked child still holds a copy of the
    // descriptor.
    flock(handle, LOCK_UN);
    close(handle);
}

bool SyncFile(std::FILE *file) {
    // fflush must come first: fsync cannot see data still in the stream's buffer.
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

// Makes new or renamed entries durable, as syncing a file need not cover its directory entry;
// errors are ignored.
void SyncDirectory(const char *path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int ProcessId() {
    return int(getpid());
}

void KillSelf() {
    // SIGKILL cannot be caught, so no exit handlers run and no stream buffers are flushed.
    kill(getpid(), SIGKILL);
    _exit(137);
}
