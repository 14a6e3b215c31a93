#pragma once
#include <cstdint>
#include <memory>

namespace tessorin {

class Application;
class Connection;
class TextField;

// The listening socket. A listener whose bind failed still exists and still advertises its
// port. User-interface thread only.
class Listener {
public:
    explicit Listener(uint16_t port);
    ~Listener();  // closes the socket, if any
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // One waiting connection, already Connected, or none.
    std::unique_ptr<Connection> acceptConnection();
    uint16_t port() const { return port_; }
    int socket() const { return socket_; }

private:
    int socket_ = -1;
    uint16_t port_;
};

// Replaces the application's listener from setting "port" and shows the outcome in `label`.
void relisten(Application& app, TextField& label);
// Tick step: accepts at most one connection into pendingConnections.
void acceptIncoming(Application& app);

}  // namespace tessorin
