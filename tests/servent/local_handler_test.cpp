// What the servent does with the messages that concern it, over real loopback links: a test
// peer joins the servent's listener and speaks the wire format byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "peer/Message.h"
#include "peer/PeerNetwork.h"
#include "platform/Units.h"
#include "servent/LocalHandler.h"
#include "share/SharedFileDatabase.h"
#include "support/TransferFixtures.h"
#include "support/servent_fixture.h"

namespace tessorin {
namespace {

using test::servent::Frame;
using test::servent::ipBytes;
using test::servent::le16;
using test::servent::le32;
using test::servent::makeGuid;
using test::servent::Node;
using test::servent::RawListener;
using test::servent::ScriptedPeer;

// Copies the sixteen bytes in stored order, so the result can be spliced into a payload or
// compared with a slice of one.
std::string guidBytes(const Guid& guid) {
    return std::string(reinterpret_cast<const char*>(guid.bytes.data()), 16);
}

// Adds the bytes up with the lowest first, so 00 08 00 00 gives 2048. The caller must have checked
// that four bytes exist from `at` on.
uint32_t readLe32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // The cast through unsigned char matters: where char is signed, a byte of 0x80 or more would
    // otherwise widen to a negative number and set all the higher bits.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}
// The shift binds tighter than the OR, so bytes CA 18 give 0xCA | 0x1800, which is 6346.
uint16_t readLe16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The layout is port at offset 0, address at 2, file count at 6 and kilobytes at 10, 14 bytes in
// all. Tests that check only the address rely on offset 2.
std::string pongPayload(const std::string& ip, uint16_t port, uint32_t files, uint32_t kbytes) {
    return le16(port) + ipBytes(ip) + le32(files) + le32(kbytes);
}
// Here the port follows the address, the reverse of a Pong or a QueryHit. An index of -1 travels
// as FF FF FF FF, which lets a test send a negative index.
std::string pushPayload(const Guid& servent, int32_t index, const std::string& ip, uint16_t port) {
    return guidBytes(servent) + le32(static_cast<uint32_t>(index)) + ipBytes(ip) + le16(port);
}
// The NUL is appended as a character and so is part of the payload. An empty text still gives
// three bytes: the speed and the NUL.
std::string queryPayload(uint16_t minSpeed, const std::string& text) {
    return le16(minSpeed) + text + '\0';
}

struct HitResult {
    uint32_t index;
    uint32_t size;
    std::string name;
};
// Builds an 11-byte head (count, port, address, speed), then for each result 8 bytes of numbers,
// the name and two NULs, and the 16-byte GUID last. The count is a single byte, so no more than
// 255 results can be announced.
std::string hitPayload(const std::vector<HitResult>& results, const std::string& ip, uint16_t port,
                       uint32_t speed, const Guid& servent) {
    std::string out(1, static_cast<char>(results.size()));
    out += le16(port) + ipBytes(ip) + le32(speed);
    // The two NULs are added as separate characters because a literal "\0\0" would be taken as an
    // empty C string and add nothing.
    for (const HitResult& r : results) out += le32(r.index) + le32(r.size) + r.name + '\0' + '\0';
    return out + guidBytes(servent);
}

// Each message a test peer sends gets its own GUID, so that the servent never drops one as
// seen before.
Guid nextGuid() {
    // The counter is shared by all tests in the process and wraps as a byte, so values repeat
    // after 256 calls. A single node must not be sent more messages than that with these GUIDs.
    static uint8_t counter = 1;
    return makeGuid(counter++, 0xA7);
}

// Sends one message and ticks until the servent has taken it off the link.
void deliver(Node& node, ScriptedPeer& peer, const Frame& frame) {
    // The wait is for any rise in the count, not for this frame in particular, so no other message
    // may be under way to the node. Callers check the effects straight afterwards and so depend on
    // the message being handled in the tick that counts it.
    const int32_t before = node.app().stats().messagesReceived;
    peer.send(frame);
    // A failed ASSERT leaves only this helper; the calling test goes on and its own checks then
    // run against unchanged state.
    ASSERT_TRUE(node.tickUntil([&] { return node.app().stats().messagesReceived > before; }));
}

TEST(LocalHandlerText, LooksLikeWords) {
    struct Case {
        const char* text;
        bool expected;
    };
    // The cases agree with two conditions: at least three different letters, and no more other
    // characters than half the letters plus two. For "abc" that is 3 / 2 + 2 = 3 in whole numbers,
    // so "!abc!!" passes with three and "!!abc!!" fails with four. "aAb" passes only because a and
    // A count as different letters.
    const Case cases[] = {
        {"abc", true},
        {"mp3 mix", true},
        {"aaa", false},
        {"xx", false},
        {"a b", false},
        {"!!!abc!!!", false},
        {"!!abc!!", false},  // four others are more than 3 / 2 + 2
        {"!abc!!", true},
        {"aAb", true},
        {"\xE9\xE9\xE9"
         "abc",
         true},  // bytes of 128 and above are other characters: three are allowed
        {"\xE9\xE9\xE9\xE9"
         "abc",
         false},
        {"ab\xE9", false},  // two different letters only
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeWords(c.text), c.expected) << c.text;
}

TEST(LocalHandlerText, SimilarSearch) {
    struct Case {
        const char* entry;
        const char* text;
        bool expected;
    };
    // Thirty equal characters fill the whole compared range, so whatever is added after them must
    // not affect the result.
    const std::string thirty(30, 'a');
    // Two texts of the same length are similar when fewer than six positions differ, letter case
    // aside. "abcxyz" and "abcdef" differ in the last three places and are alike, while "uvwxyz"
    // differs in all six and is not.
    const Case cases[] = {
        {"MP4", "mp3", true},         // one difference, letter case ignored
        {"abcxyz", "abcdef", true},   // three differences
        {"uvwxyz", "abcdef", false},  // six differences
        {"abcdeX", "abcdef", true},   // five differences... fewer than six
        {"abc", "abcd", false},       // different lengths are never similar
        {"abcd", "abc", false},      {"abc", "abc", true}, {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(similarSearch(c.entry, c.text), c.expected) << c.entry << " / " << c.text;
    // Only the first 30 characters are compared.
    EXPECT_TRUE(similarSearch(thirty + "qrstuvwxyz", thirty + "abcdefghij"));
    // These are 33 and 36 characters long and still similar, so the lengths must be compared after
    // the cut to 30, not before it.
    EXPECT_TRUE(similarSearch(thirty + "abc", thirty + "abcdef"));
}

TEST(LocalHandler, PingIsAnsweredWithAPongOneTtlAboveWhatTheHandlerSaw) {
    Node::Options options;
    options.sharedFiles = {{"one.mp3", std::string(3000, 'x')}};
    Node node(options);
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    struct Case {
        uint8_t ttl;
        uint8_t expectedPongTtl;
    };
    // maxttl2 is 7: a TTL of 50 is forwarded as 6; TTLs 1 and 0 are not forwarded at all.
    const Case cases[] = {{7, 7}, {6, 6}, {1, 2}, {0, 1}, {50, 7}};
    // The cases share one link, so each reply is matched by the GUID of its Ping; a Pong left over
    // from another case cannot satisfy the wait.
    for (const Case& c : cases) {
        Frame ping{nextGuid(), kPing, c.ttl, 0, {}};
        peer->send(ping);
        auto pong = peer->receive(
            node, [&](const Frame& f) { return f.function == kPong && f.guid == ping.guid; });
        ASSERT_TRUE(pong.has_value()) << int(c.ttl);
        // A Ping sent with 7 reaches the handler as 6 and is answered with 7. One sent with 1 is
        // not forwarded, stays at 1 and is answered with 2.
        EXPECT_EQ(pong->ttl, c.expectedPongTtl) << int(c.ttl);
        EXPECT_EQ(pong->hops, 0);
        // The one shared file has 3000 bytes, and 3000 / 1024 is 2.9, so the 2 shows that
        // kilobytes are rounded down.
        EXPECT_EQ(pong->payload,
                  pongPayload("127.0.0.1", static_cast<uint16_t>(node.port()), 1, 2));
    }
}

TEST(LocalHandler, PongCarriesPortZeroWithoutListenerAndTheForcedAddress) {
    Node::Options options;
    options.listen = false;
    Node node(options);
    // With no listener the node cannot be joined, so the link is made the other way round: the
    // test listens and the servent dials out to it.
    RawListener listener;
    auto peer = ScriptedPeer::dialledBy(node, listener);
    ASSERT_NE(peer, nullptr);
    Application& app = node.app();
    ASSERT_EQ(app.listener(), nullptr);

    Frame ping{nextGuid(), kPing, 3, 0, {}};
    peer->send(ping);
    auto pong = peer->receive(
        node, [&](const Frame& f) { return f.function == kPong && f.guid == ping.guid; });
    ASSERT_TRUE(pong.has_value());
    // The address is still the local end of the link, although nothing listens there. The last two
    // zeros are the totals of a node that shares no files.
    EXPECT_EQ(pong->payload, pongPayload("127.0.0.1", 0, 0, 0));

    app.settings().TEST_putInEffect(setting::ForceIp, true);
    // inet_addr returns the address in network byte order, and the cast keeps those bits unchanged
    // in a signed setting. The address above 127 in its last byte would merely look negative as a
    // number.
    app.settings().TEST_putInEffect(setting::ForcedIpAddress,
                                    static_cast<int32_t>(inet_addr("10.20.30.40")));
    // A new GUID is needed twice over: the servent drops a message it has seen before, and the
    // wait below must not accept the first Pong.
    ping.guid = nextGuid();
    peer->send(ping);
    pong = peer->receive(
        node, [&](const Frame& f) { return f.function == kPong && f.guid == ping.guid; });
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->payload.substr(2, 4), ipBytes("10.20.30.40"));
}

// The address announced: the forced one when in force, else the external address the gateway
// gave, else the local end of the link the request came on.
TEST(LocalHandler, PongsAndHitsCarryTheExternalAddressUnlessTheForcedOneIsInForce) {
    Node::Options options;
    options.sharedFiles = {{"tune.mp3", std::string(2048, 't')}};
    Node node(options);
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    struct Case {
        const char* name;
        uint32_t external;
        bool forced;
        const char* announced;
    };
    // The cases run in order on one node. The last returns to no mapping after a mapping was used,
    // which shows that the announced address is worked out for each reply and not remembered.
    const Case cases[] = {
        {"no mapping", 0, false, "127.0.0.1"},
        {"mapped", inet_addr("198.51.100.23"), false, "198.51.100.23"},
        {"mapped, the forced address wins", inet_addr("198.51.100.23"), true, "10.20.30.40"},
        {"the mapping lost again", 0, false, "127.0.0.1"},
    };
    // The forced address is stored before the first case while ForceIp is still set case by case,
    // so the first two cases also prove that a stored address alone has no effect.
    app.settings().TEST_putInEffect(setting::ForcedIpAddress,
                                    static_cast<int32_t>(inet_addr("10.20.30.40")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.portMapping().TEST_setExternal(c.external);
        app.settings().TEST_putInEffect(setting::ForceIp, c.forced);
        Frame ping{nextGuid(), kPing, 3, 0, {}};
        peer->send(ping);
        auto pong = peer->receive(
            node, [&](const Frame& f) { return f.function == kPong && f.guid == ping.guid; });
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->payload.substr(2, 4), ipBytes(c.announced));
        // The text matches the only shared file and the minimum speed is 0, so a hit is certain
        // and its address can be checked on the same settings as the Pong's.
        Frame query{nextGuid(), kQuery, 3, 0, queryPayload(0, "tune")};
        peer->send(query);
        auto hit = peer->receive(
            node, [&](const Frame& f) { return f.function == kQueryHit && f.guid == query.guid; });
        ASSERT_TRUE(hit.has_value());
        // The address sits at offset 3 here, not 2 as in a Pong, because the result count takes
        // the first byte.
        EXPECT_EQ(hit->payload.substr(3, 4), ipBytes(c.announced));
    }
}

TEST(LocalHandler, UpdateWithoutLinksCountsOnlyThisServent) {
    Node::Options options;
    options.sharedFiles = {{"a.mp3", std::string(1024 * 1024, 'a')},
                           {"b.mp3", std::string(1536 * 1024, 'b')}};
    Node node(options);
    Application& app = node.app();
    // Stale values are planted so that the test can tell a reset from an addition: adding to them
    // would give 10 hosts and 101 files.
    app.stats().pingHosts = 9;
    app.stats().pingFiles = 99;
    updateNetworkTotals(app);
    EXPECT_EQ(app.stats().pingHosts, 1);
    EXPECT_EQ(app.stats().pingFiles, 2);
    // 1024 KB and 1536 KB make 2560 KB.
    EXPECT_EQ(app.stats().pingKilobytes, 2560);
    EXPECT_EQ(app.pingSession().startedAt(), node.clock.tickCount());
    // The text counts megabytes in millions of bytes: 2560 KB is 2,621,440 bytes, shown as 2.6.
    // Dividing by 1024 would have given 2.5.
    EXPECT_EQ(app.fields().pingTotals.text(), "1 hosts\r\n2 files\r\n2.6 MB\r\n");
    EXPECT_FALSE(app.pingSession().guid().isZero());
    EXPECT_EQ(app.peerNetwork()->findRoute(app.pingSession().guid()), -1);
    const Guid first = app.pingSession().guid();
    updateNetworkTotals(app);
    // Each Update must draw a fresh GUID, since that is what later tells its Pongs from those of
    // the Update before.
    EXPECT_NE(app.pingSession().guid(), first);
}

TEST(LocalHandler, PongsOfTheLastUpdateFeedTheTotalsAndTheHostCatcher) {
    Node node;
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    // The entry counts in the table below start from an empty catcher.
    app.hostCatcher().clear();

    updateNetworkTotals(app);
    // Two Updates are made so that `earlier` is a GUID the servent really sent and has a route
    // for, yet is no longer the one being counted.
    const Guid earlier = app.pingSession().guid();
    updateNetworkTotals(app);
    const Guid current = app.pingSession().guid();
    // The first Update's Ping went out on the same link, so the wait has to ask for the current
    // GUID.
    auto ping = peer->receive(
        node, [&](const Frame& f) { return f.function == kPing && f.guid == current; });
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->ttl, 7);
    EXPECT_EQ(ping->hops, 0);
    EXPECT_TRUE(ping->payload.empty());

    struct Case {
        const char* name;
        Guid guid;
        std::string ip;
        uint16_t port;
        uint32_t files;
        uint32_t kbytes;
        int32_t hosts, fileTotal;  // totals after this Pong
        int64_t kilobytes;
        size_t entries;  // host catcher entries after this Pong
    };
    // The expected values are running totals, so the order of the rows matters. They start at 1
    // host, the servent itself, with 0 files and 0 KB. The first Pong makes that 2, 3 and 1024;
    // the second adds 1023 KB for 2047. A host heard twice is counted again but gets no second
    // entry, and the last row changes nothing in spite of its 50000 KB.
    const Case cases[] = {
        {"1024 KB", current, "127.0.0.5", 7001, 3, 1024, 2, 3, 1024, 1},
        {"1023 KB count too, below a megabyte", current, "127.0.0.6", 7002, 0, 1023, 3, 3, 2047, 2},
        {"port 0 counts but offers nothing", current, "127.0.0.7", 0, 2, 0, 4, 5, 2047, 2},
        {"address 0 counts but offers nothing", current, "0.0.0.0", 7003, 1, 2048, 5, 6, 4095, 2},
        {"a private address behind a loopback link", current, "10.0.0.7", 7004, 0, 0, 6, 6, 4095,
         2},
        {"the same host again", current, "127.0.0.5", 7001, 0, 0, 7, 6, 4095, 2},
        {"an earlier Update's Pong", earlier, "127.0.0.8", 7005, 50, 50000, 7, 6, 4095, 2},
    };
    for (const Case& c : cases) {
        deliver(node, *peer,
                Frame{c.guid, kPong, 5, 1, pongPayload(c.ip, c.port, c.files, c.kbytes)});
        EXPECT_EQ(app.stats().pingHosts, c.hosts) << c.name;
        EXPECT_EQ(app.stats().pingFiles, c.fileTotal) << c.name;
        EXPECT_EQ(app.stats().pingKilobytes, c.kilobytes) << c.name;
        EXPECT_EQ(app.hostCatcher().size(), c.entries) << c.name;
    }
    // Only the two Pongs with a usable address and port left entries, kept in order of arrival.
    EXPECT_EQ(app.hostCatcher().entry(0), "127.0.0.5:7001");
    EXPECT_EQ(app.hostCatcher().entry(1), "127.0.0.6:7002");
    // 4095 KB is 4,193,280 bytes, which rounds to 4.2 million.
    EXPECT_EQ(app.fields().pingTotals.text(), "7 hosts\r\n6 files\r\n4.2 MB\r\n");
}

TEST(LocalHandler, PongBeforeAnyUpdateIsIgnored) {
    Node node;
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    app.hostCatcher().clear();
    // The all-zero GUID is among the placeholders every route table starts with, so such a
    // Pong reaches the handler; with no Update made it must not count.
    deliver(node, *peer, Frame{Guid{}, kPong, 5, 1, pongPayload("127.0.0.5", 7001, 10, 10240)});
    // Zero and not one: the servent counts itself only once an Update is made.
    EXPECT_EQ(app.stats().pingHosts, 0);
    EXPECT_EQ(app.hostCatcher().size(), 0u);
}

// The index of the shared file with this name.
int32_t indexOf(const Application& app, const std::string& name) {
    // Matches on the end of the path, since the shared root's location varies. Callers put a slash
    // before the name so that "/a.mp3" cannot match a longer name that merely ends in a.mp3.
    for (int32_t i = 0; i < app.database()->fileCount(); ++i) {
        std::string path;
        app.database()->fileAt(i, path);
        // The length test must come first: both sizes are unsigned, and a path shorter than the
        // name would make the subtraction wrap to a huge offset.
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0)
            return i;
    }
    // Callers must check for -1 before they use the result as an index.
    return -1;
}

TEST(LocalHandler, PushForThisServentOpensAGivConnection) {
    Node::Options options;
    // The three files of the shared root come first (0 to 2), then the subdirectory's a.mp3.
    options.sharedFiles = {
        {"x.mp3", "xxxx"}, {"odd\\b.mp3", "bbbb"}, {"c.mp3", "cccc"}, {"music/a.mp3", "aaaa"}};
    Node node(options);
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    RawListener target;
    const uint16_t port = static_cast<uint16_t>(target.port());
    const int32_t a = indexOf(app, "/music/a.mp3");
    const int32_t b = indexOf(app, "/odd\\b.mp3");
    ASSERT_EQ(app.database()->fileCount(), 4);
    // The expected line below has "GIV 3:" written out, so the position is checked here, where a
    // change in the scan order is easy to recognise.
    ASSERT_EQ(a, 3);
    ASSERT_GE(b, 0);
    // The name the servent's QueryHits announce for the file: the backslash is part of it.
    QueryHitInfo announced;
    app.database()->search("\"odd\\b\"", announced, -1);
    ASSERT_EQ(announced.results.size(), 1u);
    ASSERT_EQ(announced.results[0].name, "odd\\b.mp3");
    const std::string id = guidToHex(app.clientId());
    Guid other = app.clientId();
    // Flipping one bit of the last byte gives a GUID that differs as little as possible, so a
    // comparison that stops short of all sixteen bytes would be caught.
    other.bytes[15] ^= 1;

    struct Case {
        const char* name;
        Guid servent;
        int32_t index;
        std::string ip;
        uint16_t port;
        std::string line;  // the GIV line expected, or empty for no connection
    };
    // With four files the valid indexes are 0 to 3, and -1 and 4 lie just outside. The refused
    // cases come first, while nothing is pending. The GIV line carries only the last part of the
    // path, so music/a.mp3 becomes a.mp3, but a backslash does not divide the path.
    const Case cases[] = {
        {"another servent's push", other, a, "127.0.0.1", port, ""},
        {"port 0", app.clientId(), a, "127.0.0.1", 0, ""},
        {"address 0", app.clientId(), a, "0.0.0.0", port, ""},
        {"negative index", app.clientId(), -1, "127.0.0.1", port, ""},
        {"index equal to the file count", app.clientId(), 4, "127.0.0.1", port, ""},
        {"index 3, a file in a subdirectory", app.clientId(), a, "127.0.0.1", port,
         "GIV 3:" + id + "/a.mp3\n\n"},
        {"a backslash is part of the announced name", app.clientId(), b, "127.0.0.1", port,
         "GIV " + std::to_string(b) + ":" + id + "/odd\\b.mp3\n\n"},
    };
    for (const Case& c : cases) {
        deliver(node, *peer,
                Frame{nextGuid(), kPush, 1, 0, pushPayload(c.servent, c.index, c.ip, c.port)});
        if (c.line.empty()) {
            EXPECT_EQ(app.connections().pending().size(), 0u) << c.name;
            continue;
        }
        // The dial is listed as pending as soon as the Push is handled, before the target has
        // accepted it.
        ASSERT_EQ(app.connections().pending().size(), 1u) << c.name;
        std::unique_ptr<test::servent::RawSocket> giv;
        // Both ends run on this one thread, so the target has to be accepted and read between
        // ticks. Waiting for the full length allows the line to arrive in pieces.
        ASSERT_TRUE(node.tickUntil([&] {
            if (!giv) giv = target.accept();
            if (giv) giv->pump();
            return giv && giv->received().size() >= c.line.size();
        })) << c.name;
        EXPECT_EQ(giv->received(), c.line) << c.name;
        // It waits in the pending list for the other servent's request, as any connection.
        EXPECT_EQ(app.connections().pending().size(), 1u) << c.name;
        // The other servent answers (a dial nobody answers would hold off the next one).
        ASSERT_TRUE(giv->send("HEAD / HTTP/1.0\r\n\r\n"));
        giv->close();
        // The list must be empty again before the next case, which expects exactly one pending
        // connection or none.
        ASSERT_TRUE(node.tickUntil([&] { return app.connections().pending().size() == 0; }))
            << c.name;
    }
}

TEST(LocalHandler, PassingSearchesFeedTheMonitor) {
    Node node;
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    using List = std::deque<std::string>;
    // Both texts start with "abc" and so have the different letters that words need; only their
    // lengths, 32 and 31, decide the outcome.
    const std::string long32 = "abc" + std::string(29, 'z');
    const std::string long31 = "abc" + std::string(28, 'z');
    struct Case {
        const char* name;
        bool enabled;
        int32_t limit;
        List before;
        std::string text;
        List after;
    };
    // New texts go in at the front and the list is cut from the back, so with a limit of 2
    // "abcdefgh" pushes out "second" and "third". The cut does not depend on the text being
    // accepted: "xx" is refused as no words, yet eight entries still shrink to five. A text
    // similar to a listed one leaves the list as it is.
    const std::vector<Case> cases = {
        {"mp3 is like MP4", true, 32, {"MP4"}, "mp3", {"MP4"}},
        {"three differences are alike", true, 32, {"abcxyz"}, "abcdef", {"abcxyz"}},
        {"six differences are not", true, 32, {"uvwxyz"}, "abcdef", {"abcdef", "uvwxyz"}},
        {"32 characters stay out", true, 32, {}, long32, {}},
        {"31 characters go in", true, 32, {}, long31, {long31}},
        {"not words", true, 32, {"old"}, "aaa", {"old"}},
        {"limit lowered to 5 trims the oldest",
         true,
         5,
         {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"},
         "xx",
         {"e1", "e2", "e3", "e4", "e5"}},
        {"a new text with a lowered limit",
         true,
         2,
         {"first", "second", "third"},
         "abcdefgh",
         {"abcdefgh", "first"}},
        {"limit 0 empties the list", true, 0, {"a1", "a2"}, "newtext", {}},
        {"monitor off", false, 32, {"kept"}, "abcdef", {"kept"}},
        {"an empty text", true, 32, {"kept"}, "", {"kept"}},
    };
    for (const Case& c : cases) {
        app.settings().TEST_putInEffect(setting::MonitorSearches, c.enabled);
        app.settings().TEST_putInEffect(setting::MonitorLimit, c.limit);
        // Each case sets the list itself, so the cases do not depend on one another.
        app.monitorList().assign(c.before);
        deliver(node, *peer, Frame{nextGuid(), kQuery, 1, 0, queryPayload(0, c.text)});
        EXPECT_EQ(app.monitorList().texts(), c.after) << c.name;
    }
}

TEST(LocalHandler, QueriesAreSearchedWhenTheSpeedAllowsAndTheTextIsNotEmpty) {
    Node::Options options;
    options.sharedFiles = {{"song.mp3", std::string(2048, 's')}, {"other.mp3", "o"}};
    Node node(options);
    Application& app = node.app();
    auto peer = ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    app.settings().TEST_putInEffect(setting::MonitorSearches, true);
    const int32_t song = indexOf(app, "/song.mp3");

    struct Case {
        const char* name;
        uint16_t minSpeed;
        std::string text;
        bool searched;
        bool hit;
    };
    // At more than 31 characters this text is kept out of the monitor, which must not keep it from
    // being searched.
    const std::string longText = "song song song song song song song song";  // 39 characters
    // The servent's speed is 28, and a minimum equal to it is still met; 29 is the first one
    // refused.
    const Case cases[] = {
        {"minimum speed 29 against 28", 29, "song", false, false},
        {"minimum speed 28", 28, "song", true, true},
        {"an empty text", 0, "", false, false},
        {"no match: searched, no hit", 0, "nothing", true, false},
        {"a long text is still searched", 0, longText, true, true},
    };
    std::set<std::string> expectedHits, hits;
    Guid lastHitGuid;
    int32_t searches = 0;
    for (const Case& c : cases) {
        Frame query{nextGuid(), kQuery, 3, 0, queryPayload(c.minSpeed, c.text)};
        deliver(node, *peer, query);
        if (c.searched) ++searches;
        // The count is cumulative and checked after each query, so a search too many or too few is
        // reported under the case that caused it. It ends at 3.
        EXPECT_EQ(app.stats().localSearches, searches) << c.name;
        if (c.hit) {
            expectedHits.insert(guidBytes(query.guid));
            lastHitGuid = query.guid;
        }
    }
    EXPECT_EQ(app.fields().localSearches.text(), std::to_string(searches));
    EXPECT_TRUE(app.monitorList().empty() || app.monitorList().front() != longText);

    // Collect the hits up to the last one; every hit must belong to a searched query.
    std::optional<Frame> hit;
    // The loop ends at the hit for the last matching query, or when no further hit arrives. A hit
    // for a query that should have had none lands in the set before that and makes the final
    // comparison fail, as does a missing one.
    while ((hit = peer->receive(node, [](const Frame& f) { return f.function == kQueryHit; }))) {
        hits.insert(guidBytes(hit->guid));
        // Sent with TTL 3, forwarded (seen as 2), answered with 3.
        EXPECT_EQ(hit->ttl, 3);
        EXPECT_EQ(hit->hops, 0);
        const std::string& p = hit->payload;
        // The smallest valid hit here is 45 bytes: head 11, numbers 8, name with its two NULs 10,
        // GUID 16. The checks below read at fixed offsets and need this to hold.
        ASSERT_GE(p.size(), 11u + 8 + 10 + 16);
        EXPECT_EQ(static_cast<unsigned char>(p[0]), 1);
        EXPECT_EQ(readLe16(p, 1), node.port());
        EXPECT_EQ(p.substr(3, 4), ipBytes("127.0.0.1"));
        EXPECT_EQ(readLe32(p, 7), 28u);
        EXPECT_EQ(readLe32(p, 11), static_cast<uint32_t>(song));
        EXPECT_EQ(readLe32(p, 15), 2048u);
        // The length is given because the literal contains NULs; without it the string would end
        // after "song.mp3".
        EXPECT_EQ(p.substr(19, 10), std::string("song.mp3\0\0", 10));
        // The GUID is taken from the end of the payload, so the check holds whatever may stand
        // between the results and it.
        EXPECT_EQ(p.substr(p.size() - 16), guidBytes(app.clientId()));
        if (hit->guid == lastHitGuid) break;
    }
    EXPECT_EQ(hits, expectedHits);
}

// The search view's side: a Query with the current search GUID and the hits that answer it.
class SearchResults : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use `peer`
    // without checking it again.
    void SetUp() override {
        peer = ScriptedPeer::join(node);
        ASSERT_NE(peer, nullptr);
    }
    // Sends a Query as the search view does and returns its GUID, as the peer received it.
    Guid search(const std::string& text) {
        Application& app = node.app();
        MessageRecord query;
        query.function = kQuery;
        query.payload = encodeQuery(QueryInfo{0, text});
        query.payloadLength = query.payload->length;
        // Sending fills in the record's GUID, so the search can be noted as the current one only
        // after this call.
        app.peerNetwork()->send(query, app.settings().inEffect(setting::MyTtl));
        static_cast<ReplyMediator&>(app).lastSearch().sent(query.guid);
        // Rows of the previous search are removed, so each search starts counting from zero.
        app.searchResults().clear();
        // Waiting for the Query ensures that the servent has sent it before the peer answers, as
        // with a real reply.
        auto seen = peer->receive(
            node, [&](const Frame& f) { return f.function == kQuery && f.guid == query.guid; });
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a Guid.
        EXPECT_TRUE(seen.has_value());
        return query.guid;
    }

    // Members are destroyed in reverse order, so the node declared here outlives the peer that is
    // linked to it.
    Node node;
    std::unique_ptr<ScriptedPeer> peer;
    const Guid remote = makeGuid(0x42, 0x17);
};

TEST_F(SearchResults, HitsOfTheCurrentSearchBecomeRowsWithRunningTags) {
    Application& app = node.app();
    const Guid guid = search("abc");
    // The names arrive out of order, so arrival order and row order differ. 3000000000 is above
    // the largest signed 32-bit number and would show as negative if the size were read as signed.
    const std::vector<HitResult> results = {
        {2, 300, "c.mp3"}, {0, 1000, "a.mp3"}, {1, 3000000000u, "B.mp3"}};
    deliver(node, *peer,
            Frame{guid, kQueryHit, 7, 0, hitPayload(results, "127.0.0.3", 6346, 56, remote)});

    ListViewTable& list = app.tables().results().viewTable();
    ASSERT_EQ(list.rowCount(), 3);
    const std::string id = guidToHex(remote);
    struct Row {
        const char* name;
        RowTag tag;
        const char* size;
        std::string location;
    };
    // Rows are sorted by name without regard to case, since in plain byte order "B.mp3" would come
    // before "a.mp3". The tags keep the order of arrival: c.mp3 came first and has tag 0. The
    // location joins address, port, file index and the sender's GUID.
    const Row expected[] = {{"a.mp3", 1, "1000", "127.0.0.3:6346:0:" + id},
                            {"B.mp3", 2, "3000000000", "127.0.0.3:6346:1:" + id},
                            {"c.mp3", 0, "300", "127.0.0.3:6346:2:" + id}};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list.cellText(row, 0), expected[row].name);
        EXPECT_EQ(list.rowTag(row), expected[row].tag);
        EXPECT_EQ(list.cellText(row, 1), shownSize(expected[row].size));
        EXPECT_EQ(list.cellText(row, 2), "56");
        EXPECT_EQ(list.cellText(row, 3), expected[row].location);
    }
    EXPECT_EQ(app.fields().searchStatus.text(), "3 item(s) found...");
}

