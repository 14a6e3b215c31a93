#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace tessorin {

class HostResolver;

// One non-blocking TCP connection with an 8192-byte receive ring and an 8192-byte send ring.
// Nothing here blocks and nothing times out: the owner calls poll() once or more per tick,
// which advances resolving, connecting, sending and receiving as far as the socket allows.
// The socket is closed only by closeSocket(), which the owner calls just before freeing the
// object. User-interface thread only.
class Connection {
public:
    static constexpr int kBufferSize = 8192;

    // States; the numbers are also the poll results that report them.
    enum State : int32_t { Failed = 0, Resolving = 1, Connecting = 2, Connected = 3, Draining = 5, Closed = 6 };
    // Poll results; 0 and 6 mean the connection has ended.
    enum PollResult : int32_t {
        PollFailed = 0,
        PollResolving = 1,
        PollConnecting = 2,
        PollConnectedBusy = 3,
        PollConnectedIdle = 4,
        PollDraining = 5,
        PollClosed = 6,
    };

    Connection();
    ~Connection();  // does not close the socket; call closeSocket() first
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Prepares an outgoing connection to a host name or dotted address; nothing is sent or
    // resolved before the first poll. Failures leave the state Failed for poll to report.
    // A host text longer than 255 characters cannot be stored whole and leaves the state Failed.
    void openOutgoing(const std::string& host, uint16_t port, HostResolver* resolver);
    // Takes over a socket returned by accept, with the peer's address.
    void adoptAccepted(int socket, const sockaddr_in& peer);

    // Moves at most `limit` bytes each way (negative: 8192) and returns a PollResult.
    int32_t poll(int32_t limit);
    // Requests the end: with `abort` at once, else after the queued bytes are sent.
    void close(bool abort);
    // Shuts the socket down both ways and closes it, if there is one.
    void closeSocket();

    int32_t sendSpace() const { return kBufferSize - sendCount_; }
    // All `length` bytes or nothing: 0 when queued, -1 when they do not fit.
    int32_t queueBytes(const void* bytes, int32_t length);
    int32_t queueUint32(uint32_t value);
    int32_t queueText(const std::string& text);

    int32_t receivedCount() const { return receiveCount_; }
    // Takes up to `length` waiting bytes, oldest first; returns how many.
    int32_t readBytes(void* destination, int32_t length);
    // Takes four bytes, least significant first. At least four must be waiting.
    uint32_t readUint32();
    // Line ends among the waiting bytes: CR or LF, where CR LF and LF CR count once.
    int32_t countLines() const;
    // Takes one line of at most `max` bytes into `line` (without its line end); returns 0
    // when a line end was found, 1 when the line was cut at `max` or the bytes ran out.
    int32_t readLine(std::string& line, int32_t max);

    // The local end's IPv4 address in network byte order, or 0.
    uint32_t localAddress() const;

    int socket() const { return socket_; }
    uint16_t port() const { return port_; }
    const sockaddr_in& remoteAddress() const { return remoteAddress_; }
    const std::string& hostName() const { return hostName_; }
    State state() const { return state_; }
    bool established() const { return established_; }

private:
    // The waiting byte at `index` (0 the oldest), or -1; with `take` the front byte is removed.
    int byteAt(int32_t index, bool take);

    int socket_ = -1;
    uint16_t port_ = 0;
    unsigned char receiveBuffer_[kBufferSize];
    unsigned char sendBuffer_[kBufferSize];
    int32_t receiveEnd_ = 0;
    int32_t receiveCount_ = 0;
    int32_t sendStart_ = 0;
    int32_t sendCount_ = 0;
    sockaddr_in remoteAddress_{};
    std::string hostName_;
    HostResolver* resolver_ = nullptr;
    State state_ = Failed;
    bool established_ = false;
};

// Dotted form of a network-order address; false when it cannot be formatted.
bool formatDottedAddress(uint32_t networkOrderAddress, std::string& out);
// Parses a dotted IPv4 address with inet_addr semantics: all ones for a text that is not one.
uint32_t parseDottedAddress(const std::string& text);

}  // namespace tessorin
