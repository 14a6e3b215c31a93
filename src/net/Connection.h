#pragma once
#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace tessorin {

namespace platform {
class File;
}

class HostResolver;

// One non-blocking TCP connection with an 8192-byte receive ring and an 8192-byte send ring.
// Nothing here blocks and nothing times out: the owner calls poll() once or more per tick,
// which advances resolving, connecting, sending and receiving as far as the socket allows.
// The object is one fixed-size allocation and poll() allocates nothing. The socket is shut
// down and closed by closeSocket() or, at the latest, by the destructor. User-interface
// thread only.
class Connection {
  public:
    static constexpr int kBufferSize = 8192;
    // The longest host text openOutgoing takes.
    static constexpr size_t kMaxHostLength = 255;

    // States; the numbers are also the poll results that report them. There is no state 4.
    enum State : int32_t {
        Failed = 0,
        Resolving = 1,
        Connecting = 2,
        Connected = 3,
        Draining = 5,
        Closed = 6
    };
    // Poll results; 0 and 6 mean the connection has ended, every other value that it goes on.
    enum PollResult : int32_t {
        PollFailed = 0,         // dead, or never had a socket
        PollResolving = 1,      // the host name lookup is still pending
        PollConnecting = 2,     // connect still in progress
        PollConnectedBusy = 3,  // a send or receive call moved all it asked for: poll again
        PollConnectedIdle = 4,  // connected, nothing more pending this time
        PollDraining = 5,       // graceful close, bytes still queued
        PollClosed = 6,         // ended (also at once when a send fails; state() is Closed)
    };

    // No socket, state Failed: poll returns 0 until openOutgoing or adoptAccepted.
    Connection();
    ~Connection();  // closes the socket as closeSocket() does
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Prepares an outgoing connection to a host name or dotted address (inet_addr forms);
    // nothing is sent or resolved before the first poll, and bytes queued now wait until the
    // connection is established. Failures leave the state Failed for the first poll to report:
    // no socket, an empty host text, and a host text longer than kMaxHostLength or holding a
    // zero byte (such a text is not dialled at all: cutting it would name another host), and
    // a socket that would leave fewer than two descriptors free (they are kept for a
    // download's file and for an incoming connection). The address 0.0.0.0, which names no
    // host, fails at the poll that would connect it.
    // `resolver` is not owned and must outlive the Resolving state; it may be null, in which
    // case only dotted addresses can be reached.
    void openOutgoing(const std::string& host, uint16_t port, HostResolver* resolver);
    // Takes over a socket returned by accept (owned from now on), with the peer's address:
    // state Connected, port 0, established.
    void adoptAccepted(int socket, const sockaddr_in& peer);

