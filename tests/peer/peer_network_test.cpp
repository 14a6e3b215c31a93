#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "application/Application.h"
#include "model/RowTag.h"
#include "net/Connection.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/StatusPanels.h"
#include "support/peer_fixture.h"

namespace tessorin {
namespace {

using test::headerBytes;
using test::testGuid;
using test::WireMessage;

// Tests compare this with an expected byte count to know that data has arrived before they call
// pump. The -1 of a failed ioctl matches none of those counts.
int kernelPending(const Connection& c) {
    int pending = 0;
    if (::ioctl(c.socket(), FIONREAD, &pending) != 0) return -1;
    return pending;
}

// A poll with timeout 0 looks without waiting and consumes nothing, so the network still finds the
// end of the stream by itself. POLLHUP is reported without being asked for; POLLRDHUP has to be
// requested.
bool kernelSeesEnd(const Connection& c) {
    pollfd entry{};
    entry.fd = c.socket();
    entry.events = POLLIN | POLLRDHUP;
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

class PeerNetworkTest : public ::testing::Test {
  protected:
    // Derived fixtures choose another number of links; 0 leaves only the local side.
    explicit PeerNetworkTest(size_t links = 3) : net(links) {}

    PeerNetwork& network() { return net.network(); }

    // Sends a marker request after whatever `from` has sent and waits until the network has
    // handled it and flooded it to every other link. Links frame and queues write in order,
    // so by then everything sent earlier on `from` has been routed and has arrived.
    bool settle(size_t from) {
        if (!settleOnce(from)) return false;
        if (network().maxTtl >= 2) return true;
        // A limit below 2 forwards no marker either: once the first marker has been handled,
        // everything before it has been routed, so a second one under the usual limit shows
        // what was flooded.
        int32_t limit = network().maxTtl;
        // Raised only while the second marker travels, then put back even if that marker fails to
        // arrive, so the test goes on under its own limit.
        network().maxTtl = 7;
        bool ok = settleOnce(from);
        network().maxTtl = limit;
        return ok;
    }
    bool settleOnce(size_t from) {
        // Marker seeds count up from 0xC0, one for each call, so the seeds of a test have to stay
        // below that: a marker with a GUID already seen would be dropped as a duplicate and the
        // wait would time out.
        Guid marker = testGuid(static_cast<uint8_t>(0xC0 + markers_.size()));
        markers_.insert(marker);
        // TTL 2 is the least that is still forwarded; the marker leaves the other links with TTL
        // 1.
        net.far[from]->sendMessage(marker, kPing, 2, 0);
        const bool flooded = network().maxTtl >= 2;
        return net.pumpUntil([&] {
            bool handled = false;
            for (const auto& h : net.handled) handled = handled || h.message.guid == marker;
            // Under a limit below 2 the marker reaches only the local handler, so being handled is
            // all there is to wait for.
            if (!handled || !flooded) return handled;
            for (size_t i = 0; i < net.far.size(); ++i) {
                // A request never goes back to its source, so waiting for the marker there would
                // run to the deadline.
                if (i == from) continue;
                bool arrived = false;
                for (const auto& m : net.far[i]->messages) arrived = arrived || m.guid == marker;
                if (!arrived) return false;
            }
            return true;
        });
    }
    // What far end `i` received, markers left out.
    std::vector<WireMessage> arrivals(size_t i) const {
        std::vector<WireMessage> out;
        for (const auto& m : net.far[i]->messages) {
            if (!markers_.count(m.guid)) out.push_back(m);
        }
        return out;
    }
    // What the local handler was given, markers left out.
    std::vector<test::HandledMessage> handledNow() const {
        std::vector<test::HandledMessage> out;
        for (const auto& h : net.handled) {
            if (!markers_.count(h.message.guid)) out.push_back(h);
        }
        return out;
    }
    // Clears only what has been seen. markers_ stays, because it also supplies the next marker
    // seed, and the network still remembers the old GUIDs.
    void clearSeen() {
        net.handled.clear();
        for (auto& f : net.far) f->messages.clear();
    }

    test::PeerNetworkFixture net;

  private:
    // Orders GUIDs by their bytes, just so that they can be kept in a std::set.
    struct GuidLess {
        bool operator()(const Guid& a, const Guid& b) const { return a.bytes < b.bytes; }
    };
    std::set<Guid, GuidLess> markers_;
};

TEST_F(PeerNetworkTest, RequestTtlRules) {
    struct Case {
        const char* name;
        uint8_t function;
        int32_t maxTtl;
        uint8_t ttl, hops;
        bool forwarded;
        uint8_t seenTtl, seenHops;  // by the local handler, and on the wire when forwarded
    };
    // The TTL is first limited to the range from 0 to maxTtl. If it is then 2 or more, the request
    // goes out with TTL one lower and hops one higher: 50 becomes 7 and leaves as 6. At 1 or 0 it
    // stays here and both fields keep their values. The handler sees the same numbers as the wire,
    // so TTL 5 under limit -1 shows as 0, and hops 255 become 0.
    const Case cases[] = {
        {"ping ttl 1", kPing, 7, 1, 0, false, 1, 0},
        {"ping ttl 0", kPing, 7, 0, 3, false, 0, 3},
        {"query ttl 50 clamped", kQuery, 7, 50, 0, true, 6, 1},
        {"query ttl 7", kQuery, 7, 7, 2, true, 6, 3},
        {"query ttl 2", kQuery, 7, 2, 0, true, 1, 1},
        {"push flooded", kPush, 7, 5, 1, true, 4, 2},
        {"unknown request", 0x42, 7, 3, 0, true, 2, 1},
        {"limit 1 stops forwarding", kQuery, 1, 5, 0, false, 1, 0},
        {"negative limit forwards nothing", kQuery, -1, 5, 0, false, 0, 0},
        {"hops wrap at 8 bits", kQuery, 7, 3, 255, true, 2, 0},
    };
    uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSeen();
        network().maxTtl = c.maxTtl;
        // The explicit length keeps the zero bytes inside the literal, which would otherwise end
        // the string at once.
        const std::string body =
            c.function == kQuery ? std::string("\0\0abc\0", 6) : std::string(26, 'p');
        net.far[1]->sendMessage(testGuid(seed), c.function, c.ttl, c.hops,
                                c.function == kPing ? "" : body);
        ASSERT_TRUE(settle(1));
        auto handled = handledNow();
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].message.guid, testGuid(seed));
        EXPECT_EQ(handled[0].message.ttl, c.seenTtl);
        EXPECT_EQ(handled[0].message.hops, c.seenHops);
        EXPECT_EQ(handled[0].source, net.nearEnds[1]);
        for (size_t i : {size_t{0}, size_t{2}}) {
            auto got = arrivals(i);
            ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u) << "link " << i;
            if (c.forwarded) {
                EXPECT_EQ(got[0].guid, testGuid(seed));
                EXPECT_EQ(got[0].function, c.function);
                EXPECT_EQ(got[0].ttl, c.seenTtl);
                EXPECT_EQ(got[0].hops, c.seenHops);
                EXPECT_EQ(got[0].payload, c.function == kPing ? "" : body);
            }
        }
        EXPECT_TRUE(arrivals(1).empty());  // never back to its source
        network().maxTtl = 7;
        // Every case needs a fresh GUID, or its request would be dropped as a repeat of the one
        // before.
        seed = static_cast<uint8_t>(seed + 1);
    }
    EXPECT_EQ(network().routingErrors, 0);
}

