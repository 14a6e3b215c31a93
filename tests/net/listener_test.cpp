#include "net/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedLookup.h"
#include "core/Application.h"
#include "net/Connection.h"
#include "platform/Clock.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

using namespace test;
using namespace test::net;

// One started servent in a sandbox, with the given settings file.
struct ListeningServent {
    Sandbox sandbox;
    ManualClock clock;
    ScriptedLookup lookup;
    std::unique_ptr<Application> app;

    explicit ListeningServent(const std::string& ini) {
        sandbox.writeFile("tessorin.ini", ini);
        app = std::make_unique<Application>(AppOptions{.programPath = sandbox.programPath(),
                                                       .clock = &clock,
                                                       .hostLookup = lookup.function()});
    }
    ~ListeningServent() { app.reset(); }
};

// The length and the limit of a listening socket's queue of connections waiting for accept.
struct AcceptQueue {
    uint32_t waiting = 0;
    uint32_t limit = 0;
};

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

// Accepts, one call per try, until a connection arrives or time runs out.
bool acceptIntoPending(Application& app, size_t expected) {
    return waitFor([&] {
        acceptIncoming(app);
        return app.pendingConnections.size() >= expected;
    });
}

enum class Socket { Open, None, Either };

struct PortCase {
    std::string name;
    std::string ini;
    std::string label;
    bool listening;
    uint16_t port;
    Socket socket;
};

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
        EXPECT_EQ(app.fields.portStatus.text(), c.label);
        ASSERT_EQ(app.listener != nullptr, c.listening);
        if (!c.listening) {
            acceptIncoming(app);
            EXPECT_TRUE(app.pendingConnections.empty());
            continue;
        }
        EXPECT_EQ(app.listener->port(), c.port);
        if (c.socket == Socket::None) {
            EXPECT_EQ(app.listener->socket(), -1);
        }
        if (c.socket != Socket::Open) continue;
        ASSERT_GE(app.listener->socket(), 0);
        EXPECT_EQ(acceptQueue(app.listener->socket()).limit, 8u);
        int client = connectLoopback(c.port);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(acceptIntoPending(app, 1));
        closeFd(client);
    }
}

TEST(ListenerRelisten, ClosesTheOldPortAndOpensTheNewOne) {
    const uint16_t first = static_cast<uint16_t>(freeLoopbackPort());
    ListeningServent servent(quietIni(first));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    ASSERT_TRUE(app.listener && app.listener->socket() >= 0);

    // One connection accepted on the old port, one still waiting in its backlog.
    int accepted = connectLoopback(first);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(acceptIntoPending(app, 1));
    int waiting = connectLoopback(first);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(waitFor([&] { return acceptQueue(app.listener->socket()).waiting == 1; }));

    uint16_t second = static_cast<uint16_t>(freeLoopbackPort());
    while (second == first) second = static_cast<uint16_t>(freeLoopbackPort());
    app.config->setInt("port", second);
    relisten(app, app.fields.portStatus);
    EXPECT_EQ(app.fields.portStatus.text(), "Current port: " + std::to_string(second));
    ASSERT_TRUE(app.listener && app.listener->socket() >= 0);
    EXPECT_EQ(app.listener->port(), second);

    // The waiting connection was dropped with the old socket; the accepted one goes on.
    bool closed = false;
    receiveUntilClosed(waiting, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(connectLoopback(first, 1000ms), -1);
    ASSERT_EQ(app.pendingConnections.size(), 1u);
    Connection& kept = *app.pendingConnections.at(0);
    ASSERT_TRUE(sendAll(accepted, "still here\n"));
    pollUntil(kept, [&](int32_t) { return kept.countLines() == 1; });
    std::string line;
    kept.readLine(line, 512);
    EXPECT_EQ(line, "still here");

    int client = connectLoopback(second);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(acceptIntoPending(app, 2));
    closeFd(client);
    closeFd(waiting);
    closeFd(accepted);
}

TEST(ListenerAccept, TwoWaitingConnectionsTakeTwoTicksInOrder) {
    const uint16_t port = static_cast<uint16_t>(freeLoopbackPort());
    ListeningServent servent(quietIni(port));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    ASSERT_TRUE(app.listener && app.listener->socket() >= 0);

    int firstClient = connectLoopback(port);
    ASSERT_GE(firstClient, 0);
    ASSERT_TRUE(waitFor([&] { return acceptQueue(app.listener->socket()).waiting == 1; }));
    int secondClient = connectLoopback(port);
    ASSERT_GE(secondClient, 0);
    ASSERT_TRUE(waitFor([&] { return acceptQueue(app.listener->socket()).waiting == 2; }));

    const std::vector<int> clients = {firstClient, secondClient};
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        app.tick();
        ASSERT_EQ(app.pendingConnections.size(), i + 1);
        const Connection& c = *app.pendingConnections.at(i);
        EXPECT_EQ(c.state(), Connection::Connected);
        EXPECT_TRUE(c.established());
        EXPECT_EQ(c.port(), 0);
        EXPECT_EQ(c.remoteAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(ntohs(c.remoteAddress().sin_port), localPort(clients[i]));
        EXPECT_NE(::fcntl(c.socket(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(c.socket(), F_GETFD) & FD_CLOEXEC, 0);
    }
    app.tick();
    EXPECT_EQ(app.pendingConnections.size(), 2u);
    closeFd(firstClient);
    closeFd(secondClient);
}

TEST(ListenerAccept, PortInUseIsStillAdvertisedAndNothingIsAccepted) {
    LoopbackListener otherProgram;
    ListeningServent servent(quietIni(otherProgram.port()));
    Application& app = *servent.app;
    ASSERT_EQ(app.startUp(), 0);
    EXPECT_EQ(app.fields.portStatus.text(), "Current port: " + std::to_string(otherProgram.port()));
    ASSERT_NE(app.listener, nullptr);
    EXPECT_EQ(app.listener->port(), otherProgram.port());
    EXPECT_EQ(app.listener->socket(), -1);
    EXPECT_EQ(app.listener->acceptConnection(), nullptr);

    int client = connectLoopback(otherProgram.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitFor([&] { return otherProgram.hasWaiting(); }));
    for (int i = 0; i < 3; ++i) acceptIncoming(app);
    EXPECT_TRUE(app.pendingConnections.empty());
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
    ASSERT_TRUE(waitFor([&] { return (accepted = first->acceptConnection()) != nullptr; }));
    // Our side closes first, so its end of the connection lingers on the port.
    accepted->closeSocket();
    bool closed = false;
    receiveUntilClosed(client, closed);
    EXPECT_TRUE(closed);
    closeFd(client);
    first.reset();

    Listener again(port);
    EXPECT_GE(again.socket(), 0);
    Listener twice(port);
    EXPECT_EQ(twice.socket(), -1);
    EXPECT_EQ(twice.port(), port);
}

}  // namespace
}  // namespace tessorin
