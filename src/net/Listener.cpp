#include "net/Listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "net/Connection.h"

namespace tessorin {

Listener::Listener(uint16_t port, int backlog) : port_(port) {
    // Port 0 would make the system pick a port that nobody is told about.
    if (port_ == 0) return;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error_ = errno;
        return;
    }
    // A restart finds its port free while old connections linger in TIME_WAIT. On this system
    // the option never lets a second socket listen on a port that one already listens on.
    int reuse = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port_);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog > 0 ? backlog : kBacklog) != 0) {
        error_ = errno;
        return;
    }
    socket_ = std::move(fd);
    takeSpare();
}

Listener::~Listener() = default;

void Listener::takeSpare() {
    if (!spare_) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool Listener::hasWaiting() {
    if (!socket_) return false;
    if (std::exchange(readinessKnown_, false)) return (readiness_ & POLLIN) != 0;
    pollfd ready{socket_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

std::unique_ptr<Connection> Listener::acceptConnection() {
    if (!socket_) return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_) {
        // Out of descriptors: the spare makes room to take the first waiting connection off
        // the queue and close it, so it neither waits unanswered nor keeps the socket
        // readable for ever; then the spare is taken again for the next shortage.
        spare_.reset();
        UniqueFd shed(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (shed) ++shortages_;
        shed.reset();  // before the spare is taken again: it needs that descriptor
        takeSpare();
        return nullptr;
    }
    // Nothing waiting is the usual case; any other failure is just as silent.
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->adoptAccepted(fd, peer);
    return connection;
}

}  // namespace tessorin
