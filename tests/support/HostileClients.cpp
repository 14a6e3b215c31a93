#include "support/HostileClients.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>

#include "support/e2e_wire.h"
#include "support/servent_fixture.h"

namespace tessorin::test::hostile {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port, const std::string& dotted) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
    return address;
}

}  // namespace

// For group 20 and n 777 the parts are 777 / 250 = 3 and 777 % 250 + 2 = 29, giving 127.20.3.29.
// Addresses are distinct for n from 0 to 63999; at 64000 the third part wraps to 0 and the
// sequence repeats.
std::string sourceAddress(int group, int n) {
    // 127.<group>.<n / 250>.<n % 250 + 2>: never .0, .1 or .255 in the last place.
    return "127." + std::to_string(group & 0xFF) + "." + std::to_string((n / 250) & 0xFF) + "." +
           std::to_string(n % 250 + 2);
}

// The caller owns the returned descriptor. It may still be connecting, so a result of 0 or more
// does not mean that anyone listens on the port.
int connectFrom(const std::string& source, int port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A small receive window must be set before the connect to be offered in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The port is chosen at connect, for this destination: many connects from one address
    // then never run out of ports that some other connection still holds.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from = loopback(0, source);
    sockaddr_in to = loopback(port, "127.0.0.1");
    if ((ntohl(from.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectedFrom(const std::string& source, int port, int timeoutMs) {
    int fd = connectFrom(source, port);
    if (fd < 0) return -1;
    pollfd ready{fd, POLLOUT, 0};
    // poll also reports a connect that failed as ready, so readiness alone proves nothing;
    // SO_ERROR tells an established connection (0) from a refused one.
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&ready, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes -1 as well, so a failed connect can be passed on unchecked. Lingering for zero seconds
// makes close send a reset and skip TIME_WAIT, which would otherwise pile up over thousands of
// short connections.
void resetClose(int fd) {
    if (fd < 0) return;
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// The clock starts before the connect, so the result covers the wait in the accept queue, the
// handshake and the answer to the Ping.
int64_t pongMilliseconds(int port, const std::string& source, int timeoutMs) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    int fd = connectFrom(source, port);
    if (fd < 0) return -1;
    servent::RawSocket socket(fd);
    // The handshake and the Ping go out as soon as the connection is made.
    pollfd ready{fd, POLLOUT, 0};
    // Waits in steps of 5 ms so that the deadline is checked between them. A refused connect also
    // ends this loop, and the send below then fails.
    while (::poll(&ready, 1, 5) == 0) {
        if (Clock::now() >= deadline) return -1;
    }
    servent::Frame ping;
    ping.guid = wire::randomGuid();  // a GUID seen before would be dropped as a duplicate
    ping.function = 0x00;
    ping.ttl = 1;
    // A send that fails finds the connection closed by the servent.
    if (!socket.send("TESSORIN CONNECT/0.4\n\n" + servent::frameBytes(ping))) return -2;
    const std::string answer = "TESSORIN OK\n\n";
    while (Clock::now() < deadline && !socket.closed()) {
        socket.pump();
        // The received bytes are never consumed here: each round checks the answer again and
        // parses a fresh copy of what follows it, so a frame that was incomplete in one round is
        // found whole in a later one.
        std::string& bytes = socket.received();
        if (bytes.size() >= answer.size() && bytes.compare(0, answer.size(), answer) == 0) {
            std::string rest = bytes.substr(answer.size());
            servent::Frame frame;
            while (servent::takeFrame(rest, frame)) {
                if (frame.function == 0x01 && frame.guid == ping.guid) {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                 start)
                        .count();
                }
            }
        }
        pollfd in{fd, POLLIN, 0};
        ::poll(&in, 1, 2);
    }
    return socket.closed() ? -2 : -1;
}

int joinFrom(const std::string& source, int port, int timeoutMs, int receiveBuffer) {
    int fd = connectFrom(source, port, receiveBuffer);
    if (fd < 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string answer = "TESSORIN OK\n\n";
    std::string got;
    // The connect may still be under way here. The send then gives EAGAIN and sendAll polls until
    // the socket is writable, so the wait for the connect is part of this timeout.
    if (!sendAll(fd, "TESSORIN CONNECT/0.4\n\n", timeoutMs)) {
        ::close(fd);
        return -1;
    }
    while (got.size() < answer.size() && Clock::now() < deadline) {
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);  // byte by byte: nothing after the answer is taken
        if (n == 1) {
            got += c;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        } else {
            pollfd in{fd, POLLIN, 0};
            ::poll(&in, 1, 5);
        }
    }
    // Covers a close, an error, the deadline and a different answer alike: anything but the exact
    // text closes the socket, so the caller never has a half-joined link to clean up.
    if (got != answer) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copes with partial sends by going on from `done`. On false some of the bytes may already be out,
// so the stream can end in the middle of a message. Empty input succeeds at once, even with a
// timeout of 0.
bool sendAll(int fd, const std::string& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        if (Clock::now() >= deadline) return false;
        // Without MSG_NOSIGNAL, writing to a connection the servent has closed would raise SIGPIPE
        // and end the test process; this way it is an ordinary error.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        } else {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 5);
        }
    }
    return true;
}

// The fresh GUID is what ties the Pong to this Ping, since askOverLink matches replies by GUID.
// Only the time is kept; the Pong's contents are dropped.
int64_t pingOverLink(int fd, int timeoutMs) {
    servent::Frame ping;
    ping.guid = wire::randomGuid();
    ping.function = 0x00;
    ping.ttl = 1;
    servent::Frame pong;
    return askOverLink(fd, ping, 0x01, pong, timeoutMs);
}

// The time and the deadline both count from before the send, so a servent slow to read the request
// shows up in the result. `reply` is written only on success.
int64_t askOverLink(int fd, const servent::Frame& request, uint8_t replyFunction,
                    servent::Frame& reply, int timeoutMs) {
    const auto start = Clock::now();
    if (!sendAll(fd, servent::frameBytes(request), timeoutMs)) return -1;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    while (Clock::now() < deadline) {
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            servent::Frame frame;
            // One read may hold several frames or only part of one; `bytes` lives across reads so
            // that a split frame can be completed by the next.
            while (servent::takeFrame(bytes, frame)) {
                if (frame.function == replyFunction && frame.guid == request.guid) {
                    reply = frame;
                    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                 start)
                        .count();
                }
            }
        } else if (n == 0) {
            return -1;
        } else {
            pollfd in{fd, POLLIN, 0};
            ::poll(&in, 1, 5);
        }
    }
    return -1;
}

// Each figure stays at -1 when its /proc entry cannot be read, for instance because the process
// has ended. Asked about the calling process, the count includes the descriptor opendir itself
// holds.
ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures figures;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* dir = ::opendir((base + "/fd").c_str())) {
        int count = 0;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
        figures.descriptors = count;
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoll skips the blanks and stops at the unit: "VmRSS:    5120 kB" gives 5120.
        if (line.compare(0, 6, "VmRSS:") == 0) figures.residentKiB = std::stoll(line.substr(6));
    }
    return figures;
}

