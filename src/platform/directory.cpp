/*
 * Lists directories and opens and reads regular files through POSIX calls. Type checks follow
 * symbolic links, and KindText words the refusal for both OpenRegularFile and KindOfFile. A file
 * opened here can then be read with ReadFileAt, which takes explicit offsets and shares no file
 * position between callers.
 */
#include "platform/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool ListDirectory(const char *path, std::vector<DirectoryEntry> &entries) {
    entries.clear();
    DIR *dir = opendir(path);
    if (!dir) return false;
    const std::string base = path;
    while (const dirent *e = readdir(dir)) {
        // Copied because the next readdir call may overwrite the entry.
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Follow links: a link to a table file loads like the file. stat never opens the file,
        // so a FIFO cannot block here.
        struct stat info;
        const std::string full = base + "/" + name;
        // An entry whose stat fails, such as a broken link, stays in the list as Other.
        EntryKind kind = EntryKind::Other;
        if (stat(full.c_str(), &info) == 0)
            kind = S_ISREG(info.st_mode)   ? EntryKind::Regular
                   : S_ISDIR(info.st_mode) ? EntryKind::Directory
                                           : EntryKind::Other;
        entries.push_back({name, kind});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    return true;
}

long long FileSize(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return (long long)info.st_size;
}

// On success the caller owns the returned stream and must fclose it, which also closes the
// descriptor. The reason texts are string literals and need no freeing.
std::FILE *OpenRegularFile(const char *path, long long &size, const char *&reason) {
    size = -1;
    // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == ENOENT ? "missing" : "cannot be opened";
        return nullptr;
    }
    struct stat info;
    // Checking the descriptor rather than the path ties the answer to the file actually opened,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = fstat(fd, &info) != 0 ? "cannot be opened" : KindText(info.st_mode);
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait for a writer; the flag is dropped for plain reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = fdopen(fd, "rb");
    // A failed fdopen does not take over the descriptor, so it is closed here.
    if (!file) {
        close(fd);
        reason = "cannot be opened";
        return nullptr;
    }
    size = (long long)info.st_size;
    reason = "";
    return file;
}

bool ReadFileAt(std::FILE *file, unsigned long long offset, void *buffer, size_t bytes,
                std::string &reason) {
    char *at = static_cast<char *>(buffer);
    while (bytes > 0) {
        // pread may deliver less than asked: of 100 bytes, a first call returning 60 leaves 40 to
        // fetch at offset + 60.
        const ssize_t n = pread(fileno(file), at, bytes, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file and leaves errno unset, hence the fixed text. The buffer may
        // already be partly filled on failure.
        if (n <= 0) {
            reason = n < 0 ? std::strerror(errno) : "short read";
            return false;
        }
        at += n;
        offset += (unsigned long long)n;
        bytes -= size_t(n);
    }
    return true;
}

const char *KindOfFile(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return "missing";
    return S_ISREG(info.st_mode) ? "a regular file" : KindText(info.st_mode);
}