TEST_F(SearchResults, SortKeyFollowsTheSortColumn) {
    Application& app = node.app();
    const std::vector<HitResult> results = {
        {2, 300, "c.mp3"}, {0, 1000, "a.mp3"}, {1, 20, "b.mp3"}};
    struct Case {
        int column;
        bool numeric;
        int direction;
        std::vector<std::string> order;
    };
    // As text the sizes would sort 1000, 20, 300; as numbers they sort 20, 300, 1000, which puts
    // b.mp3 first. In the location column only the file index differs.
    const Case cases[] = {
        {1, true, 1, {"b.mp3", "c.mp3", "a.mp3"}},   // size, as numbers
        {3, false, 1, {"a.mp3", "b.mp3", "c.mp3"}},  // location: ...:0:, ...:1:, ...:2:
        {0, false, -1, {"c.mp3", "b.mp3", "a.mp3"}},
    };
    for (const Case& c : cases) {
        // The sort settings are in place before the hit arrives, so the rows must be put in order
        // as they are added.
        app.tables().results().viewTable().sortColumn = c.column;
        app.tables().results().viewTable().numericSort = c.numeric;
        app.tables().results().viewTable().sortDirection = c.direction;
        const Guid guid = search("abc");
        deliver(node, *peer,
                Frame{guid, kQueryHit, 7, 0, hitPayload(results, "127.0.0.3", 6346, 56, remote)});
        std::vector<std::string> order;
        for (int row = 0; row < app.tables().results().table().rowCount(); ++row)
            order.push_back(app.tables().results().table().cellText(row, 0));
        EXPECT_EQ(order, c.order) << c.column;
    }
}

