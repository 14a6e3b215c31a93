// One poll over many sockets (TickPoll) standing in for each socket's own calls: what it
// found is used by exactly one poll of its owner, and only sockets that can be waited on join.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/Listener.h"
#include "net/TickPoll.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

using namespace test::net;

// Waits until `fd` is readable, so that a poll over it is sure to report it.
bool readable(int fd) {
    return waitFor([fd] {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    });
}

struct Linked {
    LoopbackListener listener;
    Connection connection;
    int peer = -1;
    ~Linked() { closeFd(peer); }
};

::testing::AssertionResult link(Linked& pair) {
    pair.connection.openOutgoing("127.0.0.1", pair.listener.port(), nullptr);
    int32_t result = pollUntil(pair.connection, [](int32_t r) {
        return r != Connection::PollResolving && r != Connection::PollConnecting;
    });
    if (!isConnectedResult(result)) return ::testing::AssertionFailure() << "ended " << result;
    pair.peer = pair.listener.acceptOne();
    if (pair.peer < 0) return ::testing::AssertionFailure() << "nothing accepted";
    return ::testing::AssertionSuccess();
}

TEST(TickPoll, AReceiveFollowsTheResultOfOnePollOnly) {
    Linked pair;
    ASSERT_TRUE(link(pair));
    Connection& c = pair.connection;

    // Bytes that arrived after the result was taken wait for the next poll, which asks the
    // system itself again.
    ASSERT_TRUE(sendAll(pair.peer, "abc"));
    ASSERT_TRUE(readable(c.socket()));
    c.setReadiness(0);
    EXPECT_EQ(c.poll(-1), Connection::PollConnectedIdle);
    EXPECT_EQ(c.receivedCount(), 0);
    EXPECT_EQ(c.poll(-1), Connection::PollConnectedIdle);
    EXPECT_EQ(c.receivedCount(), 3);

    // Found readable by the shared poll: taken in the owner's very next poll.
    ASSERT_TRUE(sendAll(pair.peer, "defg"));
    ASSERT_TRUE(readable(c.socket()));
    TickPoll ticks;
    ticks.add(c);
    ASSERT_EQ(ticks.size(), 1u);
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_EQ(c.poll(-1), Connection::PollConnectedIdle);
    EXPECT_EQ(c.receivedCount(), 7);

    // A quiet socket's result lets the queued bytes go out all the same.
    ASSERT_TRUE(c.queueText("out") == 0);
    ticks.clear();
    ticks.add(c);
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_EQ(c.poll(-1), Connection::PollConnectedBusy);
    EXPECT_EQ(receiveExactly(pair.peer, 3), "out");

    // The end of the other side shows as readable, and the poll that reads it ends.
    closeFd(pair.peer);
    ASSERT_TRUE(readable(c.socket()));
    ticks.clear();
    ticks.add(c);
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_EQ(c.poll(-1), Connection::PollClosed);
}

