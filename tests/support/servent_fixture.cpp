/*
 * Runs a whole servent inside the test process and talks to it over loopback sockets from the same
 * thread. Node starts an Application in a sandbox and lets it work when ticked. RawSocket and
 * RawListener hold non-blocking descriptors, and takeFrame and frameBytes convert between raw
 * bytes and messages. ScriptedPeer joins these: it performs the handshake from either side and
 * then exchanges frames. Waiting for the servent therefore means ticking it in the same loop that
 * pumps the socket.
 */
#include "support/servent_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "application/Application.h"
#include "peer/PeerNetwork.h"
#include "servent/Handshake.h"
#include "share/SharedFileDatabase.h"
#include "support/ServentBuilder.h"

namespace tessorin::test::servent {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads the current flags first, since F_SETFL replaces the whole set.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

}  // namespace

// `step` may be empty. It runs before the first test and the deadline is checked last, so one
// round happens even with a timeout of 0.
bool waitUntil(const std::function<bool()>& condition, const std::function<void()>& step,
               int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (step) step();
        if (condition()) return true;
        if (SteadyClock::now() >= deadline) return false;
        // Give the other end a moment between polls; the condition decides, not the pause.
        ::poll(nullptr, 0, 1);
    }
}

Node::Node() : Node(Options{}) {}

Node::Node(Options options) {
    port_ = options.listen ? freeLoopbackPort() : 0;
    ServentBuilder builder(box_);
    builder.settings(options.extraIni, port_);
    for (const auto& [relative, contents] : options.sharedFiles) builder.share(relative, contents);
    if (options.netFile) builder.netFile(*options.netFile);
    app_ = builder.clock(clock).random(random).start();
    // Automatic connecting stays off unless a test turns it on.
    app_->settings().TEST_putInEffect(setting::KeepUpLinks, 0);
    // Indexing goes on during ticks. When the count is not reached in time the constructor still
    // returns, so a test relying on the index can check fileCount() itself.
    const int32_t expected = static_cast<int32_t>(options.sharedFiles.size());
    if (expected > 0) tickUntil([&] { return app_->database()->fileCount() >= expected; });
}

Application& Node::app() {
    return *app_;
}

// The window is closed before tearDown, and the application is destroyed while clock, random and
// box_, which it was built with, still exist.
Node::~Node() {
    if (app_) {
        app_->closeMainWindow();
        app_->tearDown();
        app_.reset();
    }
}

// The clock moves first, so the application's tick already sees the new time. The deadline in
// tickUntil is real time instead: 100 ticks are 2 seconds for the servent, however little the test
// has waited.
void Node::tick() {
    clock.advanceMs(20);
    app_->tick();
}

bool Node::tickUntil(const std::function<bool()>& condition, int timeoutMs) {
    return waitUntil(
        condition, [this] { tick(); }, timeoutMs);
}

RawSocket::~RawSocket() {
    close();
}

std::unique_ptr<RawSocket> RawSocket::connectTo(int port, const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
        ::close(fd);
        return nullptr;
    }
    // Loopback connects are answered at once, accepted or refused.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Set after connect, which thus finishes before returning instead of reporting a connection in
    // progress; pump() needs it so that recv does not wait.
    setNonBlocking(fd);
    return std::make_unique<RawSocket>(fd);
}

// The servent is not ticked while this waits for room, so a message too big for the socket buffers
// ends in false when the reader is a Node in the same thread.
bool RawSocket::send(const std::string& bytes) {
    size_t done = 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
    while (done < bytes.size()) {
        if (fd_ < 0 || SteadyClock::now() >= deadline) return false;
        // MSG_NOSIGNAL makes writing to a closed connection fail with an error instead of raising
        // SIGPIPE, which would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the kernel has nothing more. closed_ is set at the end of the stream or on a real
// error, and what came before stays in received().
void RawSocket::pump() {
    if (fd_ < 0 || closed_) return;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            closed_ = true;
            return;
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) closed_ = true;
            return;
        }
    }
}