// A search takes 4,096 results and no more, counted as they arrive: grouped into few rows,
// they stop at the same count.
TEST_F(SearchResults, ListStopsAt4096Results) {
    Application& app = node.app();
    for (bool grouping : {false, true}) {
        SCOPED_TRACE(grouping);
        const Guid guid = search("abc");
        // Grouping is switched after search() has cleared the list, so it applies to all the
        // results that follow.
        app.searchResults().setGrouping(grouping);
        // 4090 results leave room for exactly six of the ten that follow, so the limit falls in
        // the middle of one hit.
        for (int i = 0; i < 4090; ++i) test::addSearchResult(app, "old");
        std::vector<HitResult> ten;
        for (uint32_t i = 0; i < 10; ++i)
            ten.push_back({i, 100 + i, "new" + std::to_string(i) + ".mp3"});
        deliver(node, *peer,
                Frame{guid, kQueryHit, 7, 0, hitPayload(ten, "127.0.0.3", 6346, 56, remote)});
        const int rows = grouping ? 7 : 4096;  // the old ones in one row, six new ones
        EXPECT_EQ(app.tables().results().table().rowCount(), rows);
        EXPECT_EQ(app.searchResults().arrivalCount(), 4096u);
        EXPECT_EQ(app.fields().searchStatus.text(), "4096 item(s) found...");
        // The six added carry the last tags.
        std::set<RowTag> tags;
        for (int row = 0; row < rows; ++row)
            tags.insert(app.tables().results().table().rowTag(row));
        // Tags run from 0 with one for each row, so the highest is 4095 ungrouped and 6 grouped.
        // The next number must not occur.
        EXPECT_EQ(tags.count(static_cast<RowTag>(rows - 1)), 1u);
        EXPECT_EQ(tags.count(static_cast<RowTag>(rows)), 0u);
        // The same ten are sent to a full list, which must not grow even when rows are few because
        // of grouping.
        deliver(node, *peer,
                Frame{guid, kQueryHit, 7, 0, hitPayload(ten, "127.0.0.3", 6346, 56, remote)});
        EXPECT_EQ(app.tables().results().table().rowCount(), rows);
    }
}

