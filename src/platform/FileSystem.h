#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/UniqueFd.h"

namespace tessorin::platform {

// What one file call came to: `value` (bytes moved, a descriptor, an offset) when `error` is 0,
// else the errno it failed with. For a write that stopped part way, `value` counts the bytes
// that were written before the failure.
struct IoResult {
    int64_t value = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

enum class FileType { Regular, Directory, Link, Other };

// What the status of a file tells its callers.
struct FileStatus {
    FileType type = FileType::Other;
    int64_t size = 0;
    uint32_t permissions = 0;  // the mode bits 07777
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t links = 0;
    uint64_t device = 0;  // the file system the file is on
    FileIdentity identity;
};

// How a file is opened. Every descriptor is closed on exec and never becomes a controlling
// terminal, and no open waits: a FIFO or a device put in a file's place cannot hold it up.
enum class OpenMode {
    Read,               // reading, through a link
    ReadNoLink,         // reading the file that is there, never through a final link
    AppendExisting,     // appending to the file that is there, never through a link
    AppendNew,          // creating a file that is not there yet (0666 under the umask), no link
    ReadWriteExisting,  // reading and writing anywhere in the file that is there, no link
    ListDirectory,      // listing a directory, through a link
    ListOnlyDirectory,  // listing a directory that is not itself a link
};

// The file calls of the servent, each one call of the system. The system's implementation is
// the one place where errno is turned into a result, and the calls below the one place where
// a call the system interrupted (EINTR) is made again, so that an implementation that wraps
// the system's to make a chosen call fail (tests do) is retried like the system. An owner
// holds one per servent and hands it to whatever reads or writes files; it must outlive them.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // The new descriptor in `value`.
    IoResult open(const char* path, OpenMode mode) {
        return again([&] { return doOpen(path, mode); });
    }
    // `path` relative to the directory open at `directory` (the working directory when
    // negative); the new descriptor in `value`.
    IoResult openAt(int directory, const char* path, OpenMode mode) {
        return again([&] { return doOpenAt(directory, path, mode); });
    }
    // Creates a fresh file from `pathTemplate`, whose last six characters are "XXXXXX" and
    // are replaced (mode 0600); the descriptor in `value`. Not made again after EINTR: the
    // template may already hold the name that was tried.
    IoResult createTemporary(std::string& pathTemplate) { return doCreateTemporary(pathTemplate); }
    // Never made again after EINTR: the descriptor is gone either way on this system.
    IoResult close(int fd) { return doClose(fd); }
    IoResult read(int fd, void* bytes, size_t length) {
        return again([&] { return doRead(fd, bytes, length); });
    }
    IoResult write(int fd, const void* bytes, size_t length) {
        return again([&] { return doWrite(fd, bytes, length); });
    }
    // Sends up to `length` bytes of the file open at `fd`, from its offset on (which moves by
    // what went), to the socket `socket` without copying them through this process
    // (sendfile); `value` is what went. EAGAIN when the socket has no room; EINVAL or ENOSYS
    // where the file cannot be sent so (a file system without it), and the caller reads and
    // sends instead.
    IoResult sendTo(int fd, int socket, size_t length) {
        return again([&] { return doSendTo(fd, socket, length); });
    }
    // Moves the file offset to `offset` from the start.
    IoResult seek(int fd, int64_t offset) {
        return again([&] { return doSeek(fd, offset); });
    }
    IoResult truncate(int fd, int64_t length) {
        return again([&] { return doTruncate(fd, length); });
    }
    IoResult sync(int fd) {
        return again([&] { return doSync(fd); });
    }
    // The exclusive advisory lock of the whole file; EWOULDBLOCK at once when another open
    // file holds it, unless `wait`.
    IoResult lock(int fd, bool wait) {
        return again([&] { return doLock(fd, wait); });
    }
    IoResult setPermissions(int fd, uint32_t permissions) {
        return again([&] { return doSetPermissions(fd, permissions); });
    }
    IoResult status(int fd, FileStatus& status) {
        return again([&] { return doStatus(fd, status); });
    }
    // The status of `path`, relative to the directory open at `directory` (the working
    // directory when it is negative); a link at `path` itself is followed only with
    // `followLink`.
    IoResult statusAt(int directory, const char* path, bool followLink, FileStatus& status) {
        return again([&] { return doStatusAt(directory, path, followLink, status); });
    }
    // Whether this process may read `path` (relative as in statusAt), with the effective
    // identity and everything the system weighs (root, access control lists, capabilities).
    IoResult mayRead(int directory, const char* path) {
        return again([&] { return doMayRead(directory, path); });
    }
    // Fills `buffer` with the next records of the directory open at `fd` (the system's own
    // record format, read by Directory); `value` 0 at the end.
    IoResult readDirectory(int fd, void* buffer, size_t length) {
        return again([&] { return doReadDirectory(fd, buffer, length); });
    }
    IoResult rename(const char* from, const char* to) {
        return again([&] { return doRename(from, to); });
    }
    IoResult remove(const char* path) {
        return again([&] { return doRemove(path); });
    }

