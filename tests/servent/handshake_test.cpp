// Outgoing peer connections: the handshake as the connecting side, the rows it leaves, the
// Ping a new link gets and the automatic attempts from the host catcher.
#include "servent/Handshake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "support/NetLoopback.h"
#include "support/ServentBuilder.h"
#include "support/servent_fixture.h"

namespace tessorin {
namespace {

using test::servent::Frame;
using test::servent::Node;
using test::servent::RawListener;
using test::servent::RawSocket;
using test::servent::ScriptedPeer;

const std::string kRequest = "TESSORIN CONNECT/0.4\n\n";

class Handshake : public ::testing::Test {
  protected:
    Application& app() { return node.app(); }

    // Starts an attempt with connectTo and accepts it at the test's listener; true once the
    // request has arrived (it is then taken off received()).
    bool startAttempt(const std::string& host, RawListener& at,
                      std::unique_ptr<RawSocket>& remote) {
        connectTo(app(), host, static_cast<uint16_t>(at.port()));
        bool asked = node.tickUntil([&] {
            if (!remote) remote = at.accept();
            if (remote) remote->pump();
            return remote && remote->received().size() >= kRequest.size();
        });
        if (!asked) return false;
        EXPECT_EQ(remote->received(), kRequest);  // 22 bytes, nothing else
        remote->received().clear();
        return true;
    }

    // Sends the answer in pieces, each after the servent has taken the one before.
    void answer(const std::vector<std::string>& pieces) {
        size_t sent = 0;
        for (const std::string& piece : pieces) {
            remote->send(piece);
            sent += piece.size();
            ASSERT_TRUE(node.tickUntil([&] {
                return app().connections().attempts().empty() ||
                       static_cast<size_t>(app().connections().attempts().at(0)->receivedCount()) >=
                           sent;
            }));
        }
        node.tickUntil([&] { return app().connections().attempts().empty(); });
    }