int acceptQueueLength(int port) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    constexpr int kListenState = 10;  // TCP_LISTEN
    // The states field is a bit mask, one bit per TCP state, so only listening sockets are asked
    // for.
    ask.request.idiag_states = 1u << kListenState;
    ask.request.id.idiag_sport = htons(static_cast<uint16_t>(port));
    // Stays -1 when the query fails or no listener has this port, which keeps "unknown" apart from
    // an empty queue, 0. With several listeners on the port the longest queue counts.
    int waiting = -1;
    if (::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        // The dump ends with NLMSG_DONE; a reply that does not come within the deadline
        // leaves the length unknown.
        const auto deadline = Clock::now() + std::chrono::milliseconds(200);
        alignas(nlmsghdr) char buffer[8192];
        bool done = false;
        while (!done && Clock::now() < deadline) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 20) != 1) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // For a listening socket the receive queue is its accept queue.
                if (ntohs(socket->id.idiag_sport) == port)
                    waiting = std::max(waiting, static_cast<int>(socket->idiag_rqueue));
            }
        }
    }
    ::close(fd);
    return waiting;
}

ConnectFlood::ConnectFlood(int port, std::string source, int perSecond, int held, int mostWaiting)
    : port_(port),
      source_(std::move(source)),
      perSecond_(perSecond),
      held_(held),
      mostWaiting_(mostWaiting) {
    // Started in the body, after the initialiser list, so that run() finds every member set.
    thread_ = std::thread([this] { run(); });
}

