#include "net/Listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/Application.h"
#include "net/Connection.h"
#include "ui/TextField.h"

namespace tessorin {

Listener::Listener(uint16_t port) : port_(port) {
    // Port 0 would make the system pick a port that nobody is told about.
    if (port_ == 0) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // A restart finds its port free while old connections linger in TIME_WAIT. On this system
    // the option never lets a second socket listen on a port that one already listens on.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    socket_ = fd;
}

Listener::~Listener() {
    if (socket_ >= 0) ::close(socket_);
}

std::unique_ptr<Connection> Listener::acceptConnection() {
    if (socket_ < 0) return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Nothing waiting is the usual case; any other failure is just as silent.
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->adoptAccepted(fd, peer);
    return connection;
}

void relisten(Application& app, TextField& label) {
    // The old port is closed first, so that the same port can be opened again.
    app.listener.reset();
    int32_t port = app.config ? app.config->getInt("port", 6346) : 6346;
    if (port != 0) {
        app.listener = std::make_unique<Listener>(static_cast<uint16_t>(port & 0xFFFF));
        // Shown even when the port could not be opened: it is still the advertised one.
        label.setText("Current port: " + std::to_string(port));
        app.events.listening(static_cast<uint16_t>(port & 0xFFFF), app.listener->error());
    } else {
        label.setText("Listening disabled");
        app.events.listening(0, 0);
    }
}

void acceptIncoming(Application& app) {
    if (!app.listener) return;
    std::unique_ptr<Connection> connection = app.listener->acceptConnection();
    if (connection) app.pendingConnections.append(std::move(connection));
}

}  // namespace tessorin