    Node node;
    RawListener listener;
    std::unique_ptr<RawSocket> remote;
    std::vector<std::unique_ptr<RawSocket>> earlier;
};

TEST_F(Handshake, AnswersAreAcceptedOnlyWhenExact) {
    std::vector<std::string> dribbled;
    for (char c : std::string("TESSORIN OK\n\n")) dribbled.emplace_back(1, c);
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"LF LF", {"TESSORIN OK\n\n"}, true},
        {"CR LF CR LF", {"TESSORIN OK\r\n\r\n"}, true},
        {"byte by byte", dribbled, true},
        {"lower case", {"tessorin ok\n\n"}, false},
        {"trailing blanks", {"TESSORIN OK  \n\n"}, false},
        {"a leading blank", {" TESSORIN OK\n\n"}, false},
        {"an empty line", {"\n\n"}, false},
        {"another protocol", {"HTTP/1.0 200 OK\r\n\r\n"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Application& a = app();
        a.connections().list().clear();
        // Earlier peers stay connected, so that the link count moves only by this case.
        if (remote) earlier.push_back(std::move(remote));
        const size_t linksBefore = a.peerNetwork()->linkCount();
        // A host name typed by the user: an answered handshake shows the address it resolved to.
        ASSERT_TRUE(startAttempt("localhost", listener, remote));
        ASSERT_EQ(a.connections().list().size(), 1);
        EXPECT_EQ(a.tables().connections().table().cellText(0, 0),
                  "localhost:" + std::to_string(listener.port()));
        EXPECT_EQ(a.tables().connections().table().cellText(0, 1), "Outgoing");
        EXPECT_EQ(a.tables().connections().table().cellText(0, 2), "Connecting");
        answer(c.pieces);
        ASSERT_TRUE(a.connections().attempts().empty());
        ASSERT_EQ(a.connections().list().size(), 1);
        if (c.accepted) {
            ASSERT_EQ(a.peerNetwork()->linkCount(), linksBefore + 1);
            PeerLink* link = a.peerNetwork()->link(a.peerNetwork()->linkCount() - 1);
            EXPECT_EQ(a.tables().connections().table().cellText(0, 0),
                      "127.0.0.1:" + std::to_string(listener.port()));
            EXPECT_EQ(a.tables().connections().table().cellText(0, 2), "OK: 0,0,0");
            EXPECT_EQ(a.tables().connections().table().rowTag(0),
                      reinterpret_cast<RowTag>(link->connection()));
        } else {
            EXPECT_EQ(a.peerNetwork()->linkCount(), linksBefore);
            EXPECT_EQ(a.tables().connections().table().cellText(0, 0),
                      "localhost:" + std::to_string(listener.port()));
            EXPECT_EQ(a.tables().connections().table().cellText(0, 2), "Not tessorin");
            EXPECT_EQ(a.tables().connections().table().rowTag(0), 0);
            EXPECT_TRUE(node.tickUntil([&] {
                remote->pump();
                return remote->closed();
            }));
        }
    }
}

TEST_F(Handshake, FirstLinkGetsTheUpdatePingAtTheEndOfItsTick) {
    ASSERT_TRUE(startAttempt("127.0.0.1", listener, remote));
    EXPECT_TRUE(app().pingSession().guid().isZero());
    remote->send("TESSORIN OK\n\n");
    // The tick that makes the link ends with the Update it deferred: the new link is pinged.
    ASSERT_TRUE(test::servent::waitUntil([&] { return app().peerNetwork()->linkCount() == 1; },
                                         [&] {
                                             EXPECT_TRUE(app().pingSession().guid().isZero());
                                             node.clock.advanceMs(20);
                                             app().tick();
                                         }));
    ASSERT_FALSE(app().pingSession().guid().isZero());
    EXPECT_EQ(app().stats().pingHosts, 1);
    ScriptedPeer peer;
    peer.socket = std::move(remote);
    auto ping = peer.receive(node, [](const Frame& f) { return f.function == kPing; });
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->guid, app().pingSession().guid());
    EXPECT_EQ(ping->ttl, 7);
    EXPECT_EQ(ping->hops, 0);
}

// A servent without a window (no Application, no views) runs the same Update after its first
// link: its totals restart with itself alone and the link gets the Ping.
TEST(HandshakeWithoutWindow, FirstLinkUpdatesTheTotals) {
    test::Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<Servent> owned = test::ServentBuilder(box)
                                         .settings()
                                         .clock(clock)
                                         .random(random)
                                         .lookup([](const std::string&) { return 0xFFFFFFFFu; })
                                         .createServent();
    Servent& servent = *owned;
    ASSERT_EQ(servent.startServices(), 0);
    servent.fields().pingTotals.setText("");
    RawListener listener;
    ASSERT_NE(listener.port(), 0);
    connectTo(servent, "127.0.0.1", static_cast<uint16_t>(listener.port()));
    auto tick = [&] {
        clock.advanceMs(20);
        servent.tick();
    };
    std::unique_ptr<RawSocket> remote;
    ASSERT_TRUE(test::servent::waitUntil(
        [&] {
            if (!remote) remote = listener.accept();
            if (remote) remote->pump();
            return remote && remote->received().size() >= kRequest.size();
        },
        tick));
    remote->received().clear();
    remote->send("TESSORIN OK\n\n");
    ASSERT_TRUE(
        test::servent::waitUntil([&] { return servent.peerNetwork()->linkCount() == 1; }, tick));
    EXPECT_EQ(servent.stats().pingHosts, 1);
    EXPECT_EQ(servent.fields().pingTotals.text(), "1 hosts\r\n0 files\r\n0 bytes\r\n");
    ASSERT_FALSE(servent.pingSession().guid().isZero());
    Frame ping;
    ASSERT_TRUE(test::servent::waitUntil(
        [&] {
            remote->pump();
            return test::servent::takeFrame(remote->received(), ping);
        },
        tick));
    EXPECT_EQ(ping.function, kPing);
    EXPECT_EQ(ping.guid, servent.pingSession().guid());
    EXPECT_EQ(ping.ttl, 7);
    EXPECT_EQ(ping.hops, 0);
    servent.tearDown();
}

// The empty line after "TESSORIN OK" is taken only when it is already there; arriving later,
// its bytes are the start of the link's input.
TEST_F(Handshake, LateEndOfTheAnswerReachesThePeerLink) {
    struct Case {
        const char* name;
        std::string answer;
        std::string later;
        int32_t messagesFramed;
    };
    const std::string zeros(22, '\0');
    const Case cases[] = {
        {"answer complete", "TESSORIN OK\n\n", zeros, 0},  // 22 bytes: no header yet
        {"empty line later", "TESSORIN OK\n", "\n" + zeros, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (remote) earlier.push_back(std::move(remote));
        const size_t index = app().peerNetwork()->linkCount();
        ASSERT_TRUE(startAttempt("127.0.0.1", listener, remote));
        answer({c.answer});
        ASSERT_EQ(app().peerNetwork()->linkCount(), index + 1);
        PeerLink* link = app().peerNetwork()->link(index);
        remote->send(c.later);
        // Either a whole header has been framed, or the 22 bytes wait for a 23rd.
        ASSERT_TRUE(node.tickUntil([&] {
            return c.messagesFramed == 1 ? link->received == 1
                                         : link->connection()->receivedCount() == 22;
        }));
        EXPECT_EQ(link->received, c.messagesFramed);
    }
}

TEST_F(Handshake, AttemptsThatEndBeforeAnAnswerLeaveNoRow) {
    int closedPort = 0;
    {
        RawListener gone;
        closedPort = gone.port();
    }
    connectTo(app(), "127.0.0.1", static_cast<uint16_t>(closedPort));  // refused
    connectTo(app(), "nowhere.invalid", 6346);                         // does not resolve
    ASSERT_EQ(app().connections().list().size(), 2);
    EXPECT_TRUE(node.tickUntil([&] { return app().connections().attempts().empty(); }));
    EXPECT_EQ(app().connections().list().size(), 0);

    // Closed by the other side before it answered.
    ASSERT_TRUE(startAttempt("127.0.0.1", listener, remote));
    remote->close();
    EXPECT_TRUE(node.tickUntil([&] { return app().connections().attempts().empty(); }));
    EXPECT_EQ(app().connections().list().size(), 0);
    EXPECT_EQ(app().peerNetwork()->linkCount(), 0u);
}

// An attempt nobody answers (a host whose firewall drops the connection) ends after
// "connecttimeout" seconds like a refused one: its row goes and its slot is free for the next
// entry, instead of being held for the minutes the system would wait.
TEST_F(Handshake, AnUnansweredAttemptEndsAfterTheConnectTimeOut) {
    test::net::UnansweringPort nobody;
    connectTo(app(), "127.0.0.1", nobody.port());
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 1u);
    node.clock.advanceMs(app().limits().connectTimeoutSeconds * 1000 - 100);
    node.tick();
    EXPECT_EQ(app().connections().attempts().size(), 1u) << "ended too early";
    EXPECT_EQ(app().connections().list().size(), 1);
    node.clock.advanceMs(100);
    node.tick();
    EXPECT_TRUE(app().connections().attempts().empty());
    EXPECT_EQ(app().connections().list().size(), 0);

    // An answered attempt is not cut short by the time it waited for its answer.
    ASSERT_TRUE(startAttempt("127.0.0.1", listener, remote));
    node.clock.advanceMs(app().limits().connectTimeoutSeconds * 1000 + 1000);
    answer({"TESSORIN OK\n\n"});
    EXPECT_EQ(app().peerNetwork()->linkCount(), 1u);
}

TEST_F(Handshake, NewLinksGetACopyOfARecentPingOrAFreshUpdate) {
    app().settings().TEST_putInEffect(setting::MyTtl, 5);
    auto first = ScriptedPeer::dialledBy(node, listener);
    ASSERT_NE(first, nullptr);
    const Guid update = app().pingSession().guid();
    ASSERT_FALSE(update.isZero());
    auto ping = first->receive(node, [](const Frame& f) { return f.function == kPing; });
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->guid, update);
    EXPECT_EQ(ping->ttl, 5);