ConnectFlood::~ConnectFlood() {
    stop();
}

// Can be called again, as the destructor does after an explicit stop. When it returns, run() has
// reset the connections it still held.
void ConnectFlood::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ConnectFlood::run() {
    std::deque<int> open;
    // Connects due, earned at the rate and at most 10 ms of them at once: a flood that was
    // held back (or not run) for a while goes on at its rate, not with all it missed.
    const double most = std::max(1.0, perSecond_ / 100.0);
    // Works as a token bucket: elapsed time adds credit, a connect costs 1. At 5000 a second the
    // cap is 50 connects. At 50 a second 10 ms would earn only 0.5, so the floor of 1 is needed
    // for `due` ever to reach a whole connect.
    double due = 0;
    auto last = Clock::now();
    // The queue is asked once in a while: cheap, but not free beside a connect.
    constexpr int kConnectsPerLook = 16;
    // Starts at the full count so that the queue is looked at before the very first connect.
    int sinceLook = kConnectsPerLook;
    bool queueKnown = true;
    while (!stop_) {
        const auto now = Clock::now();
        due = std::min(most, due + std::chrono::duration<double>(now - last).count() * perSecond_);
        last = now;
        if (due < 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (queueKnown && sinceLook >= kConnectsPerLook) {
            const int waiting = acceptQueueLength(port_);
            // One failed look ends the looking for good, since the test above needs queueKnown;
            // from then on only the rate limits the flood.
            queueKnown = waiting >= 0;
            longestQueue_ = std::max(longestQueue_.load(), waiting);
            // Leaves sinceLook as it is, so the next pass with credit looks again; heldBack_
            // counts such looks, and one long stall adds many. Below the bound the remaining room
            // sets the next look: with 250 waiting of 256, sinceLook becomes 16 - 6 = 10, and 6
            // more connects lead to another look.
            if (waiting >= mostWaiting_) {
                ++heldBack_;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // Never more connects before the next look than leave the queue within its bound.
            sinceLook = std::max(0, kConnectsPerLook - (mostWaiting_ - waiting));
        }
        int fd = connectFrom(source_, port_);
        if (fd >= 0) {
            open.push_back(fd);
            ++connects_;
            ++sinceLook;
            due -= 1;
        } else {
            // A failed connect spends no credit and is tried again after the pause, which keeps
            // the loop from spinning.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (static_cast<int>(open.size()) > held_) {
            resetClose(open.front());
            open.pop_front();
        }
    }
    for (int fd : open) resetClose(fd);
}

// `established`, fds_ and seenClosed_ share one index and grow together. Each pass first polls the
// unfinished connects, then starts new ones up to the limit, so a count of 200 begins with 64 and
// refills as those complete. At the deadline, connects still unfinished stay in the crowd.
SilentCrowd::SilentCrowd(int port, int group, int count, const std::string& bytes) {
    // A few connects at a time, so that a servent that accepts slowly is not sent more than
    // its queue takes (the system would drop them and try again only seconds later).
    constexpr size_t kUnfinished = 64;
    std::vector<bool> established;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int started = 0;
    while (Clock::now() < deadline) {
        size_t unfinished = 0;
        for (size_t i = 0; i < fds_.size(); ++i) {
            if (established[i]) continue;
            pollfd ready{fds_[i], POLLOUT, 0};
            if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
                established[i] = true;
                if (!bytes.empty()) ::send(fds_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            } else {
                ++unfinished;
            }
        }
        if (started == count && unfinished == 0) break;
        while (started < count && unfinished < kUnfinished) {
            // `started` counts attempts, so a connect that fails at once uses up its address and
            // is not replaced; size() can then be below `count`.
            int fd = connectFrom(sourceAddress(group, started++), port);
            if (fd < 0) continue;
            fds_.push_back(fd);
            seenClosed_.push_back(false);
            established.push_back(false);
            ++unfinished;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SilentCrowd::~SilentCrowd() {
    closeAll();
}

// Data the servent sent must be read away first, because the end of the stream only shows behind
// it. A recv of 0 is an orderly close and an error other than "nothing yet" a reset; either is
// remembered, and that socket is not read again.
int SilentCrowd::closedByServent() {
    int closed = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (!seenClosed_[i]) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) seenClosed_[i] = true;
        }
        if (seenClosed_[i]) ++closed;
    }
    return closed;
}

// Clearing both vectors makes a second call, such as the destructor's, do nothing, so no
// descriptor is closed twice.
void SilentCrowd::closeAll() {
    for (int fd : fds_) resetClose(fd);
    fds_.clear();
    seenClosed_.clear();
}

SlowHeads::SlowHeads(int port, const std::vector<std::string>& sources,
                     const std::string& firstBytes, int lineEveryMs)
    : seenClosed_(sources.size()) {
    // Connected all at once: a server that takes no more leaves the rest in its queue, and
    // those are started when it takes them.
    for (const std::string& source : sources) fds_.push_back(connectFrom(source, port));
    std::vector<bool> started(fds_.size(), false);
    auto startReady = [this, firstBytes](std::vector<bool>& done) {
        for (size_t i = 0; i < fds_.size(); ++i) {
            if (fds_[i] < 0 || done[i]) continue;
            pollfd ready{fds_[i], POLLOUT, 0};
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) continue;
            done[i] = true;
            if (!firstBytes.empty())
                ::send(fds_[i], firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    };
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline &&
           std::count(started.begin(), started.end(), true) <
               std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; })) {
        startReady(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_ = std::thread([this, lineEveryMs, startReady, started]() mutable {
        const int step = lineEveryMs > 0 ? lineEveryMs : 100;
        for (int line = 0; !stop_; ++line) {
            const auto next = Clock::now() + std::chrono::milliseconds(step);
            startReady(started);
            const std::string bytes = "X-Line-" + std::to_string(line) + ": slow\r\n";
            for (size_t i = 0; lineEveryMs > 0 && i < fds_.size(); ++i) {
                if (started[i] && !seenClosed_[i])
                    ::send(fds_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            while (!stop_ && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

SlowHeads::~SlowHeads() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) {
        if (fd >= 0) resetClose(fd);
    }
}

int SlowHeads::closedByServent() {
    int closed = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) continue;
        if (!seenClosed_[i]) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) seenClosed_[i] = true;
        }
        if (seenClosed_[i]) ++closed;
    }
    return closed;
}

std::vector<std::string> repeated(const std::string& source, int count) {
    return std::vector<std::string>(static_cast<size_t>(count), source);
}

std::vector<std::string> addressesOf(int group, int count) {
    std::vector<std::string> sources;
    for (int n = 0; n < count; ++n) sources.push_back(sourceAddress(group, n));
    return sources;
}

int64_t answerMilliseconds(int port, const std::string& source, const std::string& request,
                           std::string& statusLine, int timeoutMs) {
    const auto start = Clock::now();
    const int fd = connectedFrom(source, port, timeoutMs);
    if (fd < 0) return -1;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    bool closed = false;
    while (!closed && Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
    }
    resetClose(fd);
    statusLine = received.substr(0, received.find("\r\n"));
    if (!closed || received.empty()) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace tessorin::test::hostile
