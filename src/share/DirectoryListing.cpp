#include "share/DirectoryListing.h"

#include <unistd.h>

#include <algorithm>

namespace tessorin {

DirectoryListing::DirectoryListing(platform::FileSystem& files, platform::Directory directory)
    : files_(files), directory_(std::move(directory)) {}

DirectoryListing::~DirectoryListing() = default;

std::unique_ptr<DirectoryListing> DirectoryListing::open(platform::FileSystem& files,
                                                         const std::string& path, bool followLink) {
    // Refusing a link keeps a directory that was swapped for a link after it was listed from
    // being entered; the open never waits on anything that is not a directory.
    platform::Directory directory;
    if (directory.open(files, path, followLink) != 0) return nullptr;
    return std::unique_ptr<DirectoryListing>(new DirectoryListing(files, std::move(directory)));
}

std::unique_ptr<DirectoryListing> DirectoryListing::openIn(platform::FileSystem& files,
                                                           const DirectoryListing& parent,
                                                           const char* name) {
    platform::Directory directory;
    if (directory.openIn(files, parent.directory_.fd(), name) != 0) return nullptr;
    return std::unique_ptr<DirectoryListing>(new DirectoryListing(files, std::move(directory)));
}

bool DirectoryListing::next(DirectoryEntry& entry) {
    platform::DirectoryItem item;
    if (!directory_.next(item)) return false;
    entry.name = item.name;
    platform::FileType type = item.type;
    if (!item.typeKnown) {
        // Some file systems leave the type to a separate look-up; never through a link.
        platform::FileStatus status;
        if (!files_.statusAt(directory_.fd(), item.name, false, status).ok()) {
            entry.kind = EntryKind::Other;
            entry.link = false;
            return true;
        }
        type = status.type;
    }
    entry.link = type == platform::FileType::Link;
    switch (type) {
        case platform::FileType::Directory:
            entry.kind = EntryKind::Directory;
            break;
        case platform::FileType::Regular:
        case platform::FileType::Link:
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
bool bitsGrantReading(const platform::FileStatus& info, const ReaderIdentity& reader) {
    if (info.owner == reader.euid) return (info.permissions & 0400) != 0;
    bool member = info.group == reader.egid || std::find(reader.groups.begin(), reader.groups.end(),
                                                         info.group) != reader.groups.end();
    if (member) return (info.permissions & 0040) != 0;
    return (info.permissions & 0004) != 0;
}

}  // namespace

int32_t DirectoryListing::regularFileSize(const DirectoryEntry& entry, const ReaderIdentity& reader,
                                          uint64_t& size, platform::FileStatus* seen,
                                          bool* isLink) const {
    const int dir = directory_.fd();
    platform::FileStatus info;
    // The entry itself first, unless the listing already said it is a link; a regular file
    // that became a link since it was listed is then followed like any listed link.
    bool link = entry.link;
    if (!link) {
        if (!files_.statusAt(dir, entry.name, false, info).ok()) return 1;
        link = info.type == platform::FileType::Link;
    }
    if (link && !files_.statusAt(dir, entry.name, true, info).ok()) return 1;  // dangling
    if (info.type != platform::FileType::Regular || info.size < 0) return 1;
    if (!bitsGrantReading(info, reader) && !files_.mayRead(dir, entry.name).ok()) return 1;
    size = static_cast<uint64_t>(info.size);
    if (seen) *seen = info;
    if (isLink) *isLink = link;
    return 0;
}

}  // namespace tessorin
