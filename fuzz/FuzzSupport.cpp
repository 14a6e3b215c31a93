/*
 * Gives fuzz targets a private directory, small file helpers and a connection whose remote end the
 * target holds. Bytes sent through SocketPair arrive at its Connection as if from a network peer,
 * and drain() discards what comes back. Failures in setting up a file or socket abort, so they are
 * not mistaken for the result of an input.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tessorin::fuzz {

const std::string& workDirectory() {
    // The initialiser runs once, on the first call, which also points HOME and the XDG directories
    // here. Code that looks up those variables must therefore run after it.
    static const std::string directory = [] {
        // Memory-backed where there is such a place: the servent syncs every file it replaces,
        // which on a disk would cost more than the input itself.
        struct stat info {};
        std::string base =
            ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/tessorin-fuzz-XXXXXX";
        // mkdtemp() fills in the X characters of the pattern in place, so afterwards the pattern
        // is the path made.
        std::string made = ::mkdtemp(pattern.data()) ? pattern : base;
        ::setenv("HOME", made.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            ::setenv(name, made.c_str(), 1);
        }
        return made;
    }();
    return directory;
}

// Removes the entries but keeps the directory itself; a missing directory or a failed removal is
// passed over silently.
void emptyDirectory(const std::string& directory) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < contents.size()) {
        // A write may take only part of the contents, so the loop goes on from the first byte not
        // yet written.
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string readFile(const std::string& path) {
    std::string out;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW refuses a
    // symbolic link as the last path component. A file that cannot be opened reads as empty.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return out;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // The remote side takes whole inputs at once.
    int size = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(40000);
    connection = std::make_unique<Connection>();
    // The connection gets one end together with a made-up loopback address, port 40000, since a
    // Unix socket pair has no IPv4 peer; the other end stays with this object, which closes it.
    connection->adoptAccepted(fds[0], from);
    peer = fds[1];
}

SocketPair::~SocketPair() {
    if (peer >= 0) ::close(peer);
}

void SocketPair::send(const std::string& bytes, bool close) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // The peer end does not block, so a full buffer ends the sending and the rest of the input
        // is dropped.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Only the writing half is shut: the connection sees the end of input, while its replies can
    // still be drained.
    if (close) ::shutdown(peer, SHUT_WR);
}

bool SocketPair::drain() {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return false;
        // Nothing left to read means the connection is still open, hence true; other errors count
        // as closed, like the end of stream above.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

}  // namespace tessorin::fuzz