    // Moves at most `limit` bytes each way (negative: 8192) with at most two send calls and
    // two receive calls, sends first, and returns a PollResult. Never waits. After
    // setReadiness, this poll uses that result instead of asking the system: no receive call
    // on a socket that was not readable, no readiness test of a connect under way.
    int32_t poll(int32_t limit);
    // What a poll over many sockets (TickPoll) found for this one (poll(2)'s revents), for the
    // next poll() alone; the poll after it asks the system again.
    void setReadiness(short revents) {
        readiness_ = revents;
        readinessKnown_ = true;
    }
    // Whether the next poll would do nothing at all: connected, its socket found by that
    // result with nothing to read (no bytes, no end, no error), nothing queued to send and
    // nothing received that the owner has not taken. The result stays for that poll.
    bool knownQuiet() const {
        return readinessKnown_ && state_ == Connected &&
               (readiness_ & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0 && sendCount_ == 0 &&
               receiveCount_ == 0;
    }
    // Requests the end: with `abort` at once (queued bytes are dropped), else after the queued
    // bytes are sent; a connection still resolving or connecting ends at once. Sets
    // established. The socket stays open until closeSocket().
    void close(bool abort);
    // Shuts the socket down both ways and closes it, if there is one; again does nothing.
    void closeSocket();

    // Free room in the send ring: 8192 - queued bytes.
    int32_t sendSpace() const { return kBufferSize - sendCount_; }
    // All `length` bytes or nothing: 0 when queued, -1 (nothing queued) when they do not fit
    // or `length` is negative.
    int32_t queueBytes(const void* bytes, int32_t length);
    // The four bytes of `value`, least significant first; result as queueBytes.
    int32_t queueUint32(uint32_t value);
    // The bytes of `text`; result as queueBytes.
    int32_t queueText(const std::string& text);

    // How a send straight from a file ended.
    enum class FileSend {
        Sent,         // `sent` bytes went (all asked, or as many as the socket took)
        Full,         // the socket, or bytes queued before, took nothing more now
        Unsupported,  // this file cannot be sent so: read it and queue its bytes instead
        FileError,    // the file could not be read (`error`)
        Ended,        // the connection has ended (state Closed)
    };
    struct FileSendResult {
        FileSend outcome = FileSend::Full;
        int64_t sent = 0;
        int error = 0;
    };
    // Sends up to `length` bytes of `file` from its offset on straight to the socket, without
    // the send ring and without copying them through this process; the queued bytes go first
    // (one or two sends), and while some are left nothing of the file goes. Connected or
    // draining connections only; never waits.
    FileSendResult sendFrom(platform::File& file, int64_t length);
    // Asks the system for a send buffer of `bytes` (it may give less, or double it for its own
    // bookkeeping), for a connection that moves more than one ring a tick; best effort.
    void setSendBufferSize(int bytes);
    // The same for the receive buffer, for a connection that reads more than one ring a tick.
    void setReceiveBufferSize(int bytes);
    // Sends what is queued now, as the sending half of poll() does, without receiving. False
    // when the connection has ended (state Closed).
    bool sendQueued();
    // Takes up to `length` received bytes into `destination`: the waiting ones first, then,
    // while there is room, one receive call straight into it. Returns how many; a remote end
    // that has closed makes the state Closed (the next poll reports it). Never waits.
    int32_t receiveInto(void* destination, int32_t length);

    // Received bytes waiting to be read; they stay readable after the connection has closed.
    int32_t receivedCount() const { return receiveCount_; }
    // Takes up to `length` waiting bytes, oldest first; returns how many.
    int32_t readBytes(void* destination, int32_t length);
    // Takes four bytes, the first being the least significant. Callers check that four are
    // waiting; bytes missing read as zero.
    uint32_t readUint32();
    // Line ends among the waiting bytes, paired as readLine pairs them: a CR or LF counts
    // unless it completes a pair with the line end just counted, so CR LF and LF CR count
    // once, CR CR and LF LF twice, CR LF CR LF twice (a request line and its empty line).
    int32_t countLines() const;
    // Takes one line of at most `max` bytes into `line` (without its line end, which may be
    // one byte or a CR LF / LF CR pair); returns 0 when a line end was found, 1 when the line
    // was cut at `max` (the rest stays waiting) or the waiting bytes ran out.
    int32_t readLine(std::string& line, int32_t max);
    // readLine for the last line before binary data (the empty line that ends a handshake): a
    // CR LF pair is one line end, but an LF never takes a CR after it, since that CR is the
    // first byte of the data (a message whose GUID begins with CR).
    int32_t readLineBeforeData(std::string& line, int32_t max);
    // Whether the first waiting byte ends a line: the next line is empty.
    bool nextLineIsEmpty() const;

    // Bytes received since the connection was made (read or not).
    uint64_t receivedTotal() const { return receivedTotal_; }
    // Milliseconds (of the tick count `now`) since a byte last arrived, as seen by the calls of
    // this function: the first call, and every call after bytes have arrived, starts the count
    // again at 0. Owners that allow a quiet time ask once per tick.
    uint32_t quietFor(uint32_t now);
    // The tick count at which the connection began to wait for its first line in
    // pendingConnections (set by whoever puts it there), for the time-outs of waiting
    // connections and of the request headers that follow.
    // Unset (false) until setWaitingSince is called.
    bool hasWaitingSince() const { return waitingStamped_; }
    uint32_t waitingSince() const { return waitingSince_; }
    void setWaitingSince(uint32_t tick) {
        waitingSince_ = tick;
        waitingStamped_ = true;
    }

    // The local end's IPv4 address in network byte order, or 0 without a socket or on failure.
    uint32_t localAddress() const;

    int socket() const { return socket_.get(); }
    // Outgoing: the remote port given to openOutgoing; accepted: 0.
    uint16_t port() const { return port_; }
    // The peer's address and port in network byte order; the address is all ones while a host
    // name is not yet resolved.
    const sockaddr_in& remoteAddress() const { return remoteAddress_; }
    // Outgoing: the host text as given; accepted: empty.
    const std::string& hostName() const { return hostName_; }
    State state() const { return state_; }
    // False from openOutgoing until connected or close(); always true once accepted.
    bool established() const { return established_; }

  private:
    // The waiting byte at `index` (0 the oldest), or -1; with `take` the front byte is removed.
    int byteAt(int32_t index, bool take);
    int32_t takeLine(std::string& line, int32_t max, bool lfCrPairs);
    // One send from the start of the queued bytes (`n` of them, up to the ring's end), or one
    // receive into the free space after the received bytes: the ring and `budget` move by what
    // the call moved, and a call that moved all `n` sets `progress`. False when the connection
    // ended or failed; it is Closed then.
    bool sendRun(int32_t n, int32_t& budget, bool& progress);
    bool receiveRun(int32_t n, int32_t& budget, bool& progress);
    // Before a new use of the object: empty rings, counters and watches back at zero, and
    // the socket of an earlier use closed.
    void startAfresh();

    // The scalars first and the rings last: a poll that moves nothing touches the first two
    // cache lines of the object, not also a page 16 KiB further on.
    UniqueFd socket_;
    uint16_t port_ = 0;
    int32_t receiveEnd_ = 0;
    int32_t receiveCount_ = 0;
    int32_t sendStart_ = 0;
    int32_t sendCount_ = 0;
    sockaddr_in remoteAddress_{};
    std::string hostName_;
    HostResolver* resolver_ = nullptr;
    State state_ = Failed;
    bool established_ = false;
    uint64_t receivedTotal_ = 0;
    bool quietWatched_ = false;
    uint64_t quietSeenTotal_ = 0;
    uint32_t quietSince_ = 0;
    uint32_t waitingSince_ = 0;
    bool waitingStamped_ = false;
    short readiness_ = 0;
    bool readinessKnown_ = false;
    // The stamp of the TickPoll registration of this socket; 0 for a socket not registered.
    friend class TickPoll;
    uint64_t pollStamp_ = 0;
    // The socket's own address once it is established (0: not asked yet).
    mutable uint32_t localAddress_ = 0;
    unsigned char receiveBuffer_[kBufferSize];
    unsigned char sendBuffer_[kBufferSize];
};

// Dotted form of a network-order address (inet_ntop); false, and `out` empty, when it cannot
// be formatted.
bool formatDottedAddress(uint32_t networkOrderAddress, std::string& out);
// The peer's address in dotted form, or "?" when it cannot be formatted: how lists and status
// lines name the other end.
std::string remoteHostText(const Connection& connection);
// The same with ":" and the peer's port, or "?" alone.
std::string remoteEndpointText(const Connection& connection);
// Parses a dotted IPv4 address with inet_addr semantics (shortened and hexadecimal or octal
// forms too) into network byte order: all ones for a text that is not one.
uint32_t parseDottedAddress(const std::string& text);

}  // namespace tessorin
