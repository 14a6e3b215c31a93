#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Listener.h"
#include "peer/HostCatcher.h"
#include "peer/PeerNetwork.h"
#include "servent/NetFile.h"
#include "support/servent_fixture.h"

namespace tessorin {
namespace {

using test::servent::Node;
using test::servent::ScriptedPeer;

// inet_addr gives the address in network byte order, the form in which the tested functions take
// link addresses, the forced address and offered hosts.
uint32_t ip(const char* dotted) {
    return inet_addr(dotted);
}

TEST(HostCatcher, ReachabilityFollowsTheNetworkPrefixOfTheServentsOwnAddresses) {
    struct Case {
        const char* text;
        std::vector<uint32_t> links;  // local addresses of the peer links; empty: no links
        int32_t forced;               // -1: none
        int32_t expected;
    };
    // The setting holds the address as a signed number, hence the cast. The first value shares the
    // prefix "10.0.0." with the text it is tried on, the second only its first number.
    const int32_t forcedTen = static_cast<int32_t>(ip("10.0.0.1"));
    const int32_t forcedOther = static_cast<int32_t>(ip("10.9.0.1"));
    const Case cases[] = {
        {"10.0.0.7:6346", {ip("10.0.0.2")}, -1, 1},
        {"10.0.0.7:6346", {ip("203.0.113.5")}, -1, 0},
        {"10.0.0.7:6346", {}, -1, 1},
        {"10.0.0.7:6346", {ip("203.0.113.5"), ip("10.0.0.99")}, -1, 1},  // any link will do
        {"10.1.2.3:1", {ip("10.1.3.5")}, -1, 0},                         // prefix is "10.1.2."
        {"10.1.2.3:1", {ip("10.1.2.200")}, -1, 1},
        {"10.5", {ip("10.9.9.9")}, -1, 1},  // short text: prefix "10."
        {"10.5", {ip("11.0.0.1")}, -1, 0},
        {"192.168.2.9:6346", {ip("192.168.1.2")}, -1, 0},
        {"192.168.1.9:6346", {ip("192.168.1.2")}, -1, 1},
        {"192.168.7", {ip("192.168.200.1")}, -1, 1},  // no third dot: prefix "192.168."
        {"127.0.0.1:6346", {}, -1, 1},
        {"127.0.0.1:6346", {ip("10.0.0.2")}, -1, 0},
        {"127.0.0.1:6346", {ip("127.0.0.1")}, -1, 1},
        {"127.4.5.6:1", {ip("127.0.0.1")}, -1, 1},
        {"172.16.0.1:6346", {ip("10.0.0.2")}, -1, 1},  // other private ranges count as public
        {"203.0.113.9:6346", {ip("10.0.0.2")}, -1, 1},
        {"10.0.0.7:6346", {ip("203.0.113.5")}, forcedTen, 1},
        {"10.0.0.7:6346", {ip("203.0.113.5")}, forcedOther, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isReachableFrom(c.text, c.links, c.forced), c.expected)
            << c.text << " with " << c.links.size() << " links, forced " << c.forced;
    }
}

// Reachability as the servent sees it: the local addresses of its real loopback links.
TEST(HostCatcher, ReachabilityUsesTheLocalAddressesOfRealLinks) {
    Node node;
    Application& app = node.app();
    auto isReachableAddress = [&app](const std::string& text) {
        return tessorin::isReachableAddress(app.peerNetwork(), app.settings(), text);
    };
    EXPECT_EQ(isReachableAddress("10.0.0.7:6346"), 1);  // no links at all

    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(isReachableAddress("127.0.0.9:6346"), 1);
    EXPECT_EQ(isReachableAddress("10.0.0.7:6346"), 0);
    EXPECT_EQ(isReachableAddress("192.168.1.1:6346"), 0);

    app.settings().TEST_putInEffect(setting::ForceIp, true);
    app.settings().TEST_putInEffect(setting::ForcedIpAddress, static_cast<int32_t>(ip("10.0.0.1")));
    EXPECT_EQ(isReachableAddress("10.0.0.7:6346"), 1);
    app.settings().TEST_putInEffect(setting::ForceIp, false);
    EXPECT_EQ(isReachableAddress("10.0.0.7:6346"), 0);
}

TEST(HostCatcher, OfferHostAddsOnlyNewUsableAddresses) {
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t port;
        std::vector<std::string> entries;  // before the offer
        std::vector<std::string> rows;     // Host texts of the connection list
        bool added;
        const char* text;  // the entry appended
    };
    // An offer is refused for a zero port or address and for a text already held as an entry or
    // shown as a connection row. 65535 guards against a signed port, which would print as -1.
    const Case cases[] = {
        {"new public address", ip("203.0.113.7"), 6346, {}, {}, true, "203.0.113.7:6346"},
        {"port as unsigned 16 bits", ip("203.0.113.7"), 65535, {}, {}, true, "203.0.113.7:65535"},
        {"port 0", ip("203.0.113.7"), 0, {}, {}, false, ""},
        {"address 0", 0, 6346, {}, {}, false, ""},
        {"already an entry", ip("203.0.113.7"), 6346, {"203.0.113.7:6346"}, {}, false, ""},
        {"a connection row", ip("203.0.113.7"), 6346, {}, {"203.0.113.7:6346"}, false, ""},
        {"row without port is another text",
         ip("203.0.113.7"),
         6346,
         {},
         {"203.0.113.7"},
         true,
         "203.0.113.7:6346"},
        {"loopback without links", ip("127.0.0.1"), 7000, {"other:1"}, {}, true, "127.0.0.1:7000"},
    };
    for (const Case& c : cases) {
        // A new Node for each case keeps connection rows of one case from refusing the offer of
        // the next.
        Node node;
        Application& app = node.app();
        app.hostCatcher().clear();
        for (const std::string& e : c.entries) app.hostCatcher().append(e);
        // A row's Host column reads as given.
        for (const std::string& r : c.rows) app.connections().list().insertTop(Peer{r});
        offerHost(app, c.address, c.port);
        // Stops the test on a wrong size, because the entry read below is the last one and would
        // be out of range in an empty list.
        ASSERT_EQ(app.hostCatcher().size(), c.entries.size() + (c.added ? 1 : 0)) << c.name;
        if (c.added) {
            EXPECT_EQ(app.hostCatcher().entry(app.hostCatcher().size() - 1), c.text) << c.name;
        }
    }
}

TEST(HostCatcher, LearnedEntriesStopAt512AndTextsCompareIgnoringCase) {
    Node node;
    Application& app = node.app();
    app.hostCatcher().clear();
    // 511 entries leave exactly one place. The first offer fills it and the second, a new public
    // address that nothing else would refuse, finds the list full.
    for (int i = 0; i < 511; ++i) app.hostCatcher().append("host" + std::to_string(i) + ":1");
    offerHost(app, ip("203.0.113.1"), 1);
    ASSERT_EQ(app.hostCatcher().size(), 512u);
    offerHost(app, ip("203.0.113.2"), 1);
    EXPECT_EQ(app.hostCatcher().size(), 512u);

    EXPECT_TRUE(sameHostText("Host.Example:1", "host.EXAMPLE:1"));
    EXPECT_FALSE(sameHostText("host:1", "host:1 "));
    // The two bytes are the upper and lower case of one letter in Latin-1, so folding by locale
    // could make them equal.
    EXPECT_FALSE(sameHostText("\xC4:1", "\xE4:1"));  // only ASCII letters fold
    app.hostCatcher().clear();
    app.hostCatcher().append("Cache.Example:8015");
    EXPECT_TRUE(app.hostCatcher().containsIgnoringCase("cache.example:8015"));
}

TEST(HostCatcher, PongAddressesBehindTheServentsLinksAreFiltered) {
    Node node;
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    app.hostCatcher().clear();
    offerHost(app, ip("10.0.0.7"), 6346);   // private, the link is on loopback
    offerHost(app, ip("127.0.0.5"), 7000);  // loopback, as the link is
    // Same address as the link but with the listener's port, giving the second of the two entries.
    offerHost(app, ip("127.0.0.1"), app.listener()->port());
    // The link's own row shows its bare address, so a text with a port is still new.
    ASSERT_EQ(app.hostCatcher().size(), 2u);
    EXPECT_EQ(app.hostCatcher().entry(0), "127.0.0.5:7000");
}

TEST(HostCatcher, ItsEntriesReportEveryChange) {
    HostCatcher catcher;
    using K = TextListChange::Kind;
    // Declared before the subscription, so it is destroyed after it; the callback holds a
    // reference to it.
    std::vector<std::pair<K, size_t>> heard;
    Subscription subscription = catcher.entries().changed().subscribe(
        [&](const TextListChange& c) { heard.emplace_back(c.kind, c.index); });
    catcher.append("a:1");
    catcher.append("b:2");
    catcher.remove(0);
    // Only "b:2" is left at index 0 here, so 5 is out of range. Five calls therefore give four
    // events.
    catcher.remove(5);  // outside: nothing
    catcher.clear();
    const std::vector<std::pair<K, size_t>> expected = {
        {K::Inserted, 0}, {K::Inserted, 1}, {K::Removed, 0}, {K::Reset, 0}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(catcher.size(), 0u);
}

// A servent found on the local network goes first and stays marked; an entry learned before
// is marked where it stands; a clear forgets the marks.
TEST(HostCatcher, LocalServentsAreMarkedAndFoundFirst) {
    HostCatcher catcher;
    catcher.append("10.0.0.1:6346");
    catcher.append("10.0.0.2:6346");
    EXPECT_EQ(catcher.firstLocal(), catcher.size());
    catcher.offerLocal("192.168.1.20:6346");
    ASSERT_EQ(catcher.size(), 3u);
    EXPECT_EQ(catcher.entry(0), "192.168.1.20:6346");
    EXPECT_EQ(catcher.firstLocal(), 0u);
    catcher.offerLocal("10.0.0.2:6346");  // already there: marked, not added
    ASSERT_EQ(catcher.size(), 3u);
    catcher.remove(0);
    EXPECT_EQ(catcher.firstLocal(), 1u);
    EXPECT_EQ(catcher.entry(1), "10.0.0.2:6346");
    // The marks are bounded: the oldest go first.
    for (size_t i = 0; i < HostCatcher::kMaxLocalHosts; ++i)
        catcher.offerLocal("192.168.1." + std::to_string(100 + i) + ":6346");
    catcher.remove(0);  // the last one offered; the rest stay marked
    EXPECT_EQ(catcher.firstLocal(), 0u);
    catcher.clear();
    catcher.append("10.0.0.2:6346");
    EXPECT_EQ(catcher.firstLocal(), catcher.size());
}

}  // namespace
}  // namespace tessorin
