#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tessorin {
class Connection;
}

namespace tessorin::test::net {

// Loopback helpers for tests of the network layer and of its users. Every wait here has a
// deadline; nothing dials anything but 127.0.0.1.

using namespace std::chrono_literals;

// Checks `condition` until it holds or `timeout` has passed; true when it held.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3000ms);

// Polls `connection` (with `limit`) until `done(result)` holds or `timeout` has passed;
// returns the last result, or -1 when the deadline passed first.
int32_t pollUntil(Connection& connection, const std::function<bool(int32_t)>& done,
                  int32_t limit = -1, std::chrono::milliseconds timeout = 3000ms);

// True for the poll results of a connection that is established and going on (3 and 4).
inline bool isConnectedResult(int32_t result) {
    return result == 3 || result == 4;
}

// A plain listening socket on 127.0.0.1 with a port chosen by the system.
class LoopbackListener {
  public:
    explicit LoopbackListener(int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    // True when a connection waits to be accepted (checked without waiting).
    bool hasWaiting() const;
    // The next connection as a non-blocking socket, or -1 when none arrived in time.
    int acceptOne(std::chrono::milliseconds timeout = 3000ms);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback port that answers no connection: a listening socket whose accept queue is held
// full by one connection of its own, so the system drops every further SYN and a connect to
// it stays unanswered, as one to a host behind a firewall that drops incoming connections.
class UnansweringPort {
  public:
    UnansweringPort();
    ~UnansweringPort();
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    uint16_t port() const { return listener_.port(); }

  private:
    LoopbackListener listener_{0};
    int filler_ = -1;
};

// A non-blocking socket connected to 127.0.0.1:`port`, or -1 when that failed or took too long.
int connectLoopback(uint16_t port, std::chrono::milliseconds timeout = 3000ms);
// The local port of a socket (host order), or 0.
uint16_t localPort(int fd);
// Sends every byte over a non-blocking socket; false on an error or when time ran out.
bool sendAll(int fd, const std::string& bytes, std::chrono::milliseconds timeout = 3000ms);
// Receives exactly `count` bytes (fewer when the peer closed or time ran out).
std::string receiveExactly(int fd, size_t count, std::chrono::milliseconds timeout = 3000ms);
// Receives until the peer closes; `closed` tells whether it did before the deadline.
std::string receiveUntilClosed(int fd, bool& closed, std::chrono::milliseconds timeout = 3000ms);
// Closes with a reset instead of an orderly close.
void resetAndClose(int fd);
// Closes the socket if it is valid and sets it to -1.
void closeFd(int& fd);

// `count` bytes of a pattern that differs from one `seed` to the next, so that bytes out of
// order or from the wrong place show.
std::string patternBytes(size_t count, uint32_t seed);

}  // namespace tessorin::test::net
