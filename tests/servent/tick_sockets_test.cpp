// The tick's one poll over all its sockets: whatever it found ready is served in that same
// tick, whether the tick polled itself or a front end's wait handed the results in, and
// sockets that end or are replaced during the tick do not mislead the others.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "net/TickPoll.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/Handshake.h"
#include "support/servent_fixture.h"

namespace tessorin {
namespace {

using test::servent::Frame;
using test::servent::makeGuid;
using test::servent::Node;
using test::servent::RawListener;
using test::servent::RawSocket;
using test::servent::ScriptedPeer;

// Waits until the servent's sockets show what the test made happen, so that one tick is sure
// to find it.
bool settled(Application& app, size_t ready) {
    return test::servent::waitUntil(
        [&] {
            const TickPoll& sockets = app.tickSockets();
            std::vector<pollfd> entries(sockets.entries(), sockets.entries() + sockets.size());
            if (::poll(entries.data(), entries.size(), 0) < 0) return false;
            size_t n = 0;
            for (const pollfd& entry : entries) n += entry.revents != 0 ? 1 : 0;
            return n == ready;
        },
        [] {});
}

// One tick as the headless loop runs it after waiting on the tick's sockets, or as a timer
// that calls tick() alone.
void tickOnce(Node& node, bool handedIn) {
    Application& app = node.app();
    node.clock.advanceMs(20);
    if (handedIn) {
        const TickPoll& sockets = app.tickSockets();
        std::vector<pollfd> entries(sockets.entries(), sockets.entries() + sockets.size());
        ASSERT_GE(::poll(entries.data(), entries.size(), 0), 0);
        app.tick(entries.data());
    } else {
        app.tick();
    }
}

TEST(TickSockets, WhatArrivedIsServedInTheSameTickBesideLinksThatEnd) {
    for (bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "results of the front end's wait" : "the tick's own poll");
        Node node;
        Application& app = node.app();
        std::vector<std::unique_ptr<ScriptedPeer>> peers;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(ScriptedPeer::join(node));
            ASSERT_NE(peers.back(), nullptr);
        }
        ASSERT_EQ(app.peerNetwork()->linkCount(), 3u);
        ASSERT_TRUE(settled(app, 0));
        const int32_t before = app.stats().messagesReceived;

        // The first link ends, the second brings a Ping, the third is quiet, and a newcomer
        // waits to be accepted: four sockets ready, the listener among them.
        peers[0]->socket->close();
        Frame ping;
        ping.guid = makeGuid(0x31);
        ping.function = kPing;
        ping.ttl = 1;
        peers[1]->send(ping);
        auto newcomer = RawSocket::connectTo(node.port());
        ASSERT_NE(newcomer, nullptr);
        ASSERT_TRUE(newcomer->send("TESSORIN CONNECT/0.4\n\n"));
        ASSERT_TRUE(settled(app, 3));

        tickOnce(node, handedIn);
        // The ended link went; the Ping behind it (its link moved into its place) was read;
        // the newcomer was accepted, read and made a link, all in the one tick.
        EXPECT_EQ(app.stats().messagesReceived, before + 1);
        ASSERT_EQ(app.peerNetwork()->linkCount(), 3u);
        EXPECT_EQ(app.peerNetwork()->link(0)->received, 1);
        EXPECT_EQ(app.peerNetwork()->link(1)->received, 0);

        // The Pong goes out at the next tick, as before; the quiet link keeps its place.
        auto pong = peers[1]->receive(node, [](const Frame& f) { return f.function == kPong; });
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->guid, ping.guid);
    }
}

// The lowest free descriptor is handed out next: a connection accepted in the tick in which
// a connection attempt ended gets that attempt's descriptor. It must be asked about on its
// own, not given what the poll found for the one that had the number before.
TEST(TickSockets, ADescriptorFreedAndTakenAgainInOneTickIsAskedAfresh) {
    for (bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "results of the front end's wait" : "the tick's own poll");
        Node node;
        Application& app = node.app();
        RawListener remote;
        connectTo(app, remote.address(), static_cast<uint16_t>(remote.port()));
        std::unique_ptr<RawSocket> accepted;
        ASSERT_TRUE(node.tickUntil([&] {
            if (!accepted) accepted = remote.accept();
            if (accepted) accepted->pump();
            return accepted && accepted->received().find("\n\n") != std::string::npos;
        }));
        ASSERT_EQ(app.connections().attempts().size(), 1u);
        const int attemptSocket = app.connections().attempts().at(0)->socket();

        accepted->close();  // the attempt ends in the next tick's second step
        auto newcomer = RawSocket::connectTo(node.port());
        ASSERT_NE(newcomer, nullptr);
        ASSERT_TRUE(newcomer->send("TESSORIN CONNECT/0.4\n\n"));
        ASSERT_TRUE(settled(app, 2));

        tickOnce(node, handedIn);
        EXPECT_TRUE(app.connections().attempts().empty());
        ASSERT_EQ(app.peerNetwork()->linkCount(), 1u);
        EXPECT_EQ(app.peerNetwork()->link(0)->connection()->socket(), attemptSocket);
        newcomer->pump();
        EXPECT_TRUE(node.tickUntil([&] {
            newcomer->pump();
            return newcomer->received().starts_with("TESSORIN OK\n\n");
        }));
    }
}

}  // namespace
}  // namespace tessorin
