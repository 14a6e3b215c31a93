#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/FileSystem.h"

namespace tessorin::platform {

// An empty file gives an empty string; nullopt means that the file could not be opened, is not a
// regular file or failed part way, so partial contents are never returned.
std::optional<std::string> readWholeFile(FileSystem& files, const std::string& path) {
    File file;
    if (file.open(files, path, OpenMode::Read) != 0) return std::nullopt;
    FileStatus status;
    if (!file.status(status).ok() || status.type != FileType::Regular) return std::nullopt;
    std::string contents;
    char buffer[65536];
    for (;;) {
        IoResult got = file.read(buffer, sizeof buffer);
        if (!got.ok()) return std::nullopt;
        // A read of zero bytes is the end of the file. The size in the status is not used, so a
        // file that grows meanwhile is read to its current end.
        if (got.value == 0) break;
        contents.append(buffer, static_cast<size_t>(got.value));
    }
    return contents;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    SystemFileSystem system;
    return readWholeFile(system, path);
}

std::optional<std::vector<std::string>> readRecordLines(FileSystem& files,
                                                        const std::string& path) {
    std::optional<std::string> contents = readWholeFile(files, path);
    if (!contents) return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = contents->find('\n', start);
        if (end == std::string::npos) break;
        std::string_view line(contents->data() + start, end - start);
        start = end + 1;
        if (line.find('\0') == std::string_view::npos) lines.emplace_back(line);
    }
    return lines;
}

// On false, errno holds the cause. The steps depend on their order: create, lock, set permissions,
// write, sync, close, rename; until the rename the old file stays untouched under its name.
bool writeFileAtomically(FileSystem& files, const std::string& path, const std::string& contents,
                         bool privateToUser) {
    // A fresh file of our own (mode 0600), renamed over the name: whatever someone put at
    // that name, a link included, is replaced rather than written through.
    std::string temporary = path + kTemporaryMark + "XXXXXX";
    IoResult created = files.createTemporary(temporary);
    if (!created.ok()) {
        errno = created.error;
        return false;
    }
    File file(files, UniqueFd(static_cast<int>(created.value)));
    // Held while the file is written: a servent starting meanwhile sees that this temporary
    // file is in use and leaves it alone (the lock goes with the process, even with kill -9).
    file.lock(true);
    // Keep the permissions of the file being replaced, else the usual 0644 under umask.
    FileStatus old;
    if (privateToUser) {
        // mkostemp made it 0600 already.
    } else if (files.statusAt(-1, path.c_str(), true, old).ok()) {
        file.setPermissions(old.permissions);
    } else {
        // The umask can only be read by setting it, so it is put back at once. With a umask of 027
        // the file gets 0666 & ~027 = 0640.
        mode_t mask = umask(0);
        umask(mask);
        file.setPermissions(0666 & ~mask);
    }
    IoResult failed = file.write(contents.data(), contents.size());
    // Synced before the rename, so that the name does not come to point at contents that have not
    // reached the disk.
    if (failed.ok()) failed = file.sync();
    // Closed even after a failed write, but its error counts only when nothing failed before it:
    // the first cause is the one reported.
    IoResult closed = file.close();
    if (failed.ok()) failed = closed;
    if (failed.ok()) failed = files.rename(temporary.c_str(), path.c_str());
    if (failed.ok()) return true;
    // The caller reports why it failed: the clean-up keeps the cause.
    files.remove(temporary.c_str());
    errno = failed.error;
    return false;
}

bool writeFileAtomically(const std::string& path, const std::string& contents, bool privateToUser) {
    SystemFileSystem system;
    return writeFileAtomically(system, path, contents, privateToUser);
}

int probeWritableBeside(const std::string& path) {
    // A directory in the file's place can never be replaced by a file.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
    std::string probe = path + ".XXXXXX";
    UniqueFd fd(mkostemp(probe.data(), O_CLOEXEC));
    if (!fd) return errno ? errno : EIO;
    unlink(probe.c_str());
    return 0;
}