TEST_F(SearchResults, HitsThatDoNotBelongToTheCurrentSearchAddNothing) {
    Application& app = node.app();
    // Before any search, a hit with the all-zero GUID (a route table placeholder) is no answer.
    const std::vector<HitResult> one = {{0, 1, "x.mp3"}};
    deliver(node, *peer,
            Frame{Guid{}, kQueryHit, 7, 0, hitPayload(one, "127.0.0.3", 6346, 56, remote)});
    EXPECT_EQ(app.tables().results().table().rowCount(), 0);

    const Guid earlier = search("first");
    const Guid current = search("second");
    // The count byte still says two, but the payload ends after 26 bytes: 11 of head, 8 of numbers
    // and 7 for "x.mp3" with its two NULs. The second record and the closing GUID are gone, and
    // the complete first record must not become a row either.
    std::string cutShort =
        hitPayload({{0, 1, "x.mp3"}, {1, 2, "y.mp3"}}, "127.0.0.3", 6346, 56, remote);
    cutShort.resize(11 + 8 + 7);  // the first record's name loses its NULs
    struct Case {
        const char* name;
        Guid guid;
        std::string payload;
    };
    // Only the first case has the wrong GUID. The other two answer the current search, so it is
    // their contents that must keep them from adding rows.
    const Case cases[] = {
        {"an earlier search", earlier, hitPayload(one, "127.0.0.3", 6346, 56, remote)},
        {"records cut short", current, cutShort},
        {"no results", current, hitPayload({}, "127.0.0.3", 6346, 56, remote)},
    };
    for (const Case& c : cases) {
        deliver(node, *peer, Frame{c.guid, kQueryHit, 7, 0, c.payload});
        EXPECT_EQ(app.tables().results().table().rowCount(), 0) << c.name;
    }
}

}  // namespace
}  // namespace tessorin
