#include "net/Listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>

#include "core/Application.h"
#include "net/Connection.h"
#include "ui/TextField.h"

namespace tessorin {

Listener::Listener(uint16_t port, int backlog) : port_(port) {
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
        ::listen(fd, backlog > 0 ? backlog : kBacklog) != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    socket_ = fd;
    takeSpare();
}

Listener::~Listener() {
    if (socket_ >= 0) ::close(socket_);
    if (spare_ >= 0) ::close(spare_);
}

void Listener::takeSpare() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool Listener::hasWaiting() const {
    if (socket_ < 0) return false;
    pollfd ready{socket_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

std::unique_ptr<Connection> Listener::acceptConnection() {
    if (socket_ < 0) return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
        // Out of descriptors: the spare makes room to take the first waiting connection off
        // the queue and close it, so it neither waits unanswered nor keeps the socket
        // readable for ever; then the spare is taken again for the next shortage.
        ::close(spare_);
        spare_ = -1;
        int shed = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (shed >= 0) {
            ::close(shed);
            ++shortages_;
        }
        takeSpare();
        return nullptr;
    }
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
        app.listener = std::make_unique<Listener>(static_cast<uint16_t>(port & 0xFFFF),
                                                  app.limits.listenBacklog);
        // Shown even when the port could not be opened: it is still the advertised one.
        label.setText("Current port: " + std::to_string(port));
        app.events.listening(static_cast<uint16_t>(port & 0xFFFF), app.listener->error());
    } else {
        label.setText("Listening disabled");
        app.events.listening(0, 0);
    }
}

namespace {

// Accepted connections have no port of their own; this servent's "GIV" connections do.
bool isAccepted(const Connection& connection) {
    return connection.port() == 0;
}

uint32_t addressOf(const Connection& connection) {
    return connection.remoteAddress().sin_addr.s_addr;
}

// Makes room in the pending list for one more accepted connection from `address`; false when
// the newcomer itself is the one that must go.
bool makeRoom(Application& app, uint32_t address) {
    const ConnectionLimits& limits = app.limits;
    OwnedList<Connection>& pending = app.pendingConnections;
    std::unordered_map<uint32_t, int32_t> perAddress;
    int32_t accepted = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!isAccepted(*pending[i])) continue;
        ++accepted;
        ++perAddress[addressOf(*pending[i])];
    }
    int32_t& own = perAddress[address];
    if (own >= limits.maxPendingPerAddress) return false;
    if (accepted < limits.maxPending) return true;

    // Full: the address that holds the most waiting connections, counting the newcomer for
    // its own, gives up its oldest (which may be the newcomer's own address). Many connections
    // from one address thus never push out a lone peer from another, and on a tie the longest
    // waiting goes.
    ++own;
    int32_t most = 0;
    for (const auto& [where, count] : perAddress) most = std::max(most, count);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!isAccepted(*pending[i]) || perAddress[addressOf(*pending[i])] != most) continue;
        pending[i]->closeSocket();
        pending.erase(i);
        return true;
    }
    return false;
}

}  // namespace

void acceptIncoming(Application& app) {
    if (!app.listener) return;
    Listener& listener = *app.listener;
    // One poll first: an idle tick asks nothing more of the system.
    if (!listener.hasWaiting()) return;
    for (int32_t n = 0; n < app.limits.acceptPerTick; ++n) {
        std::unique_ptr<Connection> connection = listener.acceptConnection();
        if (!connection) return;  // the queue is empty (or a shortage was answered)
        if (!makeRoom(app, addressOf(*connection))) {
            connection->closeSocket();
            continue;
        }
        app.pendingConnections.append(std::move(connection));
    }
}

}  // namespace tessorin
