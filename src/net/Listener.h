#pragma once
#include <cstdint>
#include <memory>

namespace tessorin {

class Application;
class Connection;
class TextField;

// The listening socket: all local addresses, the given port, backlog 8, non-blocking.
// A listener whose socket could not be opened (port in use, port 0) still exists and still
// advertises its port. User-interface thread only.
class Listener {
  public:
    static constexpr int kBacklog = 8;

    // Opens the socket; failures leave socket() at -1 and are not reported.
    explicit Listener(uint16_t port);
    ~Listener();  // closes the socket, if any (no shutdown)
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // One waiting connection, already Connected and owned by the caller, or none when nothing
    // waits or there is no socket. Never waits.
    std::unique_ptr<Connection> acceptConnection();
    // The port asked for, also when the socket failed.
    uint16_t port() const { return port_; }
    int socket() const { return socket_; }
    // Why the socket could not be opened (an errno value), 0 when it listens or port is 0.
    int error() const { return error_; }

  private:
    int socket_ = -1;
    int error_ = 0;
    uint16_t port_;
};

// Replaces app.listener from setting "port" (default 6346; 0: none) and writes
// "Current port: %d" or "Listening disabled" into `label`. The old listener is closed first,
// dropping the connections still waiting in its backlog.
void relisten(Application& app, TextField& label);
// Tick step: accepts at most one connection and appends it to app.pendingConnections.
void acceptIncoming(Application& app);

}  // namespace tessorin
