#pragma once
#include <cstdint>
#include <memory>

namespace tessorin {

class Application;
class Connection;
class TextField;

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

    // Whether a connection waits to be accepted: one poll of the socket, without waiting.
    bool hasWaiting() const;
    // One waiting connection, already Connected and owned by the caller, or none when nothing
    // waits or there is no socket. Never waits. When the process is out of descriptors, the
    // connection that waits first is accepted with the spare descriptor and closed; none is
    // returned and shortages() counts it.
    std::unique_ptr<Connection> acceptConnection();
    // The port asked for, also when the socket failed.
    uint16_t port() const { return port_; }
    int socket() const { return socket_; }
    // Why the socket could not be opened (an errno value), 0 when it listens or port is 0.
    int error() const { return error_; }
    // Connections closed at once because no descriptor was free.
    uint64_t shortages() const { return shortages_; }

  private:
    void takeSpare();

    int socket_ = -1;
    int error_ = 0;
    int spare_ = -1;
    uint16_t port_;
    uint64_t shortages_ = 0;
};

// Replaces app.listener from setting "port" (default 6346; 0: none) and writes
// "Current port: %d" or "Listening disabled" into `label`. The old listener is closed first,
// dropping the connections still waiting in its backlog.
void relisten(Application& app, TextField& label);
// Tick step: when the listening socket has connections waiting (one poll; an idle tick makes
// no other call), accepts up to "acceptpertick" of them into app.pendingConnections. A
// connection from an address that already has "maxpendingperip" connections waiting for
// their first line is closed at once; when "maxpending" connections wait in all, the address
// holding the most of them (the newcomer counted for its own) gives up its oldest one.
void acceptIncoming(Application& app);

}  // namespace tessorin