// A repeated GUID is ignored whichever link brings it. It counts neither as a routing error nor as
// a drop, since repeats are normal where requests are flooded.
TEST_F(PeerNetworkTest, DuplicateRequestIsDroppedSilently) {
    const std::string query("\0\0abc\0", 6);
    net.far[0]->sendMessage(testGuid(1), kQuery, 5, 0, query);
    ASSERT_TRUE(settle(0));
    ASSERT_EQ(handledNow().size(), 1u);
    clearSeen();
    // The same GUID again, from another link and from the first.
    net.far[1]->sendMessage(testGuid(1), kQuery, 5, 0, query);
    ASSERT_TRUE(settle(1));
    net.far[0]->sendMessage(testGuid(1), kQuery, 5, 0, query);
    ASSERT_TRUE(settle(0));
    EXPECT_TRUE(handledNow().empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(arrivals(i).empty()) << i;
    EXPECT_EQ(network().routingErrors, 0);
    EXPECT_EQ(net.app->stats().messagesDropped, 0);
}

TEST_F(PeerNetworkTest, OwnRequestComingBackFromAPeerIsDropped) {
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = makePayload({});
    // send writes the new GUID into the caller's record, which is how the test can play the same
    // request back below.
    network().send(ping, 7);
    ASSERT_TRUE(net.pumpUntil(
        [&] { return net.arrived(0) == 1 && net.arrived(1) == 1 && net.arrived(2) == 1; }));
    clearSeen();

    // A loop in the network hands this servent its own Ping back.
    net.far[1]->sendMessage(ping.guid, kPing, 5, 2);
    ASSERT_TRUE(settle(1));
    EXPECT_TRUE(handledNow().empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(arrivals(i).empty()) << i;
    // Still this servent's own: a Pong for it is not routed back to link 1.
    EXPECT_EQ(network().findRoute(ping.guid), -1);
    // The repeat must not be remembered for link 1 either, or replies to this servent's request
    // could be sent there.
    EXPECT_FALSE(network().link(1)->routeTable().contains(ping.guid));
}

TEST_F(PeerNetworkTest, OversizedRequestIsNeitherForwardedNorHandled) {
    struct Case {
        size_t length;
        bool passes;
    };
    // The longest request that passes has 1024 bytes. The sizes stay well within what a link can
    // store, so it is the network that drops the longer ones, and the marker behind them still
    // gets through.
    const Case cases[] = {{1024, true}, {1025, false}, {5000, false}};
    uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        clearSeen();
        std::string body(c.length, 'q');
        // Zeros in the first two bytes and the last give the body the same shape as the short
        // queries elsewhere in these tests.
        body[0] = body[1] = 0;
        body.back() = 0;
        net.far[0]->sendMessage(testGuid(seed), kQuery, 4, 0, body);
        ASSERT_TRUE(settle(0));
        EXPECT_EQ(handledNow().size(), c.passes ? 1u : 0u);
        EXPECT_EQ(arrivals(1).size(), c.passes ? 1u : 0u);
        EXPECT_EQ(arrivals(2).size(), c.passes ? 1u : 0u);
        // A dropped request is not remembered either.
        EXPECT_EQ(network().findRoute(testGuid(seed)), c.passes ? 0 : -2);
        ++seed;
    }
}

TEST_F(PeerNetworkTest, RepliesFollowTheirRequestsPath) {
    // A Query from link 2 marks the way back.
    net.far[2]->sendMessage(testGuid(7), kQuery, 3, 0, std::string("\0\0abc\0", 6));
    ASSERT_TRUE(settle(2));
    ASSERT_EQ(network().findRoute(testGuid(7)), 2);
    clearSeen();

    struct Case {
        const char* name;
        size_t from;
        uint8_t ttl, hops;
        bool routed;
        uint8_t outTtl, outHops;
    };
    // A reply is passed on with TTL one lower and hops one higher in 8 bits, without the limit
    // that requests get: TTL 4 and hops 1 leave as 3 and 2, while TTL 0 and hops 255 wrap to 255
    // and 0.
    const Case cases[] = {
        {"routed to link 2", 0, 4, 1, true, 3, 2},
        {"ttl 0 leaves as 255", 1, 0, 255, true, 255, 0},
        {"arriving on link 2 itself", 2, 4, 1, false, 0, 0},
    };
    int32_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSeen();
        // All cases reuse one GUID: replies are not checked for repeats as requests are, and many
        // of them may answer a single request.
        net.far[c.from]->sendMessage(testGuid(7), kQueryHit, c.ttl, c.hops, "hit-bytes");
        ASSERT_TRUE(settle(c.from));
        auto toTwo = arrivals(2);
        if (c.routed) {
            ASSERT_EQ(toTwo.size(), 1u);
            EXPECT_EQ(toTwo[0].function, kQueryHit);
            EXPECT_EQ(toTwo[0].ttl, c.outTtl);
            EXPECT_EQ(toTwo[0].hops, c.outHops);
            EXPECT_EQ(toTwo[0].payload, "hit-bytes");
        } else {
            EXPECT_TRUE(toTwo.empty());
            // The way back would lead to the link the reply came from, so it is dropped and
            // counted. The network's counter runs on through all cases, hence the running total
            // here.
            ++errors;
        }
        for (size_t i : {size_t{0}, size_t{1}}) EXPECT_TRUE(arrivals(i).empty()) << i;
        // A reply on its way to another peer is not shown to the local handler.
        EXPECT_TRUE(handledNow().empty());
        EXPECT_EQ(network().routingErrors, errors);
    }

    // No route at all.
    net.far[0]->sendMessage(testGuid(99), kPong, 4, 0, std::string(14, 'x'));
    ASSERT_TRUE(settle(0));
    EXPECT_EQ(network().routingErrors, errors + 1);
}