    // Within 120 s: the new link alone gets the same Ping; nothing is pinged afresh.
    app().stats().pingHosts = 3;
    RawListener second;
    auto peer2 = ScriptedPeer::dialledBy(node, second);
    ASSERT_NE(peer2, nullptr);
    EXPECT_EQ(app().pingSession().guid(), update);
    EXPECT_EQ(app().stats().pingHosts, 3);
    ping = peer2->receive(node, [](const Frame& f) { return f.function == kPing; });
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->guid, update);
    EXPECT_EQ(ping->ttl, 5);
    EXPECT_EQ(ping->hops, 0);
    EXPECT_TRUE(ping->payload.empty());

    // More than 120 s after the Update: a new Update pings every link.
    node.clock.advanceMs(120001);
    RawListener third;
    auto peer3 = ScriptedPeer::dialledBy(node, third);
    ASSERT_NE(peer3, nullptr);
    const Guid fresh = app().pingSession().guid();
    EXPECT_NE(fresh, update);
    EXPECT_EQ(app().stats().pingHosts, 1);
    for (ScriptedPeer* peer : {first.get(), peer2.get(), peer3.get()}) {
        ping = peer->receive(
            node, [&](const Frame& f) { return f.function == kPing && f.guid == fresh; });
        EXPECT_TRUE(ping.has_value());
    }
}

