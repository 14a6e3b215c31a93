/*
 * Helps tests run a shared-file scan to its end, read back the index, create large files cheaply
 * and look at directories and descriptors as the system lists them.
 */
#include "support/ShareTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "share/SharedFileDatabase.h"

namespace tessorin::test {

int scanToEnd(SharedFileDatabase& database, int32_t budgetMs, int maxSteps) {
    for (int steps = 0; steps < maxSteps; ++steps) {
        // The call that returns -1 is not counted: if the third call is the first to do so, the
        // result is 2.
        if (database.scanStep(budgetMs) == -1) return steps;
    }
    return -1;
}

std::vector<std::string> indexedPaths(const SharedFileDatabase& database) {
    std::vector<std::string> paths;
    for (int32_t i = 0; i < database.fileCount(); ++i) {
        std::string path;
        database.fileAt(i, path);
        paths.push_back(path);
    }
    return paths;
}

bool makeSizedFile(const std::string& path, int64_t size) {
    std::error_code ignored;
    // An error here is ignored because open() then fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> listingOrder(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The iterator's own descriptor on /proc/self/fd is counted too, so compare two counts rather than
// rely on one.
int openDescriptorCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace tessorin::test