int removeStaleTemporaries(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryMark;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), &closedir);
    if (!listing) return 0;
    int removed = 0;
    while (dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        // Exactly the mark and the six characters mkostemp puts there.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string full = directory + "/" + name;
        UniqueFd fd(open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd) continue;
        struct stat info {};
        // A file another servent is writing right now is locked and stays.
        if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && unlink(full.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

DescriptorReserve::DescriptorReserve(int count) {
    for (int i = 0; i < count && i < kMax; ++i)
        fds_[i].reset(open("/dev/null", O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

void DescriptorReserve::release() {
    for (UniqueFd& fd : fds_) fd.reset();
}

int DescriptorReserve::held() const {
    int count = 0;
    for (const UniqueFd& fd : fds_) count += fd.valid() ? 1 : 0;
    return count;
}

// HOME wins when it is set and not empty, then the password database entry of the real user, then
// "/".
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// The path with every link, "." and ".." resolved; a missing end is resolved as far as it
// exists and kept as written after that. Empty when it cannot be resolved at all.
std::string canonicalPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return {};
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// XDG_<NAME>_DIR="$HOME/..." from the user-dirs file, with $HOME expanded.
std::string fromUserDirs(const std::string& home, const std::string& name) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string file = (configHome != nullptr && configHome[0] != '\0')
                           ? std::string(configHome) + "/user-dirs.dirs"
                           : home + "/.config/user-dirs.dirs";
    auto contents = readWholeFile(file);
    if (!contents) return {};
    size_t start = 0;
    while (start < contents->size()) {
        size_t end = contents->find('\n', start);
        if (end == std::string::npos) end = contents->size();
        std::string line = contents->substr(start, end - start);
        // For a last line without a newline this lands past the size, which ends the loop.
        start = end + 1;
        const std::string key = "XDG_" + name + "_DIR=";
        size_t at = line.find_first_not_of(" \t");
        // The key must start at the first character that is not a blank, so lines commented out
        // with '#' do not match.
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // "$HOME" is five characters: with home "/home/u", "$HOME/Desk" becomes "/home/u/Desk".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // An empty or relative value is passed over and the search goes on; the first absolute one
        // wins.
        if (!value.empty() && value[0] == '/') return value;
    }
    return {};
}

}  // namespace

std::string desktopDirectory() {
    const std::string home = canonicalPath(homeDirectory());
    // A desktop folder that is the home directory, by any spelling or link, means "no desktop
    // folder": downloads never land among the user's start-up files.
    for (const std::string& candidate : {fromUserDirs(home, "DESKTOP"), home + "/Desktop"}) {
        if (candidate.empty()) continue;
        std::string desktop = canonicalPath(candidate);
        if (!desktop.empty() && desktop != home && isDirectory(desktop)) return desktop;
    }
    return downloadsDirectory();
}

std::string downloadsDirectory() {
    const std::string home = canonicalPath(homeDirectory());
    for (const std::string& candidate :
         {fromUserDirs(home, "DOWNLOAD"), home + "/Downloads", home + "/Tessorin Downloads"}) {
        if (candidate.empty()) continue;
        std::string downloads = canonicalPath(candidate);
        if (!downloads.empty() && downloads != home && downloads != "/") return downloads;
    }
    return home + "/Tessorin Downloads";
}

// Creates the last component only, so a missing parent directory makes this fail.
bool makeDirectoryIfMissing(const std::string& path) {
    return isDirectory(path) || ::mkdir(path.c_str(), 0700) == 0;
}

bool identifyFile(int fd, FileIdentity& identity) {
    struct statx info {};
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so a rename of
    // the file does not matter.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return false;
    identity = FileIdentity{};
    identity.inode = info.stx_ino;
    // Not every file system records a birth time; without one those two fields keep the defaults
    // of FileIdentity.
    if (info.stx_mask & STATX_BTIME) {
        identity.bornSeconds = info.stx_btime.tv_sec;
        identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return true;
}

// A variable that names something other than a directory is passed over like an unset one.
std::string userTemporaryDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0' && isDirectory(runtime)) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0' && isDirectory(tmp)) return tmp;
    return "/tmp";
}

}  // namespace tessorin::platform
