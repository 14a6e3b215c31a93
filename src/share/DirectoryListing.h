#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tessorin {

// What a directory entry is, as far as the scan cares.
enum class EntryKind {
    Directory,  // a real subdirectory (never one reached through a symbolic link)
    File,       // a regular file or a symbolic link; regularFileSize tells which it leads to
    Other,      // FIFOs, devices, sockets: never opened
};

struct DirectoryEntry {
    const char* name = nullptr;  // valid until the next call of DirectoryListing::next
    EntryKind kind = EntryKind::Other;
    bool link = false;  // listed as a symbolic link (a File that leads somewhere else)
};

// Who reads the shared files: the effective user and groups, taken once so that a file's
// permission bits can be read without asking the system for every file.
struct ReaderIdentity {
    unsigned euid = 0;
    unsigned egid = 0;
    std::vector<unsigned> groups;  // supplementary groups
    // The identity of this process now.
    static ReaderIdentity current();
};

// One open directory listing, read in the system's order through a file system (which must
// outlive it). The only place where the scan touches the files. User-interface thread only; no
// call blocks on a FIFO or a device.
class DirectoryListing {
  public:
    // Opens the directory at `path` ("" is the root "/"). A path whose last component is a
    // symbolic link is refused unless `followLink`. Nothing when it cannot be listed.
    static std::unique_ptr<DirectoryListing> open(platform::FileSystem& files,
                                                  const std::string& path, bool followLink);
    // Opens the subdirectory `name` of the directory `parent` lists, relative to its
    // descriptor (never through a link, and without looking the path up again).
    static std::unique_ptr<DirectoryListing> openIn(platform::FileSystem& files,
                                                    const DirectoryListing& parent,
                                                    const char* name);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // The next entry, "." and ".." included; false at the end, and also when the listing
    // cannot be read on (the entries given so far stand).
    bool next(DirectoryEntry& entry);
    // The size of a listed entry, taken from its status without opening it (so nothing can
    // block): 0 when it is a regular file that `reader` may read, 1 otherwise (no access, a
    // directory, a FIFO, a device, a dangling link). The entry is looked at itself, never
    // through a link; only an entry that is a link is followed, once, to what it leads to.
    // `seen` receives the status of what the entry leads to and `link` whether it is a link.
    int32_t regularFileSize(const DirectoryEntry& entry, const ReaderIdentity& reader,
                            uint64_t& size, platform::FileStatus* seen = nullptr,
                            bool* link = nullptr) const;

  private:
    DirectoryListing(platform::FileSystem& files, platform::Directory directory);
    platform::FileSystem& files_;
    platform::Directory directory_;
};

}  // namespace tessorin
