/*
 * Carries out file operations as Linux system calls, and builds an owned open file and a directory
 * listing on top of them. Each SystemFileSystem method makes one call and passes its return
 * straight to resultOf(), before anything else can change errno. File and Directory keep a
 * descriptor together with the FileSystem it belongs to and send their calls, closing included,
 * through that object, so it must outlive them. Reading, writing and the like on a File that is
 * not open answer EBADF, and a listing ends at the first error, which it keeps.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tessorin::platform {

namespace {

// The one place where a system call's outcome becomes a result: a negative return is the
// errno of the failure (EIO should a call fail without saying why).
IoResult resultOf(int64_t returned) {
    if (returned >= 0) return IoResult{returned, 0};
    return IoResult{0, errno != 0 ? errno : EIO};
}

int openFlags(OpenMode mode) {
    // O_NONBLOCK keeps the open from hanging on a named pipe with no peer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor from programs
    // this process starts.
    constexpr int kAlways = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
        case OpenMode::Read:
            return kAlways | O_RDONLY;
        case OpenMode::ReadNoLink:
            // O_NOFOLLOW refuses a link only as the last part of the path (ELOOP); links in the
            // directories before it are still followed.
            return kAlways | O_RDONLY | O_NOFOLLOW;
        case OpenMode::AppendExisting:
            return kAlways | O_WRONLY | O_APPEND | O_NOFOLLOW;
        case OpenMode::AppendNew:
            return kAlways | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CREAT | O_EXCL;
        case OpenMode::ReadWriteExisting:
            return kAlways | O_RDWR | O_NOFOLLOW;
        case OpenMode::ListDirectory:
            return kAlways | O_RDONLY | O_DIRECTORY;
        case OpenMode::ListOnlyDirectory:
            return kAlways | O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    }
    return kAlways | O_RDONLY;
}

FileType typeOfMode(unsigned mode) {
    if (S_ISREG(mode)) return FileType::Regular;
    if (S_ISDIR(mode)) return FileType::Directory;
    if (S_ISLNK(mode)) return FileType::Link;
    return FileType::Other;
}

IoResult statusOf(int directory, const char* path, int flags, FileStatus& status) {
    struct statx info {};
    IoResult result = resultOf(::statx(directory, path, flags | AT_STATX_SYNC_AS_STAT,
                                       STATX_BASIC_STATS | STATX_BTIME, &info));
    if (!result.ok()) return result;
    status = FileStatus{};
    status.type = typeOfMode(info.stx_mode);
    status.size = static_cast<int64_t>(info.stx_size);
    status.permissions = info.stx_mode & 07777;
    status.owner = info.stx_uid;
    status.group = info.stx_gid;
    status.links = info.stx_nlink;
    // Major number in the high half, minor in the low: 8 and 1 give 0x800000001.
    status.device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    status.identity.inode = info.stx_ino;
    // Not every file system records a birth time; without one the fields keep the defaults set by
    // the reset above.
    if (info.stx_mask & STATX_BTIME) {
        status.identity.bornSeconds = info.stx_btime.tv_sec;
        status.identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return result;
}

int relativeTo(int directory) {
    return directory < 0 ? AT_FDCWD : directory;
}

}  // namespace

IoResult SystemFileSystem::doOpen(const char* path, OpenMode mode) {
    // The 0666 counts only for a mode that creates, and the umask takes bits from it.
    return resultOf(::open(path, openFlags(mode), 0666));
}

IoResult SystemFileSystem::doOpenAt(int directory, const char* path, OpenMode mode) {
    return resultOf(::openat(relativeTo(directory), path, openFlags(mode), 0666));
}

IoResult SystemFileSystem::doCreateTemporary(std::string& pathTemplate) {
    // mkostemp() overwrites the six X at the end of the string in place, so the caller's template
    // becomes the name of the new file, made with mode 0600.
    return resultOf(::mkostemp(pathTemplate.data(), O_CLOEXEC));
}

IoResult SystemFileSystem::doClose(int fd) {
    return resultOf(::close(fd));
}

IoResult SystemFileSystem::doRead(int fd, void* bytes, size_t length) {
    return resultOf(::read(fd, bytes, length));
}

IoResult SystemFileSystem::doWrite(int fd, const void* bytes, size_t length) {
    return resultOf(::write(fd, bytes, length));
}

IoResult SystemFileSystem::doSendTo(int fd, int socket, size_t length) {
    // With no offset given, reading starts at the descriptor's own position and moves it on; fewer
    // bytes than asked may go, and the value tells how many.
    return resultOf(::sendfile(socket, fd, nullptr, length));
}

IoResult SystemFileSystem::doSeek(int fd, int64_t offset) {
    return resultOf(::lseek(fd, static_cast<off_t>(offset), SEEK_SET));
}

IoResult SystemFileSystem::doTruncate(int fd, int64_t length) {
    return resultOf(::ftruncate(fd, static_cast<off_t>(length)));
}

IoResult SystemFileSystem::doSync(int fd) {
    return resultOf(::fsync(fd));
}

IoResult SystemFileSystem::doLock(int fd, bool wait) {
    // flock() locks belong to the open file, not the process: a second open of the same file
    // conflicts even here. Without waiting, a held lock gives EWOULDBLOCK.
    return resultOf(::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB));
}

IoResult SystemFileSystem::doSetPermissions(int fd, uint32_t permissions) {
    return resultOf(::fchmod(fd, static_cast<mode_t>(permissions)));
}

IoResult SystemFileSystem::doStatus(int fd, FileStatus& status) {
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself.
    return statusOf(fd, "", AT_EMPTY_PATH, status);
}

IoResult SystemFileSystem::doStatusAt(int directory, const char* path, bool followLink,
                                      FileStatus& status) {
    return statusOf(relativeTo(directory), path, followLink ? 0 : AT_SYMLINK_NOFOLLOW, status);
}

IoResult SystemFileSystem::doMayRead(int directory, const char* path) {
    // AT_EACCESS checks with the effective ids, the ones an open would use, rather than the real
    // ids.
    return resultOf(::faccessat(relativeTo(directory), path, R_OK, AT_EACCESS));
}

IoResult SystemFileSystem::doReadDirectory(int fd, void* buffer, size_t length) {
    return resultOf(::getdents64(fd, buffer, length));
}

IoResult SystemFileSystem::doRename(const char* from, const char* to) {
    return resultOf(::rename(from, to));
}

IoResult SystemFileSystem::doRemove(const char* path) {
    return resultOf(::unlink(path));
}

int File::open(FileSystem& files, const std::string& path, OpenMode mode) {
    IoResult opened = files.open(path.c_str(), mode);
    // The old file goes only after the new open was tried, and goes even when that failed: both
    // descriptors exist for a moment, and a failed open leaves this File closed.
    close();
    if (!opened.ok()) return opened.error;
    files_ = &files;
    fd_.reset(static_cast<int>(opened.value));
    return 0;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closed first, while files_ still names the FileSystem that the old descriptor belongs
        // to.
        close();
        files_ = other.files_;
        fd_ = std::move(other.fd_);
    }
    return *this;
}

IoResult File::read(void* bytes, size_t length) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->read(fd(), bytes, length);
}

IoResult File::write(const void* bytes, size_t length) {
    if (!isOpen()) return IoResult{0, EBADF};
    const auto* next = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < length) {
        IoResult result = files_->write(fd(), next + done, length - done);
        // A write that takes nothing would never end: the system calls that a full disk.
        if (result.ok() && result.value == 0) result.error = ENOSPC;
        // Reports the bytes already taken along with the error: 4 of 10 written before a full disk
        // gives value 4 and ENOSPC.
        if (!result.ok()) return IoResult{static_cast<int64_t>(done), result.error};
        done += static_cast<size_t>(result.value);
    }
    return IoResult{static_cast<int64_t>(done), 0};
}

IoResult File::sendTo(int socket, size_t length) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->sendTo(fd(), socket, length);
}

IoResult File::seek(int64_t offset) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->seek(fd(), offset);
}

IoResult File::truncate(int64_t length) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->truncate(fd(), length);
}

IoResult File::sync() {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->sync(fd());
}

IoResult File::lock(bool wait) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->lock(fd(), wait);
}

IoResult File::setPermissions(uint32_t permissions) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->setPermissions(fd(), permissions);
}

IoResult File::status(FileStatus& status) {
    if (!isOpen()) return IoResult{0, EBADF};
    return files_->status(fd(), status);
}

IoResult File::close() {
    if (!isOpen()) return IoResult{};
    // Released before the call, so the descriptor is given up even if closing reports an error,
    // and is not closed twice.
    return files_->close(fd_.release());
}

namespace {
// As much of a directory as one call reads; the C library reads as much.
constexpr size_t kDirectoryBuffer = 32768;
}  // namespace

Directory::Directory() = default;

Directory::~Directory() {
    // Closed through files_ here, as fd_ on its own would call close() directly and bypass it.
    if (fd_.valid()) files_->close(fd_.release());
}

Directory::Directory(Directory&& other) noexcept
    : files_(other.files_),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      filled_(other.filled_),
      position_(other.position_),
      ended_(other.ended_),
      error_(other.error_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd_.valid()) files_->close(fd_.release());
        files_ = other.files_;
        fd_ = std::move(other.fd_);
        buffer_ = std::move(other.buffer_);
        filled_ = other.filled_;
        position_ = other.position_;
        ended_ = other.ended_;
        error_ = other.error_;
    }
    return *this;
}

int Directory::open(FileSystem& files, const std::string& path, bool followLink) {
    const char* where = path.empty() ? "/" : path.c_str();
    OpenMode mode = followLink ? OpenMode::ListDirectory : OpenMode::ListOnlyDirectory;
    return opened(files, files.open(where, mode));
}

int Directory::openIn(FileSystem& files, int parent, const char* name) {
    return opened(files, files.openAt(parent, name, OpenMode::ListOnlyDirectory));
}

int Directory::opened(FileSystem& files, IoResult result) {
    // Must come before files_ is replaced, since the old descriptor belongs to the old FileSystem.
    if (fd_.valid()) files_->close(fd_.release());
    files_ = result.ok() ? &files : nullptr;
    fd_.reset(result.ok() ? static_cast<int>(result.value) : -1);
    filled_ = position_ = 0;
    // A failed open counts as an ended listing, so next() returns false without touching the null
    // files_.
    ended_ = !result.ok();
    error_ = result.error;
    // Left unset: the system fills what the listing reads.
    if (result.ok() && !buffer_)
        buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kDirectoryBuffer);
    return result.error;
}

bool Directory::next(DirectoryItem& item) {
    while (!ended_) {
        if (position_ >= filled_) {
            IoResult result = files_->readDirectory(fd(), buffer_.get(), kDirectoryBuffer);
            // End of directory and failure both stop here; error_ tells them apart, being 0 at the
            // plain end.
            if (!result.ok() || result.value <= 0) {
                ended_ = true;
                error_ = result.error;
                return false;
            }
            filled_ = static_cast<size_t>(result.value);
            position_ = 0;
        }
        const unsigned char* record = buffer_.get() + position_;
        unsigned short length = 0;
        std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
        if (length == 0 || position_ + length > filled_) {
            // Records the system never writes: the listing cannot be read on.
            ended_ = true;
            error_ = EIO;
            return false;
        }
        position_ += length;
        item.name = reinterpret_cast<const char*>(record + offsetof(struct dirent64, d_name));
        unsigned char type = record[offsetof(struct dirent64, d_type)];
        // Some file systems give no type: typeKnown is then false and type reads Other, so check
        // typeKnown first. The names "." and ".." are passed on like the rest.
        item.typeKnown = type != DT_UNKNOWN;
        item.type = type == DT_REG   ? FileType::Regular
                    : type == DT_DIR ? FileType::Directory
                    : type == DT_LNK ? FileType::Link
                                     : FileType::Other;
        return true;
    }
    return false;
}

}  // namespace tessorin::platform