// An incoming peer brings no Update with it; an outgoing link made soon after start-up must
// not be sent a "copy" of a Ping that was never made (the all-zero GUID).
TEST_F(Handshake, WithoutAnUpdateYetANewLinkRunsOne) {
    auto incoming = ScriptedPeer::join(node);
    ASSERT_NE(incoming, nullptr);
    ASSERT_TRUE(app().pingSession().guid().isZero());
    ASSERT_LT(node.clock.tickCount() - app().pingSession().startedAt(), kPingReuseMs);
    auto outgoing = ScriptedPeer::dialledBy(node, listener);
    ASSERT_NE(outgoing, nullptr);
    const Guid update = app().pingSession().guid();
    ASSERT_FALSE(update.isZero());
    for (ScriptedPeer* peer : {incoming.get(), outgoing.get()}) {
        auto ping = peer->receive(node, [](const Frame& f) { return f.function == kPing; });
        ASSERT_TRUE(ping.has_value());
        EXPECT_EQ(ping->guid, update);
    }
}

TEST_F(Handshake, AutomaticAttemptsKeepUpTheWantedNumberOfConnections) {
    RawListener other(0, "127.0.0.2");
    ASSERT_NE(other.port(), 0);
    const std::string target = "127.0.0.2:" + std::to_string(other.port());
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(ScriptedPeer::join(node));
        ASSERT_NE(peers.back(), nullptr);
    }
    HostCatcher& catcher = app().hostCatcher();
    catcher.clear();
    catcher.append("127.0.0.2:1");
    catcher.append(target);
    catcher.append("127.0.0.2:2");

    // keepUpCount 0: nothing is tried.
    for (int i = 0; i < 5; ++i) node.tick();
    EXPECT_TRUE(app().connections().attempts().empty());
    EXPECT_EQ(catcher.size(), 3u);

    // Three links and keepUpCount 4: one attempt, from the entry the pick names.
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 4);
    node.random.queuePick(4);  // 4 % 3 = entry 1
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 1u);
    EXPECT_EQ(catcher.size(), 2u);
    EXPECT_EQ(catcher.entry(0), "127.0.0.2:1");
    EXPECT_EQ(catcher.entry(1), "127.0.0.2:2");
    EXPECT_EQ(app().tables().connections().table().cellText(0, 0), target);
    EXPECT_EQ(app().tables().connections().table().cellText(0, 2), "Connecting");
    std::unique_ptr<RawSocket> attempt;
    ASSERT_TRUE(node.tickUntil([&] {
        if (!attempt) attempt = other.accept();
        if (attempt) attempt->pump();
        return attempt && attempt->received() == kRequest;
    }));
    // While it waits for its answer it counts: no second attempt.
    for (int i = 0; i < 10; ++i) node.tick();
    EXPECT_EQ(app().connections().attempts().size(), 1u);
    EXPECT_EQ(catcher.size(), 2u);
}

// A servent found on the local network is tried before any other entry, whatever the pick;
// one that stands in the connection list already leaves the pick to the others.
TEST_F(Handshake, LocalServentsAreTriedFirst) {
    RawListener local(0, "127.0.0.3");
    ASSERT_NE(local.port(), 0);
    const std::string target = "127.0.0.3:" + std::to_string(local.port());
    HostCatcher& catcher = app().hostCatcher();
    catcher.clear();
    catcher.append("127.0.0.2:1");
    catcher.append("127.0.0.2:2");
    catcher.offerLocal(target);
    catcher.append("127.0.0.2:3");
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 2);
    node.random.queuePick(3);  // would name entry 3
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 1u);
    EXPECT_EQ(app().tables().connections().table().cellText(0, 0), target);
    EXPECT_FALSE(catcher.containsIgnoringCase(target));
    // Offered again while its row stands: the pick decides.
    catcher.offerLocal(target);
    node.random.queuePick(3);  // 3 % 4: the last entry
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 2u);
    EXPECT_EQ(app().tables().connections().table().cellText(0, 0), "127.0.0.2:3");
    EXPECT_TRUE(catcher.containsIgnoringCase(target));
}

