#include "share/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
    entry.link = type == DT_LNK;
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

ReaderIdentity ReaderIdentity::current() {
    ReaderIdentity reader;
    reader.euid = geteuid();
    reader.egid = getegid();
    int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        count = getgroups(count, groups.data());
        for (int i = 0; i < count; ++i) reader.groups.push_back(groups[static_cast<size_t>(i)]);
    }
    return reader;
}

namespace {

// What the permission bits grant the reader: the owner's bits for the owner, else the
// group's for a member, else the others'. Root, access control lists and capabilities can
// grant more; the caller asks the system when the bits refuse.
bool bitsGrantReading(const struct stat& info, const ReaderIdentity& reader) {
    if (info.st_uid == reader.euid) return (info.st_mode & S_IRUSR) != 0;
    bool member =
        info.st_gid == reader.egid ||
        std::find(reader.groups.begin(), reader.groups.end(), info.st_gid) != reader.groups.end();
    if (member) return (info.st_mode & S_IRGRP) != 0;
    return (info.st_mode & S_IROTH) != 0;
}

}  // namespace

int32_t DirectoryListing::regularFileSize(const DirectoryEntry& entry, const ReaderIdentity& reader,
                                          uint64_t& size) const {
    const int dir = dirfd(handle_->dir);
    struct stat info {};
    // The entry itself first, unless the listing already said it is a link; a regular file
    // that became a link since it was listed is then followed like any listed link.
    bool link = entry.link;
    if (!link) {
        if (fstatat(dir, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 1;
        link = S_ISLNK(info.st_mode);
    }
    if (link && fstatat(dir, entry.name, &info, 0) != 0) return 1;  // dangling
    if (!S_ISREG(info.st_mode) || info.st_size < 0) return 1;
    if (!bitsGrantReading(info, reader) && faccessat(dir, entry.name, R_OK, AT_EACCESS) != 0) {
        return 1;
    }
    size = static_cast<uint64_t>(info.st_size);
    return 0;
}

}  // namespace tessorin
