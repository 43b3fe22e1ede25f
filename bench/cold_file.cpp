// Helpers of bench/total_cold_start.sh:
//
//     cold_file manifest DIR NAME MATERIAL [NAME MATERIAL...]   writes DIR/MANIFEST for the files
//     cold_file evict FILE...     writes the files' pages back and drops them from the page cache
//                                 (posix_fadvise POSIX_FADV_DONTNEED), then prints how much of
//                                 each is still resident (mincore)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "egdb/manifest.h"

namespace {

// Pages of the file in the page cache, and all its pages.
bool Resident(const char *path, size_t &resident, size_t &pages) {
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return false;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up, so a partly filled last page counts: with 4096-byte pages, 4097 bytes make 2
    // pages.
    pages = (size_t(info.st_size) + page - 1) / page;
    resident = 0;
    // mmap refuses a length of zero, so an empty file is answered here as 0 of 0 pages.
    if (pages == 0) {
        close(fd);
        return true;
    }
    // Mapping the file reads none of its data, and mincore only queries the pages, so the
    // measurement does not itself fill the cache.
    void *map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> in(pages);
    const bool ok = mincore(map, size_t(info.st_size), in.data()) == 0;
    munmap(map, size_t(info.st_size));
    // Only the lowest bit of each mincore byte tells residency; the other bits are reserved.
    for (unsigned char c : in) resident += c & 1;
    return ok;
}

// Stops at the first file that fails, leaving the later ones untouched; the result is the exit
// status.
int Evict(int count, char **paths) {
    for (int i = 0; i < count; i++) {
        const int fd = open(paths[i], O_RDONLY);
        // The sync must come first, because POSIX_FADV_DONTNEED leaves dirty pages in the cache.
        // Offset 0 with length 0 covers the whole file.
        if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            std::fprintf(stderr, "cold_file: cannot evict %s: %s\n", paths[i], std::strerror(errno));
            return 1;
        }
        close(fd);
        size_t resident, pages;
        if (!Resident(paths[i], resident, pages)) return 1;
        std::printf("%s: %zu of %zu pages resident\n", paths[i], resident, pages);
    }
    return 0;
}

int WriteManifest(const std::string &dir, int count, char **pairs) {
    std::vector<ManifestEntry> entries;
    // One 1 MiB buffer on the heap serves every file in turn.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
    for (int i = 0; i + 1 < count; i += 2) {
        ManifestEntry e;
        e.name = pairs[i];
        e.material = pairs[i + 1];
        const std::string path = dir + "/" + e.name;
        std::FILE *file = std::fopen(path.c_str(), "rb");
        struct stat info;
        if (!file || stat(path.c_str(), &info) != 0 ||
            !HashStream(file, uint64_t(info.st_size), buffer.get(), 1 << 20, e.hash)) {
            std::fprintf(stderr, "cold_file: cannot hash %s\n", path.c_str());
            return 1;
        }
        std::fclose(file);
        e.size = uint64_t(info.st_size);
        entries.push_back(e);
    }
    // Reached only when every file was hashed, so a failure above leaves an existing manifest as
    // it was.
    std::ofstream(dir + "/" + ManifestName) << FormatManifest(entries);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "evict")) return Evict(argc - 2, argv + 2);
    // Five arguments guarantee one full pair: "manifest DIR NAME MATERIAL" passes a count of 2.
    if (argc >= 5 && !std::strcmp(argv[1], "manifest")) return WriteManifest(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr, "usage: cold_file manifest DIR NAME MATERIAL... | cold_file evict FILE...\n");
    return 2;
}
