#include "support/TransferFixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "application/Application.h"
#include "net/Connection.h"
#include "platform/Files.h"
#include "support/Sandbox.h"

namespace tessorin::test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Binds to port 0 so that the system picks a free port, then reads the choice back into `port`,
// which stays untouched when this throws. Once the socket listens, the kernel completes handshakes
// by itself, so a blocking connect from the same thread returns before anyone accepts.
int listenOnLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Each round runs the step before the condition, so what the step achieves is seen without a
// pause. `step` may be an empty function, `condition` may not.
bool pollUntil(const std::function<bool()>& condition, const std::function<void()>& step,
               int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (step) step();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A last look without another step: the condition may have come true during the final pause,
    // and a timeout of 0 comes down to this one check.
    return condition();
}

ScriptedHttpServer::ScriptedHttpServer() {
    listener_ = listenOnLoopback(port_);
}

ScriptedHttpServer::~ScriptedHttpServer() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

// One round in a fixed order: accept, read, send, close. Reading before a close matters because
// Linux answers the closing of a socket with unread bytes by a reset, which can cost the peer the
// reply.
void ScriptedHttpServer::pump() {
    if (client_ < 0 && !closed_) {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client_ < 0) return;
    }
    // Reached without a client only after the scripted close; a second connection is never
    // accepted.
    if (client_ < 0) return;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        break;
    }
    // A send may take only part of the queue; the rest stays at the front of pending_ for the next
    // round. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
    // would end the test process.
    while (!pending_.empty()) {
        ssize_t n = ::send(client_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        pending_.erase(0, static_cast<size_t>(n));
    }
    // With nothing queued this closes in the very next round, so a reply has to be queued before
    // the test pumps again after closeWhenSent().
    if (closeWhenSent_ && pending_.empty()) {
        ::close(client_);
        client_ = -1;
        closed_ = true;
    }
}

// Connects while the socket still blocks, so the connection stands when the constructor returns; a
// non-blocking connect could come back with EINPROGRESS. Only then does it switch to non-blocking
// for pump().
LoopbackClient::LoopbackClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

LoopbackClient::~LoopbackClient() {
    closeNow();
}

// Retries a full socket buffer for up to three seconds. The peer is not pumped meanwhile, so a
// write larger than the buffers can hold ends as false with part of the bytes sent.
bool LoopbackClient::write(const std::string& bytes) {
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return done == bytes.size();
}

void LoopbackClient::pump(int64_t maxBytes) {
    if (fd_ < 0) return;
    char buffer[65536];
    int64_t left = maxBytes < 0 ? INT64_MAX : maxBytes;
    while (left > 0) {
        // Caps the read at what is left of the limit: for maxBytes 100000 and full reads, the
        // first asks for 65536 bytes and the second for 34464.
        size_t want =
            left < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
        ssize_t n = ::recv(fd_, buffer, want, 0);
        if (n > 0) {
            if (!discard_) received_.append(buffer, static_cast<size_t>(n));
            total_ += n;
            left -= n;
        } else if (n == 0) {
            remoteClosed_ = true;
            break;
        } else {
            // An error such as a reset counts as a remote close too; an empty socket or an
            // interrupted call just ends this round.
            if (errno != EAGAIN && errno != EINTR) remoteClosed_ = true;
            break;
        }
    }
}

void LoopbackClient::closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

AcceptedPair makeAcceptedPair() {
    uint16_t port = 0;
    int listener = listenOnLoopback(port);
    AcceptedPair pair;
    pair.client = std::make_unique<LoopbackClient>(port);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The listener does not block, so the accept is repeated until the client's connection appears
    // or three seconds pass.
    while (accepted < 0 && std::chrono::steady_clock::now() < deadline) {
        accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (accepted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(listener);
    if (accepted < 0) throw std::runtime_error("accept failed");
    pair.connection = std::make_unique<Connection>();
    pair.connection->adoptAccepted(accepted, peer);
    return pair;
}

std::unique_ptr<Connection> dialLoopback(uint16_t port) {
    auto connection = std::make_unique<Connection>();
    connection->openOutgoing("127.0.0.1", port, nullptr);
    return connection;
}

uint16_t refusedLoopbackPort() {
    // Not one of the process's block of ports: when earlier connections still wait out their
    // close on most of those, the block may have a single port to give, again and again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for a refused port");
    // The port is left at 0 for the system to choose. Each call uses up one descriptor for good,
    // which shows in any descriptor count taken around it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no port to refuse connections on");
    }
    // Left open on purpose: the port stays this process's, bound and never listening.
    return ntohs(address.sin_port);
}

std::string patternBytes(int64_t size, int64_t offset) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        int64_t at = offset + i;
        // The at / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but
        // byte 256 is (1792 + 1) & 0xFF = 1. It does repeat after 251 * 256 = 64256 bytes, so a
        // shift by exactly that much goes unnoticed.
        bytes[static_cast<size_t>(i)] = static_cast<char>((at * 7 + at / 251) & 0xFF);
    }
    return bytes;
}

// Takes the identity from the opened file, so the file must already exist; O_NOFOLLOW makes a
// symbolic link at `path` fail.
bool recordAsCreated(Application& app, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    platform::FileIdentity identity;
    bool known = platform::identifyFile(fd, identity);
    ::close(fd);
    return known &&
           static_cast<DownloadMediator&>(app).downloadServices().createdFiles.add(path, identity);
}

int addDownloadRow(Application& app, const std::string& file, RowTag tag, DownloadStatus status,
                   const std::string& location, const std::string& size) {
    Download download;
    download.fileName = file;
    download.sizeText = size;
    download.locationText = location;
    download.location = Location::parse(location);
    download.status = status;
    download.tag = tag;
    return app.transfers().downloadList().insertTop(std::move(download));
}

int addUploadRow(Application& app, const std::string& file, RowTag tag, const std::string& host) {
    Upload upload;
    upload.fileName = file;
    upload.host = host;
    upload.tag = tag;
    return app.transfers().uploadList().insertTop(std::move(upload));
}

int addSearchResult(Application& app, const std::string& file, const std::string& size,
                    const std::string& speed, const std::string& location) {
    SearchResult result;
    result.fileName = file;
    result.sizeText = size;
    result.speedText = speed;
    result.locationText = location;
    result.location = Location::parse(location);
    // The number that add() returns serves as the row's tag, not its position, so the row has to
    // be looked up in the table.
    const int number = app.searchResults().add(std::move(result));
    return app.tables().results().table().findRowByTag(number);
}

}  // namespace tessorin::test
