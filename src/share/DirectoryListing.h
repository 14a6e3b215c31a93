#pragma once
#include <cstdint>
#include <memory>
#include <string>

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
};

// One open directory listing of the system, read in the system's order. The only place where
// the scan touches the operating system. User-interface thread only; no call blocks on a FIFO
// or a device.
class DirectoryListing {
  public:
    // Opens the directory at `path` ("" is the root "/"). A path whose last component is a
    // symbolic link is refused unless `followLink`. Nothing when it cannot be listed.
    static std::unique_ptr<DirectoryListing> open(const std::string& path, bool followLink);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // The next entry, "." and ".." included; false at the end (or on a read error).
    bool next(DirectoryEntry& entry);
    // Opens the named entry of this directory for reading, without blocking and following a
    // symbolic link, and takes its size: 0 when it is a regular file that could be opened,
    // 1 otherwise (no access, a directory, a FIFO, a device, a dangling link).
    int32_t regularFileSize(const char* name, uint64_t& size) const;

  private:
    struct Handle;
    explicit DirectoryListing(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace tessorin
