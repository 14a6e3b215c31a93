#include "net/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "net/HostResolver.h"
#include "platform/FileSystem.h"

namespace tessorin {

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// How a non-blocking socket call ended. The one place where errno becomes a result: a call
// that would block or was interrupted is tried again at the next poll.
enum class CallResult { Moved, WouldBlock, Ended, Error };

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool setNonBlocking(int socket) {
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    return (flags & O_NONBLOCK) != 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What the servent queues goes out at once: it writes whole messages and replies, so holding
// a small one back until earlier bytes are acknowledged (which a peer may delay) only adds
// that delay, as to a Pong queued behind forwarded requests. Best effort.
void sendWithoutDelay(int socket) {
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One send of `length` bytes. MSG_NOSIGNAL: a peer that has gone makes the call fail instead
// of ending the process.
CallResult sendSome(int socket, const unsigned char* bytes, int32_t length, int32_t& sent) {
    ssize_t k = ::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (k < 0) return wouldBlock(errno) ? CallResult::WouldBlock : CallResult::Error;
    sent = static_cast<int32_t>(k);
    return CallResult::Moved;
}

// One receive of up to `length` bytes; Ended when the remote end has closed its side.
CallResult receiveSome(int socket, unsigned char* bytes, int32_t length, int32_t& received) {
    ssize_t k = ::recv(socket, bytes, static_cast<size_t>(length), 0);
    if (k < 0) return wouldBlock(errno) ? CallResult::WouldBlock : CallResult::Error;
    if (k == 0) return CallResult::Ended;
    received = static_cast<int32_t>(k);
    return CallResult::Moved;
}

// Whether, besides `socket`, at least kOutgoingHeadroom more descriptors can still be had:
// one for the file a download writes, one for an incoming connection. Checked by taking
// them for a moment, which is exact where counting open descriptors would not be.
bool roomLeftAfter(int socket) {
    constexpr int kOutgoingHeadroom = 2;
    int taken[kOutgoingHeadroom];
    int count = 0;
    while (count < kOutgoingHeadroom) {
        int spare = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        if (spare < 0) break;
        taken[count++] = spare;
    }
    bool room = count == kOutgoingHeadroom;
    while (count > 0) ::close(taken[--count]);
    return room;
}

bool isLineEnd(int byte) {
    return byte == '\r' || byte == '\n';
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
    closeSocket();
}

void Connection::startAfresh() {
    readinessKnown_ = false;
    pollStamp_ = 0;
    localAddress_ = 0;
    receivedTotal_ = 0;
    quietWatched_ = false;
    waitingStamped_ = false;
    std::memset(receiveBuffer_, 0, sizeof receiveBuffer_);
    std::memset(sendBuffer_, 0, sizeof sendBuffer_);
    receiveEnd_ = 0;
    receiveCount_ = 0;
    sendStart_ = 0;
    sendCount_ = 0;
    // A socket left over from an earlier use of this object would otherwise leak.
    closeSocket();
}

void Connection::openOutgoing(const std::string& host, uint16_t port, HostResolver* resolver) {
    startAfresh();
    state_ = Failed;
    established_ = false;
    resolver_ = resolver;
    port_ = port;
    hostName_.clear();
    remoteAddress_ = sockaddr_in{};
    remoteAddress_.sin_family = AF_INET;
    remoteAddress_.sin_port = htons(port);
    remoteAddress_.sin_addr.s_addr = kNoAddress;

    // The host field holds 255 characters. A longer text cut short would name another host,
    // and a text with a zero byte would be read differently by the resolver and by address
    // parsing, so neither is dialled: no socket is made and the first poll reports Failed.
    if (host.size() > kMaxHostLength || host.find('\0') != std::string::npos) return;

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    // The last descriptors are kept for what others ask of this servent.
    if (!roomLeftAfter(fd.get())) return;
    // A blocking socket would stall the tick; treat it like one that could not be made.
    if (!setNonBlocking(fd.get())) return;
    sendWithoutDelay(fd.get());
    socket_ = std::move(fd);
    hostName_ = host;
    remoteAddress_.sin_addr.s_addr = parseDottedAddress(host);
    state_ = Resolving;
}

void Connection::adoptAccepted(int socket, const sockaddr_in& peer) {
    startAfresh();
    socket_.reset(socket);
    if (socket_) {
        setNonBlocking(socket_.get());
        sendWithoutDelay(socket_.get());
    }
    port_ = 0;
    hostName_.clear();
    state_ = Connected;
    resolver_ = nullptr;
    established_ = true;
    remoteAddress_ = peer;
}

uint32_t Connection::quietFor(uint32_t now) {
    if (!quietWatched_ || receivedTotal_ != quietSeenTotal_) {
        quietWatched_ = true;
        quietSeenTotal_ = receivedTotal_;
        quietSince_ = now;
    }
    return now - quietSince_;
}

bool Connection::sendRun(int32_t n, int32_t& budget, bool& progress) {
    int32_t k = 0;
    CallResult result = sendSome(socket_.get(), sendBuffer_ + sendStart_, n, k);
    if (result == CallResult::Error) {
        state_ = Closed;
        return false;
    }
    if (result == CallResult::Moved && k > 0) {
        sendStart_ += k;
        sendCount_ -= k;
        budget -= k;
        if (k == n) progress = true;
    }
    return true;
}

bool Connection::receiveRun(int32_t n, int32_t& budget, bool& progress) {
    int32_t k = 0;
    CallResult result = receiveSome(socket_.get(), receiveBuffer_ + receiveEnd_, n, k);
    if (result == CallResult::Ended || result == CallResult::Error) {
        state_ = Closed;
        return false;
    }
    if (result == CallResult::Moved) {
        receiveEnd_ += k;
        receiveCount_ += k;
        receivedTotal_ += static_cast<uint64_t>(k);
        budget -= k;
        if (k == n) progress = true;
    }
    return true;
}

int32_t Connection::poll(int32_t limit) {
    int32_t sendBudget = limit < 0 ? kBufferSize : limit;
    int32_t receiveBudget = sendBudget;
    // A readiness handed in serves this one poll, whatever it ends in.
    const bool readinessKnown = std::exchange(readinessKnown_, false);
    const short readiness = readiness_;

    if (!socket_) return PollFailed;
    if (state_ == Failed) return PollFailed;

    if (state_ == Resolving) {
        if (hostName_.empty()) {
            state_ = Failed;
            return PollFailed;
        }
        if (remoteAddress_.sin_addr.s_addr == kNoAddress) {
            if (resolver_ == nullptr) {
                state_ = Failed;
                return PollFailed;
            }
            uint32_t address = kNoAddress;
            int32_t result = resolver_->lookup(hostName_, address);
            if (result < 0) {
                state_ = Failed;
                return PollFailed;
            }
            if (result > 0) return PollResolving;
            remoteAddress_.sin_addr.s_addr = address;
            state_ = Connecting;
        }
        // 0.0.0.0 names no host: a servent announces it when it cannot tell its own address.
        // Linux would connect it to this machine, so it fails here as a connect to it fails
        // elsewhere, and the caller's own fallback (a Push for a download) follows.
        if (remoteAddress_.sin_addr.s_addr == htonl(INADDR_ANY)) {
            state_ = Failed;
            return PollFailed;
        }
        // The address is known: connect in this same poll.
        if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&remoteAddress_),
                      sizeof remoteAddress_) == 0) {
            state_ = Connected;
            established_ = true;
            return PollConnectedBusy;
        }
        // EINPROGRESS is the non-blocking connect under way; an interrupted connect goes on
        // in the background as well. Anything else (refused, no route, no local port) fails.
        if (errno == EINPROGRESS || errno == EINTR) {
            state_ = Connecting;
            return PollConnecting;
        }
        state_ = Failed;
        return PollFailed;
    }