// Short of links with an empty host catcher, the servent sends the Update again through the
// links it has, once every 30 s, so that Pongs bring it new hosts; with enough links, or with
// entries still to try, it does not.
TEST_F(Handshake, ADryHostCatcherIsRefilledByAnotherUpdate) {
    auto peer = ScriptedPeer::join(node);  // incoming: no Update of its own
    ASSERT_NE(peer, nullptr);
    app().hostCatcher().clear();
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 3);
    node.clock.advanceMs(kRefillPingMs);
    node.tick();
    ASSERT_FALSE(app().pingSession().guid().isZero()) << "no Update through the one link";
    const Guid first = app().pingSession().guid();
    auto ping = peer->receive(node, [&](const Frame& f) { return f.guid == first; });
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->function, kPing);

    node.clock.advanceMs(kRefillPingMs - 1000);
    node.tick();
    EXPECT_EQ(app().pingSession().guid(), first) << "asked again too early";
    node.clock.advanceMs(1000);
    node.tick();
    ASSERT_NE(app().pingSession().guid(), first);
    const Guid second = app().pingSession().guid();
    ASSERT_TRUE(peer->receive(node, [&](const Frame& f) { return f.guid == second; }).has_value());

    // A Pong of another host fills the catcher: the next attempt takes it, no further Update.
    app().hostCatcher().append("127.0.0.2:1");
    node.clock.advanceMs(kRefillPingMs);
    node.tick();
    EXPECT_EQ(app().pingSession().guid(), second);
    // Enough links: nothing is asked for, however long the catcher stays empty.
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 1);
    app().hostCatcher().clear();
    node.tickUntil([&] { return app().connections().attempts().empty(); });
    node.clock.advanceMs(2 * kRefillPingMs);
    node.tick();
    EXPECT_EQ(app().pingSession().guid(), second);
}

// A servent alone with an empty catcher (its seed was not listening yet) offers the hosts it
// was started with again, after 30 s, then 60, 120 and 240 s; once the seed listens it links,
// and the next wait after losing that link is 30 s again.
TEST_F(Handshake, RememberedHostsAreOfferedAgainAfterAGrowingWait) {
    int port = 0;
    {
        RawListener probe(0, "127.0.0.2");
        port = probe.port();
    }
    ASSERT_NE(port, 0);
    const std::string seed = "127.0.0.2:" + std::to_string(port);
    HostCatcher& catcher = app().hostCatcher();
    catcher.clear();
    catcher.append(seed);
    catcher.remember(seed);
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 1);
    auto triedAndDropped = [&] {
        return node.tickUntil(
            [&] { return app().connections().attempts().empty() && catcher.size() == 0; });
    };
    node.tick();
    ASSERT_TRUE(triedAndDropped());
    node.tick();  // found empty: the first wait starts
    for (uint32_t wait : {30000u, 60000u, 120000u, 240000u, 240000u}) {
        node.clock.advanceMs(wait - 1000);
        node.tick();
        EXPECT_EQ(catcher.size(), 0u) << "offered before " << wait << " ms";
        node.clock.advanceMs(1000);
        node.tick();
        ASSERT_EQ(catcher.size(), 1u) << "not offered after " << wait << " ms";
        EXPECT_EQ(catcher.entry(0), seed);
        ASSERT_TRUE(triedAndDropped()) << wait;
    }

    RawListener listening(port, "127.0.0.2");
    ASSERT_EQ(listening.port(), port);
    auto linkOnce = [&](std::unique_ptr<RawSocket>& remote) {
        return node.tickUntil([&] {
            if (!remote) remote = listening.accept();
            if (remote) remote->pump();
            return remote && remote->received() == kRequest;
        });
    };
    node.clock.advanceMs(240000);
    std::unique_ptr<RawSocket> remote;
    ASSERT_TRUE(linkOnce(remote));
    remote->send("TESSORIN OK\n\n");
    ASSERT_TRUE(node.tickUntil([&] { return app().peerNetwork()->linkCount() == 1; }));
    remote.reset();
    ASSERT_TRUE(node.tickUntil([&] { return app().peerNetwork()->linkCount() == 0; }));
    node.tick();
    node.clock.advanceMs(29000);
    node.tick();
    EXPECT_EQ(catcher.size(), 0u) << "the link did not reset the wait";
    node.clock.advanceMs(1000);
    ASSERT_TRUE(linkOnce(remote)) << "not tried again 30 s after the link was lost";
}

