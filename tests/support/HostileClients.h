#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/servent_fixture.h"

namespace tessorin::test::hostile {

// Clients that attack a servent over loopback, each from a source address of its own in
// 127.0.0.0/8 (bound before connecting), and the figures that show what the attack cost it.
// Nothing here dials anything but 127.0.0.1; every wait has a deadline.

// "127.<a>.<b>.<c>" for the n-th source address of a group, never 127.0.0.1.
std::string sourceAddress(int group, int n);

// A non-blocking socket bound to `source` (any port) with a connect to 127.0.0.1:`port`
// started, its receive buffer first made `receiveBuffer` bytes when above 0; -1 when no socket
// could be made or the connect failed at once.
int connectFrom(const std::string& source, int port, int receiveBuffer = 0);
// A blocking-free connect that waits up to `timeoutMs` until it is established; -1 on failure.
int connectedFrom(const std::string& source, int port, int timeoutMs);
// Closes with a reset, so neither side lingers.
void resetClose(int fd);

// A peer link from `source`: connects, sends the handshake and waits for its answer; the
// socket (non-blocking), or -1. With `receiveBuffer` above 0 the socket's receive buffer is
// made that small first, so a peer that does not read makes the servent hold what it sends.
int joinFrom(const std::string& source, int port, int timeoutMs, int receiveBuffer = 0);
// Sends all of `bytes` within `timeoutMs`; false when that failed.
bool sendAll(int fd, const std::string& bytes, int timeoutMs);
// Milliseconds until the Pong to a Ping sent now over the joined link `fd` arrives (other
// messages are skipped); -1 when it does not arrive within `timeoutMs`.
int64_t pingOverLink(int fd, int timeoutMs);
// Sends `request` over the joined link `fd` and waits for the first message of function
// `replyFunction` with the request's GUID, put into `reply`; milliseconds taken, or -1.
int64_t askOverLink(int fd, const servent::Frame& request, uint8_t replyFunction,
                    servent::Frame& reply, int timeoutMs);

// Milliseconds from a peer's connect (from `source`) until the Pong to its Ping arrives, with
// the handshake in between; -1 when it does not arrive within `timeoutMs`, -2 when the servent
// closed the connection first.
int64_t pongMilliseconds(int port, const std::string& source, int timeoutMs);

// What a process holds right now: open descriptors and resident memory.
struct ProcessFigures {
    int descriptors = -1;
    int64_t residentKiB = -1;
};
ProcessFigures figuresOf(pid_t pid);

// Connections waiting in the accept queue of the socket listening on 127.0.0.1:`port` (the
// system's count, asked over its socket-diagnostics interface); -1 when it cannot be told.
int acceptQueueLength(int port);

// Connects from one address up to `perSecond` connects a second, holding at most `held` of
// them open (the oldest is reset when more are made), until stopped. The rate is a servent's,
// not the machine's: the flood never lets more than `mostWaiting` of its connects wait in the
// servent's accept queue (one tick's accepts by default), so a servent that the machine
// starves of CPU meets as many connects per tick of its own as an idle one. Time this thread
// itself loses is not caught up in a burst either.
class ConnectFlood {
  public:
    static constexpr int kOneTickOfAccepts = 256;  // the servent's default "acceptpertick"
    ConnectFlood(int port, std::string source, int perSecond, int held,
                 int mostWaiting = kOneTickOfAccepts);
    ~ConnectFlood();  // stops
    ConnectFlood(const ConnectFlood&) = delete;
    ConnectFlood& operator=(const ConnectFlood&) = delete;
    void stop();
    int64_t connects() const { return connects_.load(); }
    // How often the flood waited for the servent to take its connects off the queue.
    int64_t heldBack() const { return heldBack_.load(); }
    // The longest accept queue the flood saw (-1 when the queue could not be read, so the
    // flood ran at its rate alone).
    int longestQueue() const { return longestQueue_.load(); }

  private:
    void run();
    int port_;
    std::string source_;
    int perSecond_;
    int held_;
    int mostWaiting_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> connects_{0};
    std::atomic<int64_t> heldBack_{0};
    std::atomic<int> longestQueue_{-1};
    std::thread thread_;
};

// Connections that are held open and never send a byte (or send `bytes` once, as soon as
// they are established), each from its own source address of `group`, until the object goes.
// The constructor waits at most 20 seconds for the connects.
class SilentCrowd {
  public:
    SilentCrowd(int port, int group, int count, const std::string& bytes = {});
    ~SilentCrowd();
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;
    size_t size() const { return fds_.size(); }
    // How many of them the servent has closed by now (read without waiting).
    int closedByServent();
    void closeAll();

  private:
    std::vector<int> fds_;
    std::vector<bool> seenClosed_;
};

// Web clients that hold connections with an unfinished request head, one from each of
// `sources` (an address may be named many times): each sends `firstBytes` once established
// and then, when `lineEveryMs` is above 0, one more header line every `lineEveryMs` from a
// thread of its own, never the empty line that ends the head; idle otherwise. All connect at
// once; the constructor waits at most 2 seconds for them (those the server has not taken by
// then start when it takes them).
class SlowHeads {
  public:
    SlowHeads(int port, const std::vector<std::string>& sources, const std::string& firstBytes,
              int lineEveryMs);
    ~SlowHeads();
    SlowHeads(const SlowHeads&) = delete;
    SlowHeads& operator=(const SlowHeads&) = delete;
    size_t size() const { return fds_.size(); }
    // How many of them the servent has closed by now (read without waiting).
    int closedByServent();

  private:
    std::vector<int> fds_;
    std::vector<std::atomic<bool>> seenClosed_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// `source` repeated `count` times, and `count` addresses of `group` (see sourceAddress).
std::vector<std::string> repeated(const std::string& source, int count);
std::vector<std::string> addressesOf(int group, int count);

// Milliseconds from a connect (from `source`) to 127.0.0.1:`port` until the whole answer to
// `request` has come and the connection closed, its status line put into `statusLine`; -1
// when the connect failed, the servent closed with no answer or the answer did not come within
// `timeoutMs`.
int64_t answerMilliseconds(int port, const std::string& source, const std::string& request,
                           std::string& statusLine, int timeoutMs);

}  // namespace tessorin::test::hostile