// Clearing fd_ makes a second close, such as the destructor's, do nothing. closed_ is left alone,
// as it tells what pump() saw of the other end.
void RawSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RawListener::RawListener(int port, const std::string& address) : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    // A port a finished test left in TIME_WAIT can be listened on again at once.
    int reuse = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof at;
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        (ntohl(at.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(at.sin_port);
}

RawListener::~RawListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RawSocket> RawListener::accept() {
    if (fd_ < 0) return nullptr;
    // An accepted socket does not inherit the listener's non-blocking mode on Linux, so it is
    // asked for here; pump() depends on it.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::make_unique<RawSocket>(fd);
}

std::string le16(uint16_t value) {
    std::string out(2, '\0');
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>(value >> 8);
    return out;
}

std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string ipBytes(const std::string& dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    return std::string(reinterpret_cast<const char*>(&address.s_addr), 4);
}

Guid makeGuid(uint8_t first, uint8_t fill) {
    Guid guid;
    guid.bytes.fill(fill);
    guid.bytes[0] = first;
    return guid;
}

std::string frameBytes(const Frame& message) {
    std::string out(reinterpret_cast<const char*>(message.guid.bytes.data()), 16);
    out += static_cast<char>(message.function);
    out += static_cast<char>(message.ttl);
    out += static_cast<char>(message.hops);
    out += le32(static_cast<uint32_t>(message.payload.size()));
    out += message.payload;
    return out;
}

// Both sizes are checked before anything is written, so false leaves `bytes` and `out` untouched.
// With a length field of 7 it needs 23 + 7 = 30 bytes; at 29 it waits, and a 31st would stay for
// the next message.
bool takeFrame(std::string& bytes, Frame& out) {
    if (bytes.size() < 23) return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[19 + i])) << (8 * i);
    if (bytes.size() < 23 + static_cast<size_t>(length)) return false;
    std::memcpy(out.guid.bytes.data(), bytes.data(), 16);
    out.function = static_cast<uint8_t>(bytes[16]);
    out.ttl = static_cast<uint8_t>(bytes[17]);
    out.hops = static_cast<uint8_t>(bytes[18]);
    out.payload = bytes.substr(23, length);
    bytes.erase(0, 23 + length);
    return true;
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::join(Node& servent, const std::string& address) {
    auto peer = std::make_unique<ScriptedPeer>();
    peer->socket = RawSocket::connectTo(servent.port(), address);
    if (!peer->socket || !peer->socket->send("TESSORIN CONNECT/0.4\n\n")) return nullptr;
    // The request is already sent, but the servent acts on it in a tick, so this is still the
    // count before the join.
    const size_t linksBefore = servent.app().peerNetwork()->linkCount();
    const std::string answer = "TESSORIN OK\n\n";
    RawSocket& socket = *peer->socket;
    bool joined = servent.tickUntil([&] {
        socket.pump();
        return servent.app().peerNetwork()->linkCount() > linksBefore &&
               socket.received().size() >= answer.size();
    });
    if (!joined || socket.received().compare(0, answer.size(), answer) != 0) return nullptr;
    // Removes the 13 bytes of the answer and no more, because messages may have arrived right
    // behind them.
    socket.received().erase(0, answer.size());
    return peer;
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::dialledBy(Node& servent, RawListener& listener) {
    Application& app = servent.app();
    const size_t linksBefore = app.peerNetwork()->linkCount();
    connectTo(app, listener.address(), static_cast<uint16_t>(listener.port()));
    auto peer = std::make_unique<ScriptedPeer>();
    const std::string request = "TESSORIN CONNECT/0.4\n\n";
    bool asked = servent.tickUntil([&] {
        if (!peer->socket) peer->socket = listener.accept();
        if (peer->socket) peer->socket->pump();
        return peer->socket && peer->socket->received().size() >= request.size();
    });
    if (!asked || peer->socket->received().compare(0, request.size(), request) != 0) return nullptr;
    peer->socket->received().erase(0, request.size());
    // If the answer does not get through, the link does not appear and the wait below returns
    // null.
    peer->socket->send("TESSORIN OK\n\n");
    if (!servent.tickUntil([&] { return app.peerNetwork()->linkCount() > linksBefore; }))
        return nullptr;
    return peer;
}

// Stops at the first match and leaves later messages for the next call: with A, B and C waiting
// and a match on B, A is dropped and C stays. The servent ticks before the first look, so even a
// message already received costs 20 ms of its time.
std::optional<Frame> ScriptedPeer::receive(Node& servent,
                                           const std::function<bool(const Frame&)>& match,
                                           int timeoutMs) {
    std::optional<Frame> found;
    servent.tickUntil(
        [&] {
            socket->pump();
            Frame message;
            while (takeFrame(socket->received(), message)) {
                if (match(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

}  // namespace tessorin::test::servent
