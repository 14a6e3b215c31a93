#pragma once
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"

namespace tessorin {

class Connection;

// The listening socket: all local addresses, the given port, non-blocking, with a queue of
// `backlog` waiting connections. A listener whose socket could not be opened (port in use,
// port 0) still exists and still advertises its port. User-interface thread only.
//
// It also holds one spare descriptor. When the process has run out of descriptors, accept
// cannot take a waiting connection, which would then wait unanswered for as long as the
// shortage lasts; the spare is given up for the moment it takes to accept that connection
// and close it, so the peer learns at once that it was not served, and then taken again.
class Listener {
  public:
    static constexpr int kBacklog = 8;

    // Opens the socket; failures leave socket() at -1 and are not reported.
    explicit Listener(uint16_t port, int backlog = kBacklog);
    ~Listener();  // closes the socket, if any (no shutdown), and the spare descriptor
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Whether a connection waits to be accepted: one poll of the socket, without waiting, or
    // the result setReadiness handed in, which serves this one call.
    bool hasWaiting();
    // What a poll over many sockets (TickPoll) found for the listening socket (revents).
    void setReadiness(short revents) {
        readiness_ = revents;
        readinessKnown_ = true;
    }
    // One waiting connection, already Connected and owned by the caller, or none when nothing
    // waits or there is no socket. Never waits. When the process is out of descriptors, the
    // connection that waits first is accepted with the spare descriptor and closed; none is
    // returned and shortages() counts it.
    std::unique_ptr<Connection> acceptConnection();
    // The port asked for, also when the socket failed.
    uint16_t port() const { return port_; }
    int socket() const { return socket_.get(); }
    // Why the socket could not be opened (an errno value), 0 when it listens or port is 0.
    int error() const { return error_; }
    // Connections closed at once because no descriptor was free.
    uint64_t shortages() const { return shortages_; }

  private:
    void takeSpare();

    UniqueFd socket_;
    int error_ = 0;
    UniqueFd spare_;
    uint16_t port_;
    uint64_t shortages_ = 0;
    short readiness_ = 0;
    bool readinessKnown_ = false;
    // The stamp of the TickPoll registration of the socket; 0 while not registered.
    friend class TickPoll;
    uint64_t pollStamp_ = 0;
};

}  // namespace tessorin
