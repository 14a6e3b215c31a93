#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace tessorin::platform {

class FileSystem;

// Reads a whole file as bytes; nothing when it cannot be opened, is not a regular file or
// cannot be read to its end. Through `files`, or the system's files.
std::optional<std::string> readWholeFile(FileSystem& files, const std::string& path);
std::optional<std::string> readWholeFile(const std::string& path);

// The lines of a record file the servent writes (the part map, the record of created files),
// each ended by LF, without it: a last line without its LF was never written whole and is
// left out, a CR is kept as part of its line's text, a line of any length is read whole, and
// a line holding a zero byte (which neither a number nor a path holds) is left out. Empty for
// an empty file; nothing when the file cannot be read (as readWholeFile).
std::optional<std::vector<std::string>> readRecordLines(FileSystem& files, const std::string& path);

// What the temporary file of writeFileAtomically is named: the path, this mark and six
// random characters.
inline constexpr const char* kTemporaryMark = ".tmp-";

// Removes what interrupted writes (a kill -9, a power cut) left of writeFileAtomically beside
// `path`: files named `path` + kTemporaryMark + six characters, owned by this user, that no
// running write holds. Other files are never touched. The number removed.
int removeStaleTemporaries(const std::string& path);

// Replaces `path` by `contents` atomically: a temporary file beside it is written, flushed
// and renamed over it, so that a crash never leaves half a file. Returns false on failure,
// in which case the old file is untouched.
// The new file keeps the mode of the one it replaces (else 0666 under the umask), or with
// `privateToUser` is the user's alone (0600). Any thread; the one rule for replacing a file.
// Through `files`, or the system's files; errno tells why it failed.
bool writeFileAtomically(FileSystem& files, const std::string& path, const std::string& contents,
                         bool privateToUser = false);
bool writeFileAtomically(const std::string& path, const std::string& contents,
                         bool privateToUser = false);

// A few descriptors held back (on /dev/null) so that the writes at the end of a run still have
// room when connections have taken every other descriptor. release() gives them back.
class DescriptorReserve {
  public:
    explicit DescriptorReserve(int count = 0);
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(DescriptorReserve&& other) noexcept = default;
    void release();
    int held() const;

  private:
    static constexpr int kMax = 4;
    UniqueFd fds_[kMax];
};

// The user's home directory ($HOME, else the password database, else "/").
std::string homeDirectory();

// The desktop folder: XDG_DESKTOP_DIR from the user-dirs file, else $HOME/Desktop; the
// download folder (downloadsDirectory) when that folder does not exist. Never the home
// directory itself, where the user's start-up files live.
std::string desktopDirectory();
// `path` with every link, "." and ".." resolved (a missing end kept as written); empty when
// it cannot be resolved.
std::string canonicalPath(const std::string& path);

// The download folder: XDG_DOWNLOAD_DIR from the user-dirs file, else $HOME/Downloads. Never
// the home directory itself. It may not exist yet: see makeDirectoryIfMissing.
std::string downloadsDirectory();
// Makes the directory (0700) when nothing is there; whether a directory is there now.
bool makeDirectoryIfMissing(const std::string& path);

// What tells a file from another one that later takes its name: its inode and the time it
// was born (0 where the file system keeps no birth time).
struct FileIdentity {
    uint64_t inode = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; false when it cannot be read.
bool identifyFile(int fd, FileIdentity& identity);

// The per-user temporary directory: $XDG_RUNTIME_DIR when set, else the system's.
std::string userTemporaryDirectory();

// Whether `path` could be replaced: a file is created beside it (and removed at once), as
// writeFileAtomically would. 0 when it could, else the errno of the failure.
int probeWritableBeside(const std::string& path);

}  // namespace tessorin::platform
