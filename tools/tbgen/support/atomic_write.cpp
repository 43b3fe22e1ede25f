/*
 * Builds a file under a temporary name beside its target and puts it in place with a rename, so
 * the target path never shows a partly written file. An AtomicFile goes through Open, then its
 * Writes, then one Commit; a sequence broken off before the rename ends in Abandon, which the
 * destructor also calls. WriteFileAtomically runs the whole sequence for bytes already in memory.
 */
#include "atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_lock.h"

namespace {

std::string DirectoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string TemporaryNameOf(const std::string &path) {
    return DirectoryOf(path) + "/." + BaseOf(path) + ".tmp." + std::to_string(ProcessId());
}

bool IsTemporaryName(const std::string &name) {
    if (name.compare(0, 4, "tmp.") == 0) return true;
    if (name.empty() || name[0] != '.') return false;
    // In ".a.tmp.12" the last ".tmp" is at 2 and the rest is ".12", a dot and digits, so the name
    // matches; ".a.tmp.x" does not. Position 0 is refused because no target name would stand
    // before it.
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0) return false;
    const std::string rest = name.substr(at + 4);
    if (rest.empty()) return true;
    if (rest[0] != '.' || rest.size() == 1) return false;
    return rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

void CountFileStep() {
    static long steps = 0;
    static const char *kill = std::getenv("TAVRINN_TBGEN_KILL_AT");
    ++steps;
    if (kill && std::atol(kill) == steps) KillSelf();
}

bool AtomicFile::Open(const std::string &target, std::string &error) {
    Abandon();
    path = target;
    temp = TemporaryNameOf(target);
    file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    CountFileStep();
    return true;
}

bool AtomicFile::Write(const void *data, size_t size, std::string &error) {
    if (size && std::fwrite(data, 1, size, file) != size) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string &error) {
    const bool synced = SyncFile(file) && !std::ferror(file);
    // Kept at once, since fclose may overwrite errno before the message is built.
    int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && synced) saved = errno;
    // fclose gives up the stream even when it fails, so Abandon must not close it again.
    file = nullptr;
    if (!synced || !closed) {
        error = "cannot write " + temp + ": " + std::strerror(saved);
        Abandon();
        return false;
    }
    CountFileStep();
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    // After the rename the temporary name is gone; clearing it leaves Abandon nothing to remove.
    temp.clear();
    SyncDirectory(DirectoryOf(path).c_str());
    CountFileStep();
    return true;
}

void AtomicFile::Abandon() {
    if (file) std::fclose(file);
    file = nullptr;
    if (!temp.empty()) std::remove(temp.c_str());
    temp.clear();
}

bool WriteFileAtomically(const std::string &path, const void *bytes, size_t size,
                         std::string &error) {
    AtomicFile f;
    return f.Open(path, error) && f.Write(bytes, size, error) && f.Commit(error);
}