  protected:
    virtual IoResult doOpen(const char* path, OpenMode mode) = 0;
    virtual IoResult doOpenAt(int directory, const char* path, OpenMode mode) = 0;
    virtual IoResult doCreateTemporary(std::string& pathTemplate) = 0;
    virtual IoResult doClose(int fd) = 0;
    virtual IoResult doRead(int fd, void* bytes, size_t length) = 0;
    virtual IoResult doWrite(int fd, const void* bytes, size_t length) = 0;
    virtual IoResult doSendTo(int fd, int socket, size_t length) = 0;
    virtual IoResult doSeek(int fd, int64_t offset) = 0;
    virtual IoResult doTruncate(int fd, int64_t length) = 0;
    virtual IoResult doSync(int fd) = 0;
    virtual IoResult doLock(int fd, bool wait) = 0;
    virtual IoResult doSetPermissions(int fd, uint32_t permissions) = 0;
    virtual IoResult doStatus(int fd, FileStatus& status) = 0;
    virtual IoResult doStatusAt(int directory, const char* path, bool followLink,
                                FileStatus& status) = 0;
    virtual IoResult doMayRead(int directory, const char* path) = 0;
    virtual IoResult doReadDirectory(int fd, void* buffer, size_t length) = 0;
    virtual IoResult doRename(const char* from, const char* to) = 0;
    virtual IoResult doRemove(const char* path) = 0;

  private:
    template <class Call>
    static IoResult again(Call call) {
        IoResult result;
        do {
            result = call();
        } while (result.error == EINTR);
        return result;
    }
};

// The operating system's files.
class SystemFileSystem final : public FileSystem {
  protected:
    IoResult doOpen(const char* path, OpenMode mode) override;
    IoResult doOpenAt(int directory, const char* path, OpenMode mode) override;
    IoResult doCreateTemporary(std::string& pathTemplate) override;
    IoResult doClose(int fd) override;
    IoResult doRead(int fd, void* bytes, size_t length) override;
    IoResult doWrite(int fd, const void* bytes, size_t length) override;
    IoResult doSendTo(int fd, int socket, size_t length) override;
    IoResult doSeek(int fd, int64_t offset) override;
    IoResult doTruncate(int fd, int64_t length) override;
    IoResult doSync(int fd) override;
    IoResult doLock(int fd, bool wait) override;
    IoResult doSetPermissions(int fd, uint32_t permissions) override;
    IoResult doStatus(int fd, FileStatus& status) override;
    IoResult doStatusAt(int directory, const char* path, bool followLink,
                        FileStatus& status) override;
    IoResult doMayRead(int directory, const char* path) override;
    IoResult doReadDirectory(int fd, void* buffer, size_t length) override;
    IoResult doRename(const char* from, const char* to) override;
    IoResult doRemove(const char* path) override;
};

// One open file: its descriptor, closed when the File goes, and the file system that serves
// its calls. write() writes everything it is given or reports why not. Moves; one owner at a
// time.
class File {
  public:
    File() = default;
    File(FileSystem& files, UniqueFd fd) : files_(&files), fd_(std::move(fd)) {}
    // Closes through the file system, its result unheard (see close()).
    ~File() { close(); }
    File(File&& other) noexcept = default;
    File& operator=(File&& other) noexcept;
    // Opens `path`; 0, or the errno of the failure (the File then holds nothing).
    int open(FileSystem& files, const std::string& path, OpenMode mode);

    bool isOpen() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // At most `length` bytes; `value` 0 at the end of the file. EAGAIN is returned as it is.
    IoResult read(void* bytes, size_t length);
    // All `length` bytes, in as many calls as it takes. On failure `value` holds the bytes
    // written before it, which stay in the file.
    IoResult write(const void* bytes, size_t length);
    // Up to `length` bytes from the file's offset to `socket`, as FileSystem::sendTo.
    IoResult sendTo(int socket, size_t length);
    IoResult seek(int64_t offset);
    IoResult truncate(int64_t length);
    IoResult sync();
    IoResult lock(bool wait);
    IoResult setPermissions(uint32_t permissions);
    IoResult status(FileStatus& status);
    // Closes now and reports what the close said (a write the system can only fail at close,
    // on a full or remote file system). Nothing to report for a File that holds nothing.
    IoResult close();

  private:
    FileSystem* files_ = nullptr;
    UniqueFd fd_;
};

// What a directory record names.
struct DirectoryItem {
    const char* name = nullptr;  // valid until the next call of Directory::next
    // The type the listing gives; Other also where the file system leaves it to statusAt.
    FileType type = FileType::Other;
    bool typeKnown = false;
};

// One open directory, read in the system's order, "." and ".." included; closed through its
// file system when it goes.
class Directory {
  public:
    Directory();
    ~Directory();
    Directory(Directory&&) noexcept;
    Directory& operator=(Directory&&) noexcept;
    // Opens the directory at `path`; 0, or the errno of the failure.
    int open(FileSystem& files, const std::string& path, bool followLink);
    // Opens the directory `name` in the one open at `parent`, never through a link, so no
    // path is looked up again; 0, or the errno of the failure.
    int openIn(FileSystem& files, int parent, const char* name);
    // The next record; false at the end or when the listing failed (error() tells which: 0 at
    // the end). After a failure the listing stays ended.
    bool next(DirectoryItem& item);
    int error() const { return error_; }
    // The descriptor the records are relative to (for statusAt and mayRead).
    int fd() const { return fd_.get(); }

  private:
    int opened(FileSystem& files, IoResult result);
    FileSystem* files_ = nullptr;
    UniqueFd fd_;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t filled_ = 0;
    size_t position_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace tessorin::platform