TEST_F(PeerNetworkTest, ReplyToOwnRequestReachesOnlyTheLocalHandler) {
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = makePayload({});
    ASSERT_EQ(network().send(ping, 7), 0);
    EXPECT_EQ(network().findRoute(ping.guid), -1);
    ASSERT_TRUE(net.pumpUntil(
        [&] { return net.arrived(0) == 1 && net.arrived(1) == 1 && net.arrived(2) == 1; }));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(net.far[i]->messages[0].guid, ping.guid);
        // send puts the given TTL on the wire as it is; only requests passed on for others lose
        // one.
        EXPECT_EQ(net.far[i]->messages[0].ttl, 7);
        EXPECT_EQ(net.far[i]->messages[0].hops, 0);
    }
    clearSeen();

    // The GUID is known as this servent's own, so the Pong ends at the local handler with TTL and
    // hops untouched and goes out on no link.
    net.far[1]->sendMessage(ping.guid, kPong, 7, 1, std::string(14, 'o'));
    ASSERT_TRUE(settle(1));
    auto handled = handledNow();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].message.function, kPong);
    EXPECT_EQ(handled[0].message.ttl, 7);  // unchanged
    EXPECT_EQ(handled[0].message.hops, 1);
    EXPECT_EQ(handled[0].message.payload, std::string(14, 'o'));
    EXPECT_EQ(handled[0].source, net.nearEnds[1]);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(arrivals(i).empty()) << i;
    EXPECT_EQ(network().routingErrors, 0);
}

