#include "share/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessorin {

struct DirectoryListing::Handle {
    DIR* dir = nullptr;
    ~Handle() {
        if (dir != nullptr) closedir(dir);
    }
};

DirectoryListing::DirectoryListing(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

DirectoryListing::~DirectoryListing() = default;

std::unique_ptr<DirectoryListing> DirectoryListing::open(const std::string& path, bool followLink) {
    // O_NOFOLLOW keeps a directory that was swapped for a link after it was listed from being
    // entered; O_NONBLOCK and O_DIRECTORY keep anything else from holding up the open.
    int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    if (!followLink) flags |= O_NOFOLLOW;
    int fd = ::open(path.empty() ? "/" : path.c_str(), flags);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    handle->dir = dir;
    return std::unique_ptr<DirectoryListing>(new DirectoryListing(std::move(handle)));
}

bool DirectoryListing::next(DirectoryEntry& entry) {
    const dirent* found = readdir(handle_->dir);
    if (found == nullptr) return false;
    entry.name = found->d_name;
    unsigned char type = found->d_type;
    if (type == DT_UNKNOWN) {
        // Some file systems leave the type to a separate look-up; never through a link.
        struct stat info {};
        if (fstatat(dirfd(handle_->dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.kind = EntryKind::Other;
            return true;
        }
        if (S_ISDIR(info.st_mode)) {
            type = DT_DIR;
        } else if (S_ISREG(info.st_mode)) {
            type = DT_REG;
        } else if (S_ISLNK(info.st_mode)) {
            type = DT_LNK;
        }
    }
    switch (type) {
        case DT_DIR:
            entry.kind = EntryKind::Directory;
            break;
        case DT_REG:
        case DT_LNK:
            entry.kind = EntryKind::File;
            break;
        default:
            entry.kind = EntryKind::Other;
            break;
    }
    return true;
}

int32_t DirectoryListing::regularFileSize(const char* name, uint64_t& size) const {
    // O_NONBLOCK: an entry that turned into a FIFO since it was listed must not stall the
    // tick; fstat on the open descriptor then says what was really opened.
    int fd = openat(dirfd(handle_->dir), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 1;
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    ::close(fd);
    if (!regular) return 1;
    size = static_cast<uint64_t>(info.st_size);
    return 0;
}

}  // namespace tessorin