    if (state_ == Connecting) {
        // A zero time-out readiness test. poll(2), unlike select(2), takes any descriptor.
        pollfd entry{};
        entry.fd = socket_.get();
        entry.events = POLLOUT;
        if (readinessKnown) {
            entry.revents = readiness;
        } else if (::poll(&entry, 1, 0) < 0) {
            if (errno == EINTR) return PollConnecting;
            state_ = Failed;
            return PollFailed;
        }
        // A failed connect shows as an error or hang-up, or as a writable socket with a
        // pending socket error; all of them are the connect's exception.
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            state_ = Failed;
            return PollFailed;
        }
        if ((entry.revents & POLLOUT) == 0) return PollConnecting;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            state_ = Failed;
            return PollFailed;
        }
        state_ = Connected;
        established_ = true;
    }

    if (state_ != Connected && state_ != Draining) return state_;

    bool progress = false;

    if (sendCount_ > 0) {
        int32_t n = std::min({kBufferSize - sendStart_, sendCount_, sendBudget});
        if (n > 0 && !sendRun(n, sendBudget, progress)) return PollClosed;
        if (sendStart_ >= kBufferSize) {
            sendStart_ = 0;
            int32_t wrap = std::min({sendCount_, kBufferSize, sendBudget});
            if (wrap > 0 && !sendRun(wrap, sendBudget, progress)) return PollClosed;
        }
    }

    // A socket known not to be readable (no bytes, no end, no error) is not asked.
    const bool mayReceive =
        !readinessKnown || (readiness & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (mayReceive && receiveCount_ < kBufferSize) {
        int32_t n =
            std::min({kBufferSize - receiveEnd_, kBufferSize - receiveCount_, receiveBudget});
        if (n > 0 && !receiveRun(n, receiveBudget, progress)) return PollClosed;
        if (receiveEnd_ >= kBufferSize) {
            receiveEnd_ = 0;
            int32_t wrap = std::min(kBufferSize - receiveCount_, receiveBudget);
            if (receiveCount_ < kBufferSize && wrap > 0 &&
                !receiveRun(wrap, receiveBudget, progress))
                return PollClosed;
        }
    }

    if (state_ == Draining) {
        if (sendCount_ >= 1) return PollDraining;
        state_ = Closed;
        return PollClosed;
    }
    return progress ? PollConnectedBusy : PollConnectedIdle;
}

