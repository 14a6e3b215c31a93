/*
 * Passes file calls to the real system after checking a list of rules for whether this one is to
 * fail. The overrides share one shape: work out the path, let injected() count the call and pick
 * an errno, then return that errno or forward the call. Calls that take only a descriptor get
 * their path from a map that opened() fills and doClose() empties. The lock is recursive because
 * doClose() holds it while calling helpers that take it again.
 */
#include "support/FaultyFileSystem.h"

#include <algorithm>

namespace tessorin::test {

using platform::IoResult;

// Rules add up, each counting its own matching calls. With first 2, times 2 and period 3, calls 2
// and 5 fail and call 8 passes, as both failures are spent. A first or period below 1 is raised to
// 1, which also keeps the modulo in injected() from dividing by zero.
void FaultyFileSystem::fail(Call call, int error, const std::string& pathPart, int first, int times,
                            int period) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    rules_.push_back(Rule{call, error, pathPart, std::max(first, 1), times, std::max(period, 1)});
}

void FaultyFileSystem::limitWrites(size_t bytes, const std::string& pathPart) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    writeLimit_ = bytes;
    writeLimitPath_ = pathPart;
}

int FaultyFileSystem::injected(Call call, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ++calls_[index(call)];
    int error = 0;
    for (Rule& rule : rules_) {
        if (rule.call != call) continue;
        if (!rule.pathPart.empty() && path.find(rule.pathPart) == std::string::npos) continue;
        // Counted even when an earlier rule already supplied the error, so a rule's numbering
        // depends only on the calls it matches.
        int number = ++rule.seen;
        bool due = number >= rule.first && (number - rule.first) % rule.period == 0;
        // The first due rule in the list wins; a later one due on the same call keeps its
        // remaining failures for another.
        if (error == 0 && due && (rule.times < 0 || rule.failed < rule.times)) {
            ++rule.failed;
            error = rule.error;
        }
    }
    if (error != 0) ++failures_[index(call)];
    return error;
}

std::string FaultyFileSystem::pathOf(int fd) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto found = paths_.find(fd);
    return found == paths_.end() ? std::string() : found->second;
}

// A negative directory (such as AT_FDCWD) or an absolute path leaves the path as given. A
// directory descriptor missing from the map gives an empty prefix, so "a" becomes "/a".
std::string FaultyFileSystem::pathAt(int directory, const char* path) const {
    if (directory < 0 || path[0] == '/') return path;
    return pathOf(directory) + "/" + path;
}

IoResult FaultyFileSystem::opened(IoResult result, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Replaces any entry left under the same number, as the system reuses descriptor numbers.
    if (result.ok()) paths_[static_cast<int>(result.value)] = path;
    return result;
}

IoResult FaultyFileSystem::doOpen(const char* path, platform::OpenMode mode) {
    if (int error = injected(Call::Open, path)) return IoResult{0, error};
    return opened(system_.open(path, mode), path);
}

IoResult FaultyFileSystem::doOpenAt(int directory, const char* path, platform::OpenMode mode) {
    // Counted and failed as an open of the whole path.
    const std::string whole = pathAt(directory, path);
    if (int error = injected(Call::Open, whole)) return IoResult{0, error};
    return opened(system_.openAt(directory, path, mode), whole);
}

IoResult FaultyFileSystem::doCreateTemporary(std::string& pathTemplate) {
    if (int error = injected(Call::CreateTemporary, pathTemplate)) return IoResult{0, error};
    IoResult result = system_.createTemporary(pathTemplate);
    return opened(result, pathTemplate);
}

IoResult FaultyFileSystem::doClose(int fd) {
    // Held across the close: the system may hand the number to another thread's open at once, and
    // that open can record its path only after the erase here.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string path = pathOf(fd);
    paths_.erase(fd);
    int error = injected(Call::Close, path);
    IoResult result = system_.close(fd);  // the descriptor goes either way, as on the system
    return error != 0 ? IoResult{0, error} : result;
}

IoResult FaultyFileSystem::doRead(int fd, void* bytes, size_t length) {
    if (int error = injected(Call::Read, pathOf(fd))) return IoResult{0, error};
    return system_.read(fd, bytes, length);
}

IoResult FaultyFileSystem::doWrite(int fd, const void* bytes, size_t length) {
    std::string path = pathOf(fd);
    if (int error = injected(Call::Write, path)) return IoResult{0, error};
    // Makes a short write: with a limit of 4, a write of 10 bytes passes on 4 and the caller must
    // continue. An empty limit path is found in every path, so it limits all writes.
    if (writeLimit_ > 0 && path.find(writeLimitPath_) != std::string::npos)
        length = std::min(length, writeLimit_);
    return system_.write(fd, bytes, length);
}

IoResult FaultyFileSystem::doSendTo(int fd, int socket, size_t length) {
    if (int error = injected(Call::SendTo, pathOf(fd))) return IoResult{0, error};
    return system_.sendTo(fd, socket, length);
}

IoResult FaultyFileSystem::doSeek(int fd, int64_t offset) {
    if (int error = injected(Call::Seek, pathOf(fd))) return IoResult{0, error};
    return system_.seek(fd, offset);
}

IoResult FaultyFileSystem::doTruncate(int fd, int64_t length) {
    if (int error = injected(Call::Truncate, pathOf(fd))) return IoResult{0, error};
    return system_.truncate(fd, length);
}

IoResult FaultyFileSystem::doSync(int fd) {
    if (int error = injected(Call::Sync, pathOf(fd))) return IoResult{0, error};
    return system_.sync(fd);
}

IoResult FaultyFileSystem::doLock(int fd, bool wait) {
    if (int error = injected(Call::Lock, pathOf(fd))) return IoResult{0, error};
    return system_.lock(fd, wait);
}

IoResult FaultyFileSystem::doSetPermissions(int fd, uint32_t permissions) {
    if (int error = injected(Call::SetPermissions, pathOf(fd))) return IoResult{0, error};
    return system_.setPermissions(fd, permissions);
}

IoResult FaultyFileSystem::doStatus(int fd, platform::FileStatus& status) {
    if (int error = injected(Call::Status, pathOf(fd))) return IoResult{0, error};
    return system_.status(fd, status);
}

IoResult FaultyFileSystem::doStatusAt(int directory, const char* path, bool followLink,
                                      platform::FileStatus& status) {
    if (int error = injected(Call::StatusAt, pathAt(directory, path))) return IoResult{0, error};
    return system_.statusAt(directory, path, followLink, status);
}

IoResult FaultyFileSystem::doMayRead(int directory, const char* path) {
    if (int error = injected(Call::MayRead, pathAt(directory, path))) return IoResult{0, error};
    return system_.mayRead(directory, path);
}

IoResult FaultyFileSystem::doReadDirectory(int fd, void* buffer, size_t length) {
    if (int error = injected(Call::ReadDirectory, pathOf(fd))) return IoResult{0, error};
    return system_.readDirectory(fd, buffer, length);
}

IoResult FaultyFileSystem::doRename(const char* from, const char* to) {
    // Rules match on the new name only.
    if (int error = injected(Call::Rename, to)) return IoResult{0, error};
    return system_.rename(from, to);
}

IoResult FaultyFileSystem::doRemove(const char* path) {
    if (int error = injected(Call::Remove, path)) return IoResult{0, error};
    return system_.remove(path);
}

}  // namespace tessorin::test