// Entries still in the catcher are picked as before, whatever is remembered and however long
// the servent waited; the default host-cache entry is never remembered.
TEST_F(Handshake, RememberedHostsWaitWhileTheCatcherHasEntries) {
    RawListener other(0, "127.0.0.3");
    ASSERT_NE(other.port(), 0);
    const std::string entry = "127.0.0.3:" + std::to_string(other.port());
    HostCatcher& catcher = app().hostCatcher();
    catcher.clear();
    catcher.remember(kDefaultHostCacheEntry);
    EXPECT_TRUE(catcher.remembered().empty());
    catcher.remember("127.0.0.2:1");
    catcher.append(entry);
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 2);
    node.clock.advanceMs(10 * HostCatcher::kMaxRetryWaitMs);
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 1u);
    EXPECT_EQ(app().tables().connections().table().cellText(0, 0), entry);
    EXPECT_EQ(catcher.size(), 0u);
    // The catcher has just run empty: the wait starts now, nothing is offered at once.
    node.tick();
    EXPECT_EQ(catcher.size(), 0u);
}

TEST_F(Handshake, EntriesStandingAsRowsStayInTheCatcher) {
    auto peer = ScriptedPeer::join(node);  // an incoming peer: its row is "127.0.0.1"
    ASSERT_NE(peer, nullptr);
    app().connections().list().insertTop(  // a refused attempt's row
        Peer{"LOCALHOST", 5, PeerDirection::Outgoing, PeerState::Refused});
    HostCatcher& catcher = app().hostCatcher();
    struct Case {
        const char* entry;
    };
    const Case cases[] = {{"127.0.0.1:6346"}, {"localhost:5"}};
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 4);
    for (const Case& c : cases) {
        catcher.clear();
        catcher.append(c.entry);
        for (int i = 0; i < 3; ++i) node.tick();
        EXPECT_TRUE(app().connections().attempts().empty()) << c.entry;
        ASSERT_EQ(catcher.size(), 1u) << c.entry;
        EXPECT_EQ(catcher.entry(0), c.entry);
    }
}

// A catcher left holding only hosts the servent is linked to already (an incoming peer's own
// Pong names it) has nothing to try: short of links, the servent asks for more through its
// link and offers its remembered hosts again after the wait, as with an empty catcher, and the
// linked host's entry stays for when that link ends.
TEST_F(Handshake, ACatcherOfLinkedHostsOnlyIsRefilledAsADryOne) {
    auto peer = ScriptedPeer::join(node);  // incoming, its row "127.0.0.1"
    ASSERT_NE(peer, nullptr);
    RawListener seedListener(0, "127.0.0.2");
    ASSERT_NE(seedListener.port(), 0);
    const std::string seed = "127.0.0.2:" + std::to_string(seedListener.port());
    HostCatcher& catcher = app().hostCatcher();
    catcher.clear();
    catcher.append("127.0.0.1:6346");
    catcher.remember(seed);
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 3);
    node.clock.advanceMs(kRefillPingMs);
    node.tick();
    ASSERT_FALSE(app().pingSession().guid().isZero()) << "no Update through the one link";
    const Guid update = app().pingSession().guid();
    EXPECT_TRUE(peer->receive(node, [&](const Frame& f) { return f.guid == update; }).has_value());
    EXPECT_TRUE(app().connections().attempts().empty());

    node.clock.advanceMs(HostCatcher::kFirstRetryWaitMs);
    std::unique_ptr<RawSocket> attempt;
    ASSERT_TRUE(node.tickUntil([&] {
        if (!attempt) attempt = seedListener.accept();
        if (attempt) attempt->pump();
        return attempt && attempt->received() == kRequest;
    })) << "the remembered seed was not tried";
    ASSERT_EQ(catcher.size(), 1u);
    EXPECT_EQ(catcher.entry(0), "127.0.0.1:6346");
}

TEST_F(Handshake, EntryWithoutPortIsTriedOn6346) {
    RawListener standard(kDefaultPort, "127.0.0.2");
    if (standard.port() == 0) GTEST_SKIP() << "127.0.0.2:6346 is in use";
    app().hostCatcher().clear();
    app().hostCatcher().append("127.0.0.2");
    app().settings().TEST_putInEffect(setting::KeepUpLinks, 1);
    node.tick();
    ASSERT_EQ(app().connections().attempts().size(), 1u);
    EXPECT_EQ(app().connections().attempts().at(0)->port(), kDefaultPort);
    EXPECT_EQ(app().tables().connections().table().cellText(0, 0), "127.0.0.2:6346");
    EXPECT_EQ(app().hostCatcher().size(), 0u);
    ASSERT_TRUE(node.tickUntil([&] {
        if (!remote) remote = standard.accept();
        if (remote) remote->pump();
        return remote && remote->received() == kRequest;
    }));
}

}  // namespace
}  // namespace tessorin