void Connection::setSendBufferSize(int bytes) {
    if (socket_) ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void Connection::setReceiveBufferSize(int bytes) {
    if (socket_) ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool Connection::sendQueued() {
    if (state_ != Connected && state_ != Draining) return state_ != Closed;
    bool progress = false;
    int32_t budget = kBufferSize;
    if (sendCount_ > 0) {
        int32_t n = std::min(kBufferSize - sendStart_, sendCount_);
        if (n > 0 && !sendRun(n, budget, progress)) return false;
        if (sendStart_ >= kBufferSize) {
            sendStart_ = 0;
            if (sendCount_ > 0 && !sendRun(sendCount_, budget, progress)) return false;
        }
    }
    if (sendCount_ == 0) sendStart_ = 0;
    return true;
}

Connection::FileSendResult Connection::sendFrom(platform::File& file, int64_t length) {
    FileSendResult result;
    if (state_ != Connected && state_ != Draining) {
        result.outcome = state_ == Closed ? FileSend::Ended : FileSend::Full;
        return result;
    }
    if (!sendQueued()) {
        result.outcome = FileSend::Ended;
        return result;
    }
    if (sendCount_ > 0 || length <= 0) return result;  // Full: the queued bytes go first
    platform::IoResult sent = file.sendTo(socket_.get(), static_cast<size_t>(length));
    if (sent.ok()) {
        // Nothing sent without an error: the file ended before its offset; the caller decides.
        result.outcome = FileSend::Sent;
        result.sent = sent.value;
        return result;
    }
    result.error = sent.error;
    if (wouldBlock(sent.error)) return result;  // Full
    switch (sent.error) {
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
            result.outcome = FileSend::Unsupported;
            break;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
            state_ = Closed;
            result.outcome = FileSend::Ended;
            break;
        default:
            result.outcome = FileSend::FileError;  // EIO, EOVERFLOW, ENOMEM: the file's side
            break;
    }
    return result;
}

int32_t Connection::receiveInto(void* destination, int32_t length) {
    if (length <= 0) return 0;
    auto* target = static_cast<unsigned char*>(destination);
    int32_t taken = readBytes(target, length);
    if (taken == length || !socket_ || (state_ != Connected && state_ != Draining)) return taken;
    int32_t k = 0;
    CallResult result = receiveSome(socket_.get(), target + taken, length - taken, k);
    if (result == CallResult::Ended || result == CallResult::Error) {
        state_ = Closed;
        return taken;
    }
    if (result == CallResult::Moved) {
        receivedTotal_ += static_cast<uint64_t>(k);
        taken += k;
    }
    return taken;
}

void Connection::close(bool abort) {
    established_ = true;
    switch (state_) {
        case Resolving:
        case Connecting:
            state_ = Closed;
            break;
        case Connected:
        case Draining:
            state_ = abort ? Closed : Draining;
            break;
        case Failed:
        case Closed:
            break;
    }
}

void Connection::closeSocket() {
    if (!socket_) return;
    ::shutdown(socket_.get(), SHUT_RDWR);
    socket_.reset();
    pollStamp_ = 0;
    localAddress_ = 0;
}

int32_t Connection::queueBytes(const void* bytes, int32_t length) {
    if (length < 0 || length > kBufferSize - sendCount_) return -1;
    if (length == 0) return 0;
    const auto* source = static_cast<const unsigned char*>(bytes);
    int32_t position = (sendStart_ + sendCount_) % kBufferSize;
    int32_t first = std::min(length, kBufferSize - position);
    std::memcpy(sendBuffer_ + position, source, static_cast<size_t>(first));
    std::memcpy(sendBuffer_, source + first, static_cast<size_t>(length - first));
    sendCount_ += length;
    return 0;
}

int32_t Connection::queueUint32(uint32_t value) {
    unsigned char bytes[4] = {
        static_cast<unsigned char>(value),
        static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 24),
    };
    return queueBytes(bytes, 4);
}

int32_t Connection::queueText(const std::string& text) {
    if (text.size() > static_cast<size_t>(kBufferSize)) return -1;
    return queueBytes(text.data(), static_cast<int32_t>(text.size()));
}

int32_t Connection::readBytes(void* destination, int32_t length) {
    if (length <= 0) return 0;
    int32_t n = std::min(length, receiveCount_);
    if (n == 0) return 0;
    auto* target = static_cast<unsigned char*>(destination);
    int32_t position = receiveEnd_ - receiveCount_;
    if (position < 0) position += kBufferSize;
    int32_t first = std::min(n, kBufferSize - position);
    std::memcpy(target, receiveBuffer_ + position, static_cast<size_t>(first));
    std::memcpy(target + first, receiveBuffer_, static_cast<size_t>(n - first));
    receiveCount_ -= n;
    return n;
}

uint32_t Connection::readUint32() {
    // Callers check that four bytes wait; should fewer wait, the missing ones read as zero.
    unsigned char bytes[4] = {0, 0, 0, 0};
    readBytes(bytes, 4);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int Connection::byteAt(int32_t index, bool take) {
    if (index < 0 || index >= receiveCount_) return -1;
    int32_t position = receiveEnd_ - receiveCount_ + index;
    if (position < 0) position += kBufferSize;
    int value = receiveBuffer_[position];
    if (take) --receiveCount_;
    return value;
}

int32_t Connection::countLines() const {
    // The pairs readLine takes: a line end that completes a pair starts no new one, so the
    // CR after LF in CR LF CR LF begins the second line end.
    int32_t lines = 0;
    int open = -1;  // the line end just counted, while the next byte may pair with it
    int32_t position = receiveEnd_ - receiveCount_;
    if (position < 0) position += kBufferSize;
    for (int32_t i = 0; i < receiveCount_; ++i) {
        int byte = receiveBuffer_[(position + i) % kBufferSize];
        if (!isLineEnd(byte)) {
            open = -1;
        } else if (open != -1 && open != byte) {
            open = -1;  // the second half of a CR LF or LF CR pair
        } else {
            ++lines;
            open = byte;
        }
    }
    return lines;
}

bool Connection::nextLineIsEmpty() const {
    if (receiveCount_ == 0) return false;
    int32_t position = receiveEnd_ - receiveCount_;
    if (position < 0) position += kBufferSize;
    return isLineEnd(receiveBuffer_[position]);
}

int32_t Connection::readLine(std::string& line, int32_t max) {
    return takeLine(line, max, true);
}

int32_t Connection::readLineBeforeData(std::string& line, int32_t max) {
    return takeLine(line, max, false);
}

int32_t Connection::takeLine(std::string& line, int32_t max, bool lfCrPairs) {
    line.clear();
    int32_t n = std::min(std::max(max, 0), receiveCount_);
    line.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        int byte = byteAt(0, true);
        if (isLineEnd(byte)) {
            int next = byteAt(0, false);
            if (isLineEnd(next) && next != byte && (lfCrPairs || byte == '\r')) byteAt(0, true);
            return 0;
        }
        line.push_back(static_cast<char>(byte));
    }
    return 1;
}

uint32_t Connection::localAddress() const {
    if (!socket_) return 0;
    if (localAddress_ != 0) return localAddress_;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.sin_family != AF_INET) return 0;
    // An established socket keeps its address: every answer sent on a link would otherwise
    // ask the system again. Before that, the address may still be the unbound one.
    if (state_ == Connected || state_ == Draining) localAddress_ = local.sin_addr.s_addr;
    return local.sin_addr.s_addr;
}

bool formatDottedAddress(uint32_t networkOrderAddress, std::string& out) {
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
        out.clear();
        return false;
    }
    out = text;
    return true;
}

uint32_t parseDottedAddress(const std::string& text) {
    // A zero byte would end the text early and let a different text pass as an address.
    if (text.find('\0') != std::string::npos) return kNoAddress;
    return ::inet_addr(text.c_str());
}

std::string remoteHostText(const Connection& connection) {
    std::string address;
    if (!formatDottedAddress(connection.remoteAddress().sin_addr.s_addr, address)) address = "?";
    return address;
}

std::string remoteEndpointText(const Connection& connection) {
    std::string address;
    if (!formatDottedAddress(connection.remoteAddress().sin_addr.s_addr, address)) return "?";
    return address + ":" + std::to_string(ntohs(connection.remoteAddress().sin_port));
}

}  // namespace tessorin
