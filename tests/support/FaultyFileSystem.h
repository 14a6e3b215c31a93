#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tessorin::test {

// The system's files, with chosen calls failing: a test names a call, which of its calls fail
// and with which errno, optionally only calls on paths holding a given text (a descriptor
// counts with the path it was opened at; a name relative to a directory with the directory's
// path before it). Counts every call, so a test can see that an interrupted one was made again.
// Everything else is passed to the system unchanged.
class FaultyFileSystem : public platform::FileSystem {
  public:
    enum class Call {
        Open,
        CreateTemporary,
        Close,
        Read,
        Write,
        SendTo,
        Seek,
        Truncate,
        Sync,
        Lock,
        SetPermissions,
        Status,
        StatusAt,
        MayRead,
        ReadDirectory,
        Rename,
        Remove,
    };

    // Of the calls of `call` (on paths holding `pathPart`, when not empty) made from now on,
    // counted from 1: the `first` fails with `error`, and then every `period`th after it, at
    // most `times` in all (-1: no end).
    void fail(Call call, int error, const std::string& pathPart = {}, int first = 1, int times = 1,
              int period = 1);
    // Drops every failure asked for; calls pass to the system again.
    void clear() { rules_.clear(); }
    // Each write on a path holding `pathPart` takes at most `bytes` bytes (0: no limit).
    void limitWrites(size_t bytes, const std::string& pathPart = {});
    // Calls of `call` made so far, failed ones included, and how many of them were failed here.
    int calls(Call call) const {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        return calls_[index(call)];
    }
    int failures(Call call) const {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        return failures_[index(call)];
    }

  protected:
    platform::IoResult doOpen(const char* path, platform::OpenMode mode) override;
    platform::IoResult doOpenAt(int directory, const char* path, platform::OpenMode mode) override;
    platform::IoResult doCreateTemporary(std::string& pathTemplate) override;
    platform::IoResult doClose(int fd) override;
    platform::IoResult doRead(int fd, void* bytes, size_t length) override;
    platform::IoResult doWrite(int fd, const void* bytes, size_t length) override;
    platform::IoResult doSendTo(int fd, int socket, size_t length) override;
    platform::IoResult doSeek(int fd, int64_t offset) override;
    platform::IoResult doTruncate(int fd, int64_t length) override;
    platform::IoResult doSync(int fd) override;
    platform::IoResult doLock(int fd, bool wait) override;
    platform::IoResult doSetPermissions(int fd, uint32_t permissions) override;
    platform::IoResult doStatus(int fd, platform::FileStatus& status) override;
    platform::IoResult doStatusAt(int directory, const char* path, bool followLink,
                                  platform::FileStatus& status) override;
    platform::IoResult doMayRead(int directory, const char* path) override;
    platform::IoResult doReadDirectory(int fd, void* buffer, size_t length) override;
    platform::IoResult doRename(const char* from, const char* to) override;
    platform::IoResult doRemove(const char* path) override;

  private:
    struct Rule {
        Call call;
        int error;
        std::string pathPart;
        int first;
        int times;
        int period;
        int seen = 0;
        int failed = 0;
    };
    static size_t index(Call call) { return static_cast<size_t>(call); }
    // Counts the call; the errno it is to fail with, or 0 to pass it on.
    int injected(Call call, const std::string& path);
    std::string pathOf(int fd) const;
    std::string pathAt(int directory, const char* path) const;
    platform::IoResult opened(platform::IoResult result, const std::string& path);

    platform::SystemFileSystem system_;
    // The scan's walker threads call in from several threads at once.
    mutable std::recursive_mutex lock_;
    std::vector<Rule> rules_;
    std::array<int, 17> calls_{};
    std::array<int, 17> failures_{};
    std::map<int, std::string> paths_;
    size_t writeLimit_ = 0;
    std::string writeLimitPath_;
};

}  // namespace tessorin::test