TEST_F(PeerNetworkTest, LocalHandlerAnswersThroughSend) {
    // The handler replies to a Query with a hit, as the local search does; it leaves on the
    // Query's link with hops 0.
    net.onLocal = [](const MessageRecord& m, PeerNetwork& network, Connection*) {
        // The markers of settle() are Pings and reach this handler too; this return leaves them
        // unanswered.
        if (m.function != kQuery) return;
        QueryHitInfo hit;
        hit.appendResult(3, "song.mp3", "", 1234);
        MessageRecord reply;
        // The Query's GUID is what leads the reply back. It works from inside the handler because
        // the route to link 2 is recorded before the handler is called.
        reply.guid = m.guid;
        reply.function = kQueryHit;
        reply.payload = encodeQueryHit(hit);
        reply.payloadLength = reply.payload->length;
        // The Query came with TTL 4 and the handler sees 3, so adding one gives the hit the TTL
        // the Query arrived with.
        network.send(reply, m.ttl + 1);
    };
    net.far[2]->sendMessage(testGuid(5), kQuery, 4, 0, std::string("\0\0song\0", 7));
    ASSERT_TRUE(settle(2));
    auto back = arrivals(2);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].function, kQueryHit);
    EXPECT_EQ(back[0].guid, testGuid(5));
    EXPECT_EQ(back[0].ttl, 4);  // the handler saw TTL 3 after forwarding
    EXPECT_EQ(back[0].hops, 0);
    PayloadRef p = makePayload(back[0].payload);
    QueryHitInfo decoded = decodeQueryHit(p);
    p.reset();
    ASSERT_EQ(decoded.results.size(), 1u);
    EXPECT_EQ(decoded.results[0].name, "song.mp3");
}

TEST_F(PeerNetworkTest, OwnRequestsShareOnePayload) {
    PayloadRef p = makePayload(std::string("\0\0abc\0", 6));
    MessageRecord query;
    query.function = kQuery;
    query.payload = p;
    query.payloadLength = p->length;
    Guid expected = testGuid(0x33);
    // These 16 bytes become the next random output, so the GUID that send draws is known
    // beforehand.
    net.random.queueBytes(expected.bytes.data(), 16);
    network().send(query, 5);
    EXPECT_EQ(query.guid, expected);
    EXPECT_EQ(query.ttl, 5);
    EXPECT_EQ(query.hops, 0);
    EXPECT_EQ(p.use_count(), 5);  // three queues, the record and the test: one message
    ASSERT_TRUE(net.pumpUntil(
        [&] { return net.arrived(0) == 1 && net.arrived(1) == 1 && net.arrived(2) == 1; }));
    // Once written, the three queue references are gone and only the record and the test hold the
    // payload.
    EXPECT_EQ(p.use_count(), 2);

    // A reply without a route goes nowhere and counts; its payload is back with the test.
    MessageRecord pong;
    pong.guid = testGuid(0x77);
    pong.function = kPong;
    pong.payload = p;
    pong.payloadLength = p->length;
    network().send(pong, 3);
    EXPECT_EQ(network().routingErrors, 1);
    EXPECT_EQ(p.use_count(), 3);  // the two records and the test
    // A reply to an own request goes nowhere, and is no error.
    pong.guid = expected;
    network().send(pong, 3);
    EXPECT_EQ(network().routingErrors, 1);
    EXPECT_EQ(p.use_count(), 3);
    p.reset();
}

// Flow control: what each pump hands the router, link by link, for one busy link (0) and a
// quiet one (1) whose messages all wait in the kernel before the first pump. A message is
// named by its link and a letter: requests are TTL-1 Pings ("a", "b", ...), "R" a Pong to
// this servent's own Ping; "full" counts link 0's requests dropped for want of room.
class FlowBed {
  public:
    PeerNetwork& network() { return net.network(); }

    // Sends `script` ("abR..." per link), waits until the kernel holds all of it, then pumps
    // `pumps` times and returns what each pump delivered, as "0a 1x 0b" texts.
    std::vector<std::string> run(const FlowControl& flow, const std::string& busy,
                                 const std::string& quiet, int pumps) {
        network().setFlowControl(flow);
        net.queueDistinctGuids(1);
        MessageRecord ping;
        ping.function = kPing;
        ping.payload = makePayload({});
        network().send(ping, 1);
        ownPing_ = ping.guid;
        std::vector<size_t> pending(2, 0);
        const std::string* scripts[] = {&busy, &quiet};
        for (size_t link = 0; link < 2; ++link) {
            for (char c : *scripts[link]) {
                if (c == 'R') {
                    net.far[link]->sendMessage(ownPing_, kPong, 1, 0, std::string(14, '\0'));
                    pending[link] += kHeaderSize + 14;
                } else {
                    net.far[link]->sendMessage(guidOf(link, c), kPing, 1, 0);
                    pending[link] += kHeaderSize;
                }
            }
        }
        EXPECT_TRUE(test::pollUntil(
            [&] {
                for (auto& f : net.far) f->poll();
            },
            [&] {
                return static_cast<size_t>(kernelPending(*net.nearEnds[0])) == pending[0] &&
                       static_cast<size_t>(kernelPending(*net.nearEnds[1])) == pending[1];
            }));
        std::vector<std::string> out;
        for (int i = 0; i < pumps; ++i) {
            net.handled.clear();
            network().pump();
            std::string delivered;
            for (const auto& h : net.handled) {
                if (!delivered.empty()) delivered += ' ';
                delivered += nameOf(h);
            }
            out.push_back(delivered);
        }
        return out;
    }

