#include "support/NetLoopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "net/Connection.h"

namespace tessorin::test::net {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut off:
// with 0.9 ms left this gives 0, and poll() then just checks once.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitReady(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        // Tested after the condition, so even a zero timeout checks the condition once, and a
        // condition that came true during the last sleep is still seen.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t pollUntil(Connection& connection, const std::function<bool(int32_t)>& done, int32_t limit,
                  std::chrono::milliseconds timeout) {
    int32_t result = -1;
    bool held = waitFor(
        [&] {
            result = connection.poll(limit);
            return done(result);
        },
        timeout);
    return held ? result : -1;
}

LoopbackListener::LoopbackListener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = localPort(fd_);
}

LoopbackListener::~LoopbackListener() {
    closeFd(fd_);
}

bool LoopbackListener::hasWaiting() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

int LoopbackListener::acceptOne(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (!waitReady(fd_, POLLIN, deadline)) return -1;
    }
}

// The system completes the filler's handshake without accept(), so it connects although nobody
// accepts it. It must stay open and unaccepted for the queue to stay full.
UnansweringPort::UnansweringPort() {
    // With a backlog of 0 the queue is full with one connection waiting to be accepted.
    filler_ = connectLoopback(listener_.port());
    if (filler_ < 0) throw std::runtime_error("cannot fill the accept queue");
}

UnansweringPort::~UnansweringPort() {
    closeFd(filler_);
}

int connectLoopback(uint16_t port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // Writable means that the attempt has ended, not that it succeeded: a refused connect also
    // wakes poll(), and SO_ERROR then holds the reason.
    int error = 0;
    socklen_t length = sizeof error;
    if (!waitReady(fd, POLLOUT, Clock::now() + timeout) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool sendAll(int fd, const std::string& bytes, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!waitReady(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

std::string receiveExactly(int fd, size_t count, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
        // Asks for no more than is missing, so later bytes stay in the socket for the next call.
        // For a count of 5000 the requests are 4096 and, if that came whole, 904.
        size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t k = ::recv(fd, buffer, want, 0);
        if (k > 0) {
            out.append(buffer, static_cast<size_t>(k));
            continue;
        }
        if (k == 0) break;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (!waitReady(fd, POLLIN, deadline)) break;
    }
    return out;
}

std::string receiveUntilClosed(int fd, bool& closed, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::string out;
    char buffer[4096];
    closed = false;
    for (;;) {
        ssize_t k = ::recv(fd, buffer, sizeof buffer, 0);
        if (k > 0) {
            out.append(buffer, static_cast<size_t>(k));
            continue;
        }
        // A reset or another hard error counts as closed as well; running out of time leaves it
        // false.
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed = true;
            return out;
        }
        if (!waitReady(fd, POLLIN, deadline)) return out;
    }
}

void resetAndClose(int fd) {
    // Lingering switched on with a time of 0 makes close() drop unsent data and send a reset.
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Unsigned arithmetic wraps, so equal arguments give equal bytes. Seed 0 starts the state at 1;
// the first step makes it 1103527590, and bits 16 to 23 of that give the byte 0xC6.
std::string patternBytes(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<char>(state >> 16);
    }
    return out;
}

}  // namespace tessorin::test::net
