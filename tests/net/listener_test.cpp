/*
 * Tests for the listening side of a servent, run against real sockets on loopback. Clients connect
 * first, and a test that depends on the backlog waits until the kernel reports the expected number
 * queued; only then does it run the accept step, so the outcome does not hang on timing. What was
 * accepted is read from the application's pending connections, and a client is matched to its
 * connection by address and local port. The servent tests build a fresh application from a
 * settings text and start it before looking at its listener, while the last test drives Listener
 * objects directly.
 */
#include "net/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedLookup.h"
#include "application/Application.h"
#include "net/Connection.h"
#include "platform/Clock.h"
#include "servent/Dispatch.h"
#include "servent/Listening.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"

namespace tessorin {
namespace {

using namespace test;
using namespace test::net;

// One started servent in a sandbox, with the given settings file.
struct ListeningServent {
    // Members are destroyed in reverse order, so the application stays last: it was built with the
    // three above it.
    Sandbox sandbox;
    ManualClock clock;
    ScriptedLookup lookup;
    std::unique_ptr<Application> app;

    explicit ListeningServent(const std::string& ini) {
        app = test::ServentBuilder(sandbox)
                  .wholeIni(ini)
                  .clock(clock)
                  .lookup(lookup.function())
                  .create();
    }
    ~ListeningServent() { app.reset(); }
};

// The length and the limit of a listening socket's queue of connections waiting for accept.
struct AcceptQueue {
    uint32_t waiting = 0;
    uint32_t limit = 0;
};

// On Linux, TCP_INFO on a socket in the listening state reports the accept queue's length in
// tcpi_unacked and its limit in tcpi_sacked; on a connected socket the same fields mean something
// else. If the call fails both counts stay 0, so a wait for a non-zero length times out rather
// than passing.
AcceptQueue acceptQueue(int listeningSocket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    AcceptQueue queue;
    if (::getsockopt(listeningSocket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        queue.waiting = info.tcpi_unacked;
        queue.limit = info.tcpi_sacked;
    }
    return queue;
}

// The queue length the system grants for `asked`: it cuts it to net.core.somaxconn.
uint32_t expectedBacklog(uint32_t asked) {
    // Falls back to the asked value when the file cannot be opened or holds no number. With 1024
    // asked, a somaxconn of 128 gives 128 and one of 4096 gives 1024.
    uint32_t most = asked;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%u", &most) != 1) most = asked;
        std::fclose(f);
    }
    return std::min(asked, most);
}

// Accepts, one call per try, until a connection arrives or time runs out.
bool acceptIntoPending(Application& app, size_t expected) {
    // The count covers everything pending, not just what this call accepted: a caller that already
    // has one pending connection must pass 2 to wait for one more.
    return waitFor([&] {
        acceptIncoming(app, app.listener());
        return app.connections().pending().size() >= expected;
    });
}

// What the case demands of the listening socket. Either leaves it unchecked, for the fixed port
// 6346, which something else on the machine may hold.
enum class Socket { Open, None, Either };

struct PortCase {
    std::string name;
    std::string ini;
    std::string label;
    // Whether a Listener object exists, which is not the same as an open socket: the 65536 case
    // has a listener whose socket is -1.
    bool listening;
    uint16_t port;
    Socket socket;
};

// The label shows the setting's full value while the listener keeps only its low 16 bits. So 65536
// reads "Current port: 65536" but gives port 0 and no socket, whereas a setting of 0 gives no
// listener at all.
TEST(ListenerRelisten, LabelAndListenerFollowThePortSetting) {
    const uint16_t free = static_cast<uint16_t>(freeLoopbackPort());
    const std::vector<PortCase> cases = {
        {"no port setting", "[tessorin]\nkeepupnet=0\n", "Current port: 6346", true, 6346,
         Socket::Either},
        {"port 0 disables listening", quietIni(0), "Listening disabled", false, 0, Socket::None},
        {"a free port", quietIni(free), "Current port: " + std::to_string(free), true, free,
         Socket::Open},
        {"a value whose low 16 bits are 0", quietIni(65536), "Current port: 65536", true, 0,
         Socket::None},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListeningServent servent(c.ini);
        Application& app = *servent.app;
        ASSERT_EQ(app.startUp(), 0);
        EXPECT_EQ(app.fields().portStatus.text(), c.label);
        ASSERT_EQ(app.listener() != nullptr, c.listening);
        if (!c.listening) {
            // The listener is null here, and the accept step must take that as nothing to do.
            acceptIncoming(app, app.listener());
            EXPECT_TRUE(app.connections().pending().empty());
            continue;
        }
        EXPECT_EQ(app.listener()->port(), c.port);
        if (c.socket == Socket::None) {
            EXPECT_EQ(app.listener()->socket(), -1);
        }
        if (c.socket != Socket::Open) continue;
        ASSERT_GE(app.listener()->socket(), 0);
        // 1024 is the backlog the listener asks for; the system may grant less.
        EXPECT_EQ(acceptQueue(app.listener()->socket()).limit, expectedBacklog(1024));
        int client = connectLoopback(c.port);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(acceptIntoPending(app, 1));
        closeFd(client);
    }
}

// Changing the port while running: the old socket and whatever is still queued on it go, but
// connections already accepted belong to the application and must outlive their listener.
TEST(ListenerRelisten, ClosesTheOldPortAndOpensTheNewOne) {
    const uint16_t first = static_cast<uint16_t>(freeLoopbackPort());
    ListeningServent servent(quietIni(first));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    ASSERT_TRUE(app.listener() && app.listener()->socket() >= 0);

    // One connection accepted on the old port, one still waiting in its backlog.
    int accepted = connectLoopback(first);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(acceptIntoPending(app, 1));
    int waiting = connectLoopback(first);
    ASSERT_GE(waiting, 0);
    // Makes sure the second client is in the old socket's queue, and has not been accepted, before
    // the port changes.
    ASSERT_TRUE(waitFor([&] { return acceptQueue(app.listener()->socket()).waiting == 1; }));

    // The two ports must differ, or the later check that nothing answers on the old one would meet
    // the new listener.
    uint16_t second = static_cast<uint16_t>(freeLoopbackPort());
    while (second == first) second = static_cast<uint16_t>(freeLoopbackPort());
    // The new value is set first, as listenAgain opens whatever port the settings hold when it
    // runs.
    app.settings().set(setting::Port, second);
    static_cast<ConfigMediator&>(app).listenAgain();
    EXPECT_EQ(app.fields().portStatus.text(), "Current port: " + std::to_string(second));
    ASSERT_TRUE(app.listener() && app.listener()->socket() >= 0);
    EXPECT_EQ(app.listener()->port(), second);

    // The waiting connection was dropped with the old socket; the accepted one goes on.
    bool closed = false;
    receiveUntilClosed(waiting, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(connectLoopback(first, 1000ms), -1);
    ASSERT_EQ(app.connections().pending().size(), 1u);
    Connection& kept = *app.connections().pending().at(0);
    ASSERT_TRUE(sendAll(accepted, "still here\n"));
    // Reads through the accepted connection's own poll until a full line is buffered, which shows
    // that it still works and is not merely still listed.
    pollUntil(kept, [&](int32_t) { return kept.countLines() == 1; });
    std::string line;
    kept.readLine(line, 512);
    EXPECT_EQ(line, "still here");

    int client = connectLoopback(second);
    ASSERT_GE(client, 0);
    // Two, because the connection kept from the old port is still pending.
    EXPECT_TRUE(acceptIntoPending(app, 2));
    closeFd(client);
    closeFd(waiting);
    closeFd(accepted);
}

TEST(ListenerAccept, OneTickTakesEveryWaitingConnectionInOrder) {
    const uint16_t port = static_cast<uint16_t>(freeLoopbackPort());
    ListeningServent servent(quietIni(port));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    ASSERT_TRUE(app.listener() && app.listener()->socket() >= 0);
    EXPECT_FALSE(app.listener()->hasWaiting());

    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectLoopback(port));
        ASSERT_GE(clients.back(), 0);
        // Each client is queued before the next one connects, so the queue's order is the order of
        // `clients`.
        ASSERT_TRUE(
            waitFor([&] { return acceptQueue(app.listener()->socket()).waiting == i + 1u; }));
    }
    EXPECT_TRUE(app.listener()->hasWaiting());
    // A whole tick rather than a bare acceptIncoming call, to show that the tick itself runs the
    // accept step.
    app.tick();
    ASSERT_EQ(app.connections().pending().size(), clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(i + 1));
        const Connection& c = *app.connections().pending().at(i);
        EXPECT_EQ(c.state(), Connection::Connected);
        EXPECT_TRUE(c.established());
        EXPECT_EQ(c.port(), 0);
        EXPECT_EQ(c.remoteAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // The client's local port is the remote port seen here, so this comparison is what proves
        // the order of acceptance.
        EXPECT_EQ(ntohs(c.remoteAddress().sin_port), localPort(clients[i]));
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so both
        // flags have to be set for each connection.
        EXPECT_NE(::fcntl(c.socket(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(c.socket(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_FALSE(app.listener()->hasWaiting());
    // With nothing queued, a further tick neither adds connections nor drops the pending ones.
    app.tick();
    EXPECT_EQ(app.connections().pending().size(), clients.size());
    for (int& client : clients) closeFd(client);
}

// A connect from a loopback address of its own (bound before connecting).
int connectFromAddress(const std::string& source, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The tests run left to right and stop at the first failure, so bind and connect never see a
    // negative descriptor; a socket that was made is closed before -1 is returned.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

std::string dotted(const Connection& c) {
    std::string text;
    formatDottedAddress(c.remoteAddress().sin_addr.s_addr, text);
    return text;
}

// One set of limits with the clients that meet it. `pending` holds places in `clients`, not
// address bytes, since several clients may share an address.
struct BoundCase {
    std::string name;
    std::string settings;
    // The last byte of each client's address 127.0.0.x, in the order they connect.
    std::vector<int> clients;
    // How many acceptIncoming calls, then the clients left pending, by their place above.
    int calls;
    std::vector<int> pending;
};

TEST(ListenerAccept, BoundsOnWaitingConnectionsPerAddressAndInAll) {
    // The newcomer counts towards its own address when the busiest is sought. In the fifth case
    // clients 0, 1 and 2 fill the three places; client 3, from .2, pushes out client 0. Client 4,
    // also from .2, then finds one each from .3, .4 and .2, but its own arrival makes .2 the
    // busiest, so client 3 goes and 1, 2 and 4 remain. Without that count it would be a tie and
    // client 1 would go.
    const std::vector<BoundCase> cases = {
        {"a tick takes at most acceptpertick", "acceptpertick=3\n", {2, 3, 4, 5, 6}, 1, {0, 1, 2}},
        {"the rest follow at the next tick",
         "acceptpertick=3\n",
         {2, 3, 4, 5, 6},
         2,
         {0, 1, 2, 3, 4}},
        {"one address keeps maxpendingperip", "maxpendingperip=2\n", {2, 2, 2, 3, 2}, 1, {0, 1, 3}},
        {"when all are taken the busiest address gives up its oldest",
         "maxpending=3\n",
         {2, 3, 2, 4},
         1,
         {1, 2, 3}},
        {"a newcomer from the busiest address takes the place of its oldest",
         "maxpending=3\n",
         {2, 3, 4, 2, 2},
         1,
         {1, 2, 4}},
        {"on a tie the longest waiting goes", "maxpending=3\n", {2, 3, 4, 5}, 1, {1, 2, 3}},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = static_cast<uint16_t>(freeLoopbackPort());
        ListeningServent servent(quietIni(port, c.settings));
        Application& app = *servent.app;
        ASSERT_EQ(app.startUp(), 0);
        ASSERT_TRUE(app.listener() && app.listener()->socket() >= 0);
        std::vector<int> clients;
        for (int last : c.clients) {
            clients.push_back(connectFromAddress("127.0.0." + std::to_string(last), port));
            ASSERT_GE(clients.back(), 0);
            // Which clients are kept depends on arrival order, so each must be queued before the
            // next connects.
            ASSERT_TRUE(waitFor(
                [&] { return acceptQueue(app.listener()->socket()).waiting == clients.size(); }));
        }
        for (int i = 0; i < c.calls; ++i) acceptIncoming(app, app.listener());

        std::vector<uint16_t> localPorts;
        for (int fd : clients) localPorts.push_back(localPort(fd));
        ASSERT_EQ(app.connections().pending().size(), c.pending.size());
        for (size_t i = 0; i < c.pending.size(); ++i) {
            const Connection& kept = *app.connections().pending().at(i);
            const size_t expected = static_cast<size_t>(c.pending[i]);
            EXPECT_EQ(dotted(kept), "127.0.0." + std::to_string(c.clients[expected]));
            // The port tells apart clients that share an address, such as clients 0 and 2 in the
            // fourth case.
            EXPECT_EQ(ntohs(kept.remoteAddress().sin_port), localPorts[expected]) << i;
        }
        // Those not kept were closed, not left waiting; the queue holds only what the tick bound
        // left in it.
        const size_t accepted = std::min<size_t>(clients.size(), c.calls * 3u);
        const bool bounded = c.settings.find("acceptpertick") != std::string::npos;
        for (size_t k = 0; k < clients.size(); ++k) {
            const bool kept = std::find(c.pending.begin(), c.pending.end(), static_cast<int>(k)) !=
                              c.pending.end();
            // Kept and still queued clients have open connections, so waiting for them to close
            // would only run out the time.
            if (kept || (bounded && k >= accepted)) continue;
            bool closed = false;
            receiveUntilClosed(clients[k], closed, 1000ms);
            EXPECT_TRUE(closed) << "client " << k << " not closed";
        }
        for (int& fd : clients) closeFd(fd);
    }
}

// Descriptors run out while connections wait: each tick takes one of them off the queue and
// closes it at once (with the listener's spare descriptor), so none waits unanswered and the
// listening socket does not stay readable tick after tick; once descriptors are free,
// connections are accepted again. Outgoing connections are not made when they would leave
// fewer than two descriptors free.
TEST(ListenerAccept, OutOfDescriptorsTheWaitingAreClosedAndLaterAcceptedAgain) {
    const uint16_t port = static_cast<uint16_t>(freeLoopbackPort());
    ListeningServent servent(quietIni(port));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    ASSERT_TRUE(app.listener() && app.listener()->socket() >= 0);

    // The accept step's calls through the servent are made once while descriptors are free:
    // the sanitizers check a virtual call's object the first time they meet its type with a
    // pipe of their own, which they could not open below, and would report a false fault.
    dispatchPending(app);

    // Sockets made first: connecting them needs no further descriptor.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few = saved;
    // Only the soft limit is lowered, so that filling the table takes few descriptors and the
    // saved value can be put back without privileges.
    few.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> filler;
    // Opens until the system refuses, which leaves no descriptor free for accept.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes these connects by itself and queues them, so they succeed although the
    // servent cannot accept.
    for (int fd : clients) ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(waitFor([&] { return acceptQueue(app.listener()->socket()).waiting == 3; }));

    // One connection per call: after the first, shortages is 1 and 2 still wait; after the second,
    // 2 and 1. The third client is left for the end of the test.
    for (int tick = 1; tick <= 2; ++tick) {
        acceptIncoming(app, app.listener());
        EXPECT_TRUE(app.connections().pending().empty());
        EXPECT_EQ(app.listener()->shortages(), static_cast<uint64_t>(tick));
        EXPECT_EQ(acceptQueue(app.listener()->socket()).waiting, 3u - tick);
    }
    bool closed = false;
    receiveUntilClosed(clients[0], closed, 1000ms);
    EXPECT_TRUE(closed);

    // No room for an outgoing socket and the two descriptors it must leave free.
    for (int room = 0; room <= 3; ++room) {
        SCOPED_TRACE("free descriptors: " + std::to_string(room));
        std::vector<int> freed;
        for (int k = 0; k < room; ++k) {
            freed.push_back(filler.back());
            filler.pop_back();
            ::close(freed.back());
        }
        Connection outgoing;
        outgoing.openOutgoing("127.0.0.1", port, nullptr);
        EXPECT_EQ(outgoing.state(), room >= 3 ? Connection::Resolving : Connection::Failed);
        // Gives the socket's descriptor back before the refill; otherwise, after room 3, only two
        // of the three fillers could be opened again.
        outgoing.closeSocket();
        for (size_t k = 0; k < freed.size(); ++k) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) filler.push_back(fd);
        }
    }

    // Descriptors free again: the last waiting connection is accepted.
    for (int fd : filler) ::close(fd);
    // The limit belongs to the whole process, so it must be restored for the tests that run after
    // this one.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    acceptIncoming(app, app.listener());
    ASSERT_EQ(app.connections().pending().size(), 1u);
    EXPECT_EQ(ntohs(app.connections().pending().at(0)->remoteAddress().sin_port),
              localPort(clients[2]));
    EXPECT_EQ(app.listener()->shortages(), 2u);
    for (int& fd : clients) closeFd(fd);
}

// A port held by someone else leaves a listener that knows its port but has no socket. Label and
// port read as usual, and accepting from it yields nothing instead of failing.
TEST(ListenerAccept, PortInUseIsStillAdvertisedAndNothingIsAccepted) {
    LoopbackListener otherProgram;
    ListeningServent servent(quietIni(otherProgram.port()));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    EXPECT_EQ(app.fields().portStatus.text(),
              "Current port: " + std::to_string(otherProgram.port()));
    ASSERT_NE(app.listener(), nullptr);
    EXPECT_EQ(app.listener()->port(), otherProgram.port());
    EXPECT_EQ(app.listener()->socket(), -1);
    EXPECT_EQ(app.listener()->acceptConnection(), nullptr);

    int client = connectLoopback(otherProgram.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitFor([&] { return otherProgram.hasWaiting(); }));
    for (int i = 0; i < 3; ++i) acceptIncoming(app, app.listener());
    EXPECT_TRUE(app.connections().pending().empty());
    // The client is still in the other program's queue, untouched by the accept steps.
    EXPECT_TRUE(otherProgram.hasWaiting());
    closeFd(client);
}

TEST(Listener, OpensAgainWhileOldConnectionsLingerButNeverTwiceAtOnce) {
    const uint16_t port = static_cast<uint16_t>(freeLoopbackPort());
    auto first = std::make_unique<Listener>(port);
    ASSERT_GE(first->socket(), 0);
    EXPECT_NE(::fcntl(first->socket(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(first->socket(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(first->acceptConnection(), nullptr);  // nothing waiting: no wait either

    int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    std::unique_ptr<Connection> accepted;
    // acceptConnection returns at once when nothing is queued, so it is retried; the assignment
    // inside the condition keeps the connection that ends the wait.
    ASSERT_TRUE(waitFor([&] { return (accepted = first->acceptConnection()) != nullptr; }));
    // Our side closes first, so its end of the connection lingers on the port.
    accepted->closeSocket();
    bool closed = false;
    receiveUntilClosed(client, closed);
    EXPECT_TRUE(closed);
    closeFd(client);
    // The first listener has to be gone before the port is opened again, since two live ones are
    // not allowed.
    first.reset();

    // The lingering end would make a plain bind fail on Linux; SO_REUSEADDR permits it there and
    // still refuses a second live listener, which SO_REUSEPORT would let in.
    Listener again(port);
    EXPECT_GE(again.socket(), 0);
    // `again` is still alive here, so this one gets no socket but keeps the port number it was
    // given.
    Listener twice(port);
    EXPECT_EQ(twice.socket(), -1);
    EXPECT_EQ(twice.port(), port);
}

}  // namespace
}  // namespace tessorin
