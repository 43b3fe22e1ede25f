#include "platform/directory.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

bool ListDirectory(const char *path, std::vector<DirectoryEntry> &entries) {
    entries.clear();
    DIR *dir = opendir(path);
    if (!dir) return false;
    const std::string base = path;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Follow links: a link to a table file loads like the file.
        struct stat info;
        const std::string full = base + "/" + name;
        const bool isDirectory = stat(full.c_str(), &info) == 0 ? S_ISDIR(info.st_mode)
                                                                : e->d_type == DT_DIR;
        entries.push_back({name, isDirectory});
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