TEST(TickPoll, AConnectUnderWayEndsAsItsResultSays) {
    struct Case {
        const char* name;
        bool listening;
        int32_t outcome;
    };
    const Case cases[] = {
        {"accepted", true, Connection::PollConnectedBusy},
        {"refused", false, Connection::PollFailed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto listener = std::make_unique<LoopbackListener>();
        const uint16_t port = listener->port();
        if (!test.listening) listener.reset();
        Connection c;
        c.openOutgoing("127.0.0.1", port, nullptr);
        ASSERT_TRUE(c.queueText("hello") == 0);
        int32_t first = c.poll(-1);
        if (first != Connection::PollConnecting) continue;  // settled within connect itself

        // A result that shows nothing yet keeps the connect waiting, without a test of its own.
        c.setReadiness(0);
        EXPECT_EQ(c.poll(-1), Connection::PollConnecting);
        int32_t result = Connection::PollConnecting;
        ASSERT_TRUE(waitFor([&] {
            TickPoll ticks;
            ticks.add(c);
            EXPECT_EQ(ticks.size(), 1u);
            ticks.poll(10);
            result = c.poll(-1);
            return result != Connection::PollConnecting;
        }));
        EXPECT_EQ(result, test.outcome);
        if (test.listening) {
            int peer = listener->acceptOne();
            EXPECT_EQ(receiveExactly(peer, 5), "hello");
            closeFd(peer);
        }
    }
}

TEST(TickPoll, TheListenerTakesItsResultForOneQuestion) {
    const uint16_t port = static_cast<uint16_t>(test::freeLoopbackPort());
    Listener listener(port);
    ASSERT_GE(listener.socket(), 0);
    int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(readable(listener.socket()));

    listener.setReadiness(0);
    EXPECT_FALSE(listener.hasWaiting());
    EXPECT_TRUE(listener.hasWaiting());

    TickPoll ticks;
    ticks.add(listener);
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_TRUE(listener.hasWaiting());
    EXPECT_NE(listener.acceptConnection(), nullptr);
    ticks.clear();
    ticks.add(listener);
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_FALSE(listener.hasWaiting());
    closeFd(client);
}

TEST(TickPoll, OnlySocketsThatCanBeWaitedOnJoin) {
    LoopbackListener target;
    Connection none;  // no socket
    Connection resolving;
    resolving.openOutgoing("peer.example", target.port(), nullptr);  // never asked: no resolver
    Connection ended;
    ended.openOutgoing("127.0.0.1", target.port(), nullptr);
    ended.close(true);
    Listener closedPort(0);

    TickPoll ticks;
    ticks.add(none);
    ticks.add(resolving);
    ticks.add(ended);
    ticks.add(closedPort);
    EXPECT_EQ(ticks.size(), 0u);
    EXPECT_TRUE(ticks.poll(0));  // nothing to ask: no call at all
    // Left alone, each goes on as before: the lookup fails at its own first poll.
    EXPECT_EQ(resolving.poll(-1), Connection::PollFailed);
    EXPECT_EQ(ended.poll(-1), Connection::PollClosed);
}

// The set the sockets stay registered in between ticks must follow what the entries hold
// now: a socket that came back under the same number and the same owner, a socket left out,
// and more ready sockets than any fixed batch.
TEST(TickPoll, TheKeptSetFollowsTheEntriesOfEachRound) {
    TickPoll ticks;
    auto round = [&](std::vector<Connection*> connections) {
        ticks.clear();
        for (Connection* c : connections) ticks.add(*c);
        return ticks.poll(0);
    };

    // The same object with a new socket on the same descriptor number: registered afresh,
    // so what its new peer sends is seen.
    Linked pair;
    ASSERT_TRUE(link(pair));
    Connection& c = pair.connection;
    ASSERT_TRUE(round({&c}));
    EXPECT_EQ(ticks.readyCount(), 0u);
    const int number = c.socket();
    c.closeSocket();
    closeFd(pair.peer);
    ASSERT_TRUE(link(pair));
    ASSERT_EQ(c.socket(), number);  // the lowest free number again
    ASSERT_TRUE(round({&c}));
    ASSERT_TRUE(sendAll(pair.peer, "again"));
    ASSERT_TRUE(readable(c.socket()));
    ASSERT_TRUE(round({&c}));
    EXPECT_EQ(ticks.readyCount(), 1u);
    EXPECT_EQ(c.poll(-1), Connection::PollConnectedIdle);
    EXPECT_EQ(c.receivedCount(), 5);

    // A socket left out of a round no longer wakes a wait on the set.
    ASSERT_TRUE(sendAll(pair.peer, "more"));
    ASSERT_TRUE(readable(c.socket()));
    Linked quiet;
    ASSERT_TRUE(link(quiet));
    ticks.clear();
    ticks.add(quiet.connection);
    const int set = ticks.waitDescriptor();
    ASSERT_GE(set, 0);
    pollfd wait{set, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 0), 0);
    ticks.add(c);  // and back in, readable at once
    ASSERT_TRUE(ticks.poll(0));
    EXPECT_EQ(ticks.readyCount(), 1u);

    // Far more ready sockets than one batch: every one reported, in one round.
    std::vector<std::unique_ptr<Linked>> many;
    std::vector<Connection*> all;
    for (int i = 0; i < 150; ++i) {
        many.push_back(std::make_unique<Linked>());
        ASSERT_TRUE(link(*many.back()));
        ASSERT_TRUE(sendAll(many.back()->peer, "x"));
        all.push_back(&many.back()->connection);
    }
    for (const auto& each : many) ASSERT_TRUE(readable(each->connection.socket()));
    ASSERT_TRUE(round(all));
    EXPECT_EQ(ticks.readyCount(), 150u);
    for (const auto& each : many) {
        EXPECT_EQ(each->connection.poll(-1), Connection::PollConnectedIdle);
        EXPECT_EQ(each->connection.receivedCount(), 1);
    }
}

}  // namespace
}  // namespace tessorin