  private:
    static Guid guidOf(size_t link, char c) {
        return testGuid(static_cast<uint8_t>(link * 64 + static_cast<unsigned char>(c) - 'a' + 1));
    }
    std::string nameOf(const test::HandledMessage& h) const {
        const size_t link = h.source == net.nearEnds[0] ? 0 : 1;
        std::string name = std::to_string(link);
        if (h.message.guid == ownPing_) return name + "R";
        for (char c = 'a'; c <= 'z'; ++c) {
            if (guidOf(link, c) == h.message.guid) return name + c;
        }
        return name + "?";
    }
    Guid ownPing_;

  public:
    test::PeerNetworkFixture net{2};
};

TEST(FlowControl, BudgetsAndFairnessPerPump) {
    struct Case {
        const char* name;
        int32_t messages;
        int64_t bytes;
        int32_t queued;
        std::string busy, quiet;
        std::vector<std::string> perPump;
        int32_t full;
    };
    const std::vector<Case> cases = {
        // One message per tick: the link frames one at a time, replies wait their turn.
        {"one message, arrival order", 1, 65536, 1024, "abR", "x", {"0a 1x", "0b", "0R", ""}, 0},
        // Rounds of one message per link: the quiet link's one goes in the first round.
        {"two messages", 2, 65536, 1024, "abc", "x", {"0a 1x 0b", "0c", ""}, 0},
        {"whole backlog", 64, 65536, 1024, "abcde", "xy", {"0a 1x 0b 1y 0c 0d 0e", ""}, 0},
        // The byte budget ends a link's turn once reached; the first message always goes.
        {"byte budget", 64, 2 * kHeaderSize, 1024, "abcde", "x", {"0a 1x 0b", "0c 0d", "0e"}, 0},
        {"byte budget below one message", 64, 1, 1024, "abc", "x", {"0a 1x", "0b", "0c"}, 0},
        // Replies go ahead of requests that came before them.
        {"reply first", 64, 65536, 1024, "abR", "x", {"0R 1x 0a 0b", ""}, 0},
        // A full queue drops arriving requests; a reply takes the oldest request's place.
        {"full queue drops requests", 64, 65536, 2, "abc", "x", {"0a 1x 0b", ""}, 1},
        {"reply pushes out a request", 64, 65536, 2, "abcR", "x", {"0R 1x 0b", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowBed bed;
        FlowControl flow;
        flow.messagesPerTick = c.messages;
        flow.bytesPerTick = c.bytes;
        flow.queuedMessages = c.queued;
        EXPECT_EQ(bed.run(flow, c.busy, c.quiet, static_cast<int>(c.perPump.size())), c.perPump);
        EXPECT_EQ(bed.network().link(0)->droppedFull, c.full);
        EXPECT_EQ(bed.net.app->stats().requestsFull, c.full);
        EXPECT_EQ(bed.network().link(1)->droppedFull, 0);
    }
}

TEST(FlowControl, RequestsOlderThanTheAgeAreDroppedRepliesNever) {
    FlowBed bed;
    test::PeerNetworkFixture& net = bed.net;
    auto network = [&]() -> PeerNetwork& { return bed.network(); };
    FlowControl flow;
    flow.messagesPerTick = 2;
    flow.requestMaxAgeMs = 2000;
    // All five arrive in the first pump, stamped with its time.
    EXPECT_EQ(bed.run(flow, "abcde", "", 1), std::vector<std::string>{"0a 0b"});
    net.handled.clear();
    net.clock.advanceMs(2000);  // exactly the age: still delivered
    network().pump();
    ASSERT_EQ(net.handled.size(), 2u);
    EXPECT_EQ(net.handled[1].message.guid, testGuid('d' - 'a' + 1));
    net.handled.clear();
    net.clock.advanceMs(1);
    network().pump();
    EXPECT_TRUE(net.handled.empty());
    EXPECT_EQ(network().link(0)->droppedLate, 1);
    EXPECT_EQ(net.app->stats().requestsLate, 1);
    EXPECT_EQ(network().link(0)->receivedQueued(), 0);

    // A reply waits any time; the request beside it does not.
    net.far[0]->sendMessage(testGuid('f' - 'a' + 1), kPing, 1, 0);
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = makePayload({});
    net.queueDistinctGuids(1);
    network().send(ping, 1);
    net.far[0]->sendMessage(ping.guid, kPong, 1, 0, std::string(14, '\0'));
    network().setFlowControl([&] {
        FlowControl f = flow;
        f.messagesPerTick = 2;
        f.bytesPerTick = 1;  // one message per pump: the reply first
        return f;
    }());
    ASSERT_TRUE(test::pollUntil([&] { net.far[0]->poll(); },
                                [&] {
                                    network().serviceLink(0);
                                    return network().link(0)->receivedQueued() == 2;
                                }));
    net.clock.advanceMs(60000);
    network().pump();
    ASSERT_EQ(net.handled.size(), 1u);
    EXPECT_EQ(net.handled[0].message.guid, ping.guid);
    network().pump();
    EXPECT_EQ(net.handled.size(), 1u);
    EXPECT_EQ(network().link(0)->droppedLate, 2);
    EXPECT_EQ(net.app->stats().requestsLate, 2);

    // The connection list and the dropped counter say what went and why.
    net.clock.setSeconds(net.clock.calendarSeconds() + 6);
    network().pump();
    int row = net.app->connections().list().findByTag(reinterpret_cast<RowTag>(net.nearEnds[0]));
    EXPECT_EQ(net.app->tables().connections().table().cellText(row, 2), "OK: 2,7,0 late 2 full 0");
    EXPECT_EQ(droppedText(net.app->stats()), "0 +2L +0F");
}

// The tick's readiness test lets the pump pass over a link that has nothing to do; a link
// with something to send, or whose socket was found readable, is served as before.
TEST_F(PeerNetworkTest, AQuietLinkIsPassedOverOnlyWhileItHasNothingToDo) {
    auto quietTick = [&] {
        for (Connection* near : net.nearEnds) near->setReadiness(0);
    };
    // This servent's own request goes out on every link in that very pump.
    net.queueDistinctGuids(1);
    quietTick();
    MessageRecord ping;
    ping.function = kPing;
    network().send(ping, 1);
    network().pump();
    for (size_t i = 0; i < net.nearEnds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(network().link(i)->nothingToSend());
        EXPECT_EQ(net.nearEnds[i]->sendSpace(), Connection::kBufferSize);
    }
    ASSERT_TRUE(net.pumpUntil([&] { return net.arrived(0) == 1 && net.arrived(2) == 1; }));

    // Bytes that came after the test found the socket quiet wait for the next test; a
    // readable result has them read and routed in its pump.
    net.far[1]->sendMessage(testGuid(40), kPing, 1, 0);
    net.far[1]->poll();
    pollfd arrived{net.nearEnds[1]->socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 3000), 1);
    quietTick();
    network().pump();
    EXPECT_TRUE(handledNow().empty());
    quietTick();
    net.nearEnds[1]->setReadiness(POLLIN);
    network().pump();
    ASSERT_EQ(handledNow().size(), 1u);
    EXPECT_EQ(handledNow()[0].message.guid, testGuid(40));
}

TEST_F(PeerNetworkTest, RemovedLinksSuccessorIsServedInTheSamePump) {
    EXPECT_EQ(net.app->connections().list().size(), 3);
    net.far[1]->close();
    net.far[2]->sendMessage(testGuid(4), kPing, 1, 0);
    // Both events have to be in the kernel before the single pump below, or it could pass simply
    // by finding nothing on link 2 yet. The Ping has no payload, so it is complete at kHeaderSize
    // bytes.
    ASSERT_TRUE(test::pollUntil([&] { net.far[2]->poll(); },
                                [&] {
                                    return kernelSeesEnd(*net.nearEnds[1]) &&
                                           kernelPending(*net.nearEnds[2]) == kHeaderSize;
                                }));
    network().pump();
    // Removing link 1 moves link 2 into its place during the pass. The pump has to serve that
    // index again before moving on, or the Ping would wait for the next pump.
    ASSERT_EQ(network().linkCount(), 2u);
    EXPECT_EQ(network().link(0)->connection(), net.nearEnds[0]);
    EXPECT_EQ(network().link(1)->connection(), net.nearEnds[2]);
    ASSERT_EQ(net.handled.size(), 1u);
    EXPECT_EQ(net.handled[0].source, net.nearEnds[2]);
    EXPECT_EQ(net.app->connections().list().size(), 2);
    // The old pointer serves only as the number that tagged the row; the connection behind it went
    // with its link.
    EXPECT_EQ(net.app->connections().list().findByTag(reinterpret_cast<RowTag>(net.nearEnds[1])),
              -1);
    EXPECT_EQ(net.app->fields().connectionCounts.text(),
              "2 tessorinNet\r\n0 uploads\r\n0 downloads\r\n");

    // The others keep working under their new indices.
    net.far[0]->sendMessage(testGuid(8), kQuery, 3, 0, std::string("\0\0xy\0", 5));
    // net.far keeps its original numbering, so far end 2 now belongs to link 1.
    ASSERT_TRUE(net.pumpUntil([&] { return net.arrived(2) == 1; }));
    EXPECT_EQ(network().findRoute(testGuid(8)), 0);
}

TEST_F(PeerNetworkTest, InfoColumnRefreshesAtMostEveryFiveSeconds) {
    const int64_t start = net.clock.calendarSeconds();
    net.far[0]->sendMessage(testGuid(1), kQuery, 3, 0, std::string("\0\0ab\0", 5));
    ASSERT_TRUE(net.pumpUntil([&] { return net.arrived(1) == 1 && net.arrived(2) == 1; }));
    // Finds the row by the connection's tag, because rows are not ordered by link index, and reads
    // the text in column 2.
    auto info = [&](size_t link) {
        int row =
            net.app->connections().list().findByTag(reinterpret_cast<RowTag>(net.nearEnds[link]));
        return net.app->tables().connections().table().cellText(row, 2);
    };
    EXPECT_EQ(info(0), "OK: 0,0,0");
    // The refresh needs more than five seconds since the last one: at start + 5 the old text
    // stays, at start + 6 it changes. The next one follows the same rule, staying at start + 11
    // and changing at start + 12.
    net.clock.setSeconds(start + 5);
    network().pump();
    EXPECT_EQ(info(0), "OK: 0,0,0");
    net.clock.setSeconds(start + 6);
    network().pump();
    // The first number counts messages sent on the link and the second those received: link 0
    // brought in the Query, and links 1 and 2 each had it sent on to them.
    EXPECT_EQ(info(0), "OK: 0,1,0");
    EXPECT_EQ(info(1), "OK: 1,0,0");
    EXPECT_EQ(info(2), "OK: 1,0,0");
    EXPECT_EQ(network().lastInfoRefresh, start + 6);

    net.far[1]->sendMessage(testGuid(2), kQuery, 3, 0, std::string("\0\0ab\0", 5));
    ASSERT_TRUE(net.pumpUntil([&] { return net.arrived(0) == 1 && net.arrived(2) == 2; }));
    net.clock.setSeconds(start + 11);
    network().pump();
    EXPECT_EQ(info(1), "OK: 1,0,0");
    net.clock.setSeconds(start + 12);
    network().pump();
    // Link 0 has now received the first Query and been sent the second one, which came in on link
    // 1.
    EXPECT_EQ(info(0), "OK: 1,1,0");
    EXPECT_EQ(info(1), "OK: 1,1,0");
    EXPECT_EQ(info(2), "OK: 2,0,0");
}

TEST_F(PeerNetworkTest, FullQueueDropsForThatLinkOnly) {
    // Link 0's far end stops reading; its queue fills while the others keep flowing. Small
    // kernel buffers on that connection keep the number of messages it takes bounded.
    int small = 2048;
    ASSERT_EQ(::setsockopt(net.nearEnds[0]->socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
              0);
    ASSERT_EQ(::setsockopt(net.far[0]->connection().socket(), SOL_SOCKET, SO_RCVBUF, &small,
                           sizeof small),
              0);
    net.queueDistinctGuids(2000);
    MessageRecord ping;
    ping.function = kPing;
    // The queue is looked at the moment the first message finds it full: once the far end's
    // kernel takes more bytes (a window that opens late, a retransmission), servicing the link
    // moves queued messages on, however little it reads.
    int sends = 0;
    int queuedAtDrop = -1;
    while (sends < 2000) {
        ping.payload = makePayload({});
        network().send(ping, 3);
        ++sends;
        if (network().link(0)->dropped > 0) {
            queuedAtDrop = network().link(0)->queuedCount();
            break;
        }
        net.far[1]->poll();
        net.far[2]->poll();
        for (size_t i = 0; i < network().linkCount(); ++i) network().serviceLink(i);
    }
    ASSERT_GE(network().link(0)->dropped, 1) << "far end kept up with " << sends;
    EXPECT_EQ(network().link(0)->dropped, 1);
    EXPECT_EQ(queuedAtDrop, PeerLink::kPeerQueueCapacity) << "after " << sends << " sends";
    EXPECT_EQ(network().link(1)->dropped, 0);
    EXPECT_EQ(network().link(2)->dropped, 0);
    EXPECT_EQ(net.app->stats().messagesDropped, network().link(0)->dropped);
}

// Starts with no links, so that send and the route tables can be tested without any traffic.
class PeerNetworkWithoutLinks : public PeerNetworkTest {
  protected:
    PeerNetworkWithoutLinks() : PeerNetworkTest(0) {}
};

TEST_F(PeerNetworkWithoutLinks, SendRemembersTheGuidAndFreesThePayload) {
    // Held by the test and the record: after send the count is back, so no queue kept one.
    PayloadRef held = makePayload("");
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = held;
    network().send(ping, 7);
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_EQ(network().findRoute(ping.guid), -1);
    EXPECT_FALSE(ping.guid.isZero());
    held.reset();

    // Held by the record alone: freed with it (the leak checker of the sanitizer build sees it).
    MessageRecord second;
    second.function = kPing;
    second.payload = makePayload({});
    network().send(second, 7);
    EXPECT_EQ(network().findRoute(second.guid), -1);
    EXPECT_NE(second.guid, ping.guid);
    // With no links to walk, a pump has to return without touching anything.
    network().pump();  // nothing to serve
    EXPECT_EQ(network().linkCount(), 0u);
}

TEST_F(PeerNetworkWithoutLinks, OwnRequestsAreForgottenAfter64) {
    net.queueDistinctGuids(65);
    MessageRecord first;
    first.function = kPing;
    // The record has no payload at all; send accepts that and still remembers the GUID.
    network().send(first, 7);
    // These 63 requests and the first make 64, the most that are remembered, so the first is still
    // known after the loop. The 65th pushes it out, and findRoute turns from -1 to -2.
    for (int i = 0; i < 63; ++i) {
        MessageRecord r;
        r.function = kQuery;
        network().send(r, 7);
    }
    EXPECT_EQ(network().findRoute(first.guid), -1);
    MessageRecord last;
    last.function = kPing;
    network().send(last, 7);
    EXPECT_EQ(network().findRoute(first.guid), -2);
    EXPECT_EQ(network().findRoute(last.guid), -1);
}

// findRoute against the walk it replaces (every table asked in turn) while links come and
// go and tables remember real GUIDs, placeholder-shaped ones and the same GUID twice.
TEST_F(PeerNetworkWithoutLinks, FindRouteAgreesWithAskingEveryTable) {
    // A fixed seed makes every run take the same steps, so the step number in a failure message is
    // enough to find it again.
    std::mt19937 random(5);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<Guid> pool;
    // The pool is small on purpose: the same GUID often lands in several tables, which is where
    // the order of asking matters.
    for (uint32_t i = 0; i < 40; ++i) pool.push_back(testGuid(static_cast<uint8_t>(i + 1)));
    // The arguments are each capacity used below less one, and also 1, 64 and 2048.
    for (uint32_t i : {0u, 1u, 3u, 15u, 63u, 64u, 2047u, 2048u}) {
        pool.push_back(RouteTable::placeholder(static_cast<int32_t>(i)));
    }
    // Sets the rule for a GUID held in several tables: the local table wins, then the link with
    // the lowest index. findRoute has to give the same answer however it finds it.
    auto reference = [&](const Guid& g) -> int32_t {
        if (network().localLink->routeTable().contains(g)) return -1;
        for (size_t i = 0; i < network().linkCount(); ++i) {
            if (network().link(i)->routeTable().contains(g)) return static_cast<int32_t>(i);
        }
        return -2;
    };
    // The small tables forget old GUIDs within a few steps, so findRoute is also tested on entries
    // that have been pushed out.
    const int32_t capacities[] = {1, 4, 16, 64, 2048};
    int outcomes[3] = {};  // local, some link, none
    for (int step = 0; step < 4000; ++step) {
        const uint32_t links = static_cast<uint32_t>(network().linkCount());
        // Out of ten draws, one adds a link, one removes one, one fills the local table and seven
        // fill a link's table. A draw that cannot be carried out changes nothing, but the check
        // below still runs.
        switch (below(10)) {
            case 0:
                if (links < 8) {
                    auto link = std::make_unique<PeerLink>(nullptr, 4, capacities[below(5)]);
                    // A table may hold GUIDs before its link joins the network.
                    if (below(2)) link->routeTable().remember(pool[below(pool.size())]);
                    network().addLink(std::move(link));
                }
                break;
            case 1:
                // Links behind the erased one move down by one, so a GUID remembered by link 5
                // must be answered with 4 once link 2 is gone.
                if (links > 0) network().links.erase(below(links));
                break;
            case 2:
                network().localLink->routeTable().remember(pool[below(pool.size())]);
                break;
            default:
                if (links > 0) {
                    network().link(below(links))->routeTable().remember(pool[below(pool.size())]);
                }
                break;
        }
        // The whole pool is asked after every step, since adding or removing a link can change the
        // answer for GUIDs that the step did not name.
        for (const Guid& g : pool) {
            int32_t expected = reference(g);
            ASSERT_EQ(network().findRoute(g), expected)
                << "step " << step << " guid " << guidToHex(g);
            ++outcomes[expected == -1 ? 0 : expected >= 0 ? 1 : 2];
        }
    }
    // Makes sure the run was not one-sided: each of the three answers has to have been compared
    // more than a thousand times.
    for (int count : outcomes) EXPECT_GT(count, 1000);
}

}  // namespace
}  // namespace tessorin
