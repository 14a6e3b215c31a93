#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "peer/NetStats.h"
#include "peer/PeerLink.h"
#include "support/peer_fixture.h"

namespace tessorin {
namespace {

using test::ConnectionPair;
using test::FarPeer;
using test::headerBytes;
using test::testGuid;

// The length follows the payload, with 0 for a null one; a test that wants them to disagree
// overwrites payloadLength afterwards. The record holds a reference of its own, so a temporary
// passed to enqueue has given it back by the next statement.
MessageRecord recordWith(uint8_t seed, uint8_t function, PayloadRef payload) {
    MessageRecord r;
    r.guid = testGuid(seed);
    r.function = function;
    r.ttl = 5;
    r.hops = 1;
    r.payload = payload;
    r.payloadLength = payload ? payload->length : 0;
    return r;
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, the values repeat
// only after 256 bytes, which makes a lost or shifted chunk show up in a comparison.
std::string pattern(size_t n, uint8_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Counts bytes that reached the socket but were not yet read from it. A failed ioctl gives -1,
// which cannot pass for the 0 that a test waits for.
int kernelPending(const Connection& c) {
    int pending = 0;
    if (::ioctl(c.socket(), FIONREAD, &pending) != 0) return -1;
    return pending;
}

// A peer link over a real loopback connection, its far end played by the test.
class LinkOverLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        ConnectionPair pair;
        ASSERT_TRUE(test::makeConnectionPair(pair));
        // The raw pointer has to be taken before the connection moves into the link. From then on
        // the link owns it, so near must not be used, nor step() called, once a test has reset the
        // link.
        near = pair.near.get();
        far = std::make_unique<FarPeer>(std::move(pair.far));
        link = std::make_unique<PeerLink>(std::move(pair.near), PeerLink::kPeerQueueCapacity,
                                          PeerLink::kPeerRouteCapacity, &stats);
    }
    void step() {
        // Servicing before the poll puts queued messages into the send ring in time to be written;
        // servicing again afterwards takes up what the poll has just read.
        link->service();
        near->poll(-1);
        link->service();
        far->poll();
    }
    bool stepUntil(const std::function<bool()>& condition) {
        return test::pollUntil([this] { step(); }, condition);
    }
    // Takes the next complete message, stepping until one is ready; false at the deadline.
    bool takeNext(MessageRecord& out) {
        return stepUntil([&] { return link->takeMessage(out) == 0; });
    }

    // Declared before the link, and therefore destroyed after it, because the link is given a
    // pointer to these counters.
    NetStats stats;
    Connection* near = nullptr;
    std::unique_ptr<FarPeer> far;
    std::unique_ptr<PeerLink> link;
};

TEST_F(LinkOverLoopback, HeaderInTwoPiecesIsReadOnlyWhole) {
    const std::string header = headerBytes(testGuid(9), kPing, 3, 4, 0);
    far->send(header.substr(0, 10));
    // The ten bytes stay in the receive ring although every step services the link twice: a header
    // is taken out only once all 23 bytes are there.
    ASSERT_TRUE(stepUntil([&] { return near->receivedCount() == 10; }));
    MessageRecord m;
    EXPECT_EQ(link->takeMessage(m), 1);
    // A progress of -1 means that no header has been read; from 0 upwards it counts the payload
    // bytes received so far.
    EXPECT_EQ(link->receiveProgress(), -1);
    EXPECT_EQ(link->received, 0);

    far->send(header.substr(10));
    ASSERT_TRUE(takeNext(m));
    EXPECT_EQ(m.guid, testGuid(9));
    EXPECT_EQ(m.function, kPing);
    EXPECT_EQ(m.ttl, 3);
    EXPECT_EQ(m.hops, 4);
    EXPECT_EQ(m.payloadLength, 0);
    EXPECT_EQ(link->received, 1);
    EXPECT_EQ(stats.messagesReceived, 1);
    m.payload.reset();
}

TEST_F(LinkOverLoopback, DeclaredLengthsFrameTheStream) {
    // Each declared length is followed by a marker Ping; the marker must frame right after.
    struct Case {
        const char* name;
        int32_t declared;
        std::string body;   // bytes that follow the header
        int32_t delivered;  // payload length handed out
    };
    const Case cases[] = {
        {"empty payload", 0, "", 0},
        {"minus one is empty", -1, "", 0},
        {"most negative is empty", INT32_MIN, "", 0},
        {"small payload", 5, "hello", 5},
        {"larger than both rings", 20000, pattern(20000, 3), 20000},
        {"largest stored", kMaxPayloadStorage, pattern(kMaxPayloadStorage, 1), kMaxPayloadStorage},
    };
    uint8_t seed = 1;
    for (const Case& c : cases) {
        // The declared length goes out as given, negative values included, with no body behind
        // them. If the link waited for bytes in those cases, it would swallow the marker and the
        // second takeNext would fail.
        far->send(headerBytes(testGuid(seed), kQuery, 2, 0, c.declared) + c.body);
        far->sendMessage(testGuid(static_cast<uint8_t>(seed + 100)), kPing, 1, 0);
        MessageRecord m;
        ASSERT_TRUE(takeNext(m)) << c.name;
        EXPECT_EQ(m.guid, testGuid(seed)) << c.name;
        EXPECT_EQ(m.payloadLength, c.delivered) << c.name;
        // Even an empty message is handed out with a payload object, of length 0, so a receiver
        // need not test for null.
        ASSERT_NE(m.payload, nullptr) << c.name;
        EXPECT_EQ(m.payload->length, c.delivered) << c.name;
        // The caller is the sole holder: the link keeps no reference to a message it has handed
        // out.
        EXPECT_EQ(m.payload.use_count(), 1) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payload->data),
                              static_cast<size_t>(m.payload->length)),
                  c.body)
            << c.name;
        m.payload.reset();
        ASSERT_TRUE(takeNext(m)) << c.name;
        EXPECT_EQ(m.guid, testGuid(static_cast<uint8_t>(seed + 100))) << c.name;
        m.payload.reset();
        ++seed;
    }
    // Each case delivers its own message and its marker, so six cases make 12.
    EXPECT_EQ(link->received, 2 * static_cast<int32_t>(std::size(cases)));
    EXPECT_EQ(stats.messagesReceived, link->received);
}

TEST_F(LinkOverLoopback, OversizedPayloadBlocksEverythingAfterIt) {
    // One byte more than the largest stored payload, with the whole body really sent, so the link
    // has the bytes to drain and is not just waiting for them.
    far->send(headerBytes(testGuid(1), kQuery, 2, 0, kMaxPayloadStorage + 1) +
              pattern(kMaxPayloadStorage + 1, 5));
    far->sendMessage(testGuid(2), kPing, 1, 0);
    far->sendMessage(testGuid(3), kPing, 1, 0);
    MessageRecord m;
    // Everything the far end wrote is consumed by the link, yet nothing is delivered.
    ASSERT_TRUE(stepUntil([&] {
        // A delivered message ends the wait at once, so the checks below report it instead of a
        // timeout. Otherwise the three conditions cover the places where bytes could still be on
        // their way: the far end's outbox, the receive ring and the kernel buffer.
        return link->takeMessage(m) == 0 ||
               (far->outboxEmpty() && near->receivedCount() == 0 && kernelPending(*near) == 0);
    }));
    EXPECT_EQ(link->takeMessage(m), 1);
    EXPECT_EQ(link->received, 0);
    EXPECT_EQ(stats.messagesReceived, 0);
    // The header was read, so progress has left -1, but the drained body is not counted and
    // progress stays at 0.
    EXPECT_EQ(link->receiveProgress(), 0);
    // The link still sends.
    PayloadRef p = makePayload("abc");
    ASSERT_EQ(link->enqueue(recordWith(7, kPong, p)), 0);
    ASSERT_TRUE(stepUntil([&] { return far->messages.size() == 1; }));
    EXPECT_EQ(far->messages[0].payload, "abc");
    p.reset();
}

TEST_F(LinkOverLoopback, SendLoopWritesQueuedMessagesInOrder) {
    std::vector<std::string> bodies = {"", "x", pattern(9000, 2), pattern(20000, 9), "tail"};
    std::vector<PayloadRef> payloads;
    for (size_t i = 0; i < bodies.size(); ++i) {
        payloads.push_back(makePayload(bodies[i]));
        ASSERT_EQ(
            link->enqueue(recordWith(static_cast<uint8_t>(i + 1), kQueryHit, payloads.back())), 0);
        // The queue slot and the vector hold the payload; the temporary record is already gone.
        EXPECT_EQ(payloads.back().use_count(), 2);
    }
    // Messages count as sent when they are queued: no step has run yet, so nothing has been
    // written.
    EXPECT_EQ(link->sent, 5);
    ASSERT_TRUE(stepUntil([&] { return far->messages.size() == bodies.size(); }));
    for (size_t i = 0; i < bodies.size(); ++i) {
        const test::WireMessage& w = far->messages[i];
        EXPECT_EQ(w.guid, testGuid(static_cast<uint8_t>(i + 1)));
        EXPECT_EQ(w.function, kQueryHit);
        EXPECT_EQ(w.ttl, 5);
        EXPECT_EQ(w.hops, 1);
        EXPECT_EQ(w.payloadLength, static_cast<int32_t>(bodies[i].size()));
        EXPECT_EQ(w.payload, bodies[i]) << i;
        // A written message lets go of its payload.
        EXPECT_EQ(payloads[i].use_count(), 1) << i;
        payloads[i].reset();
    }
    EXPECT_EQ(link->queuedCount(), 0);
}

TEST_F(LinkOverLoopback, HeaderAnnouncesOnlyWhatThePayloadHolds) {
    struct Case {
        const char* name;
        int32_t declared;
        std::string body;
        int32_t onWire;
    };
    // The announced length is the declared one, limited to the range from 0 to what the payload
    // holds: -5 becomes 0, 100 over ten bytes becomes 10, and 4 over ten bytes stays 4 and cuts
    // the body. A wrong header would leave the far end misreading the messages that follow.
    const Case cases[] = {
        {"negative", -5, "abc", 0},
        {"more than the payload holds", 100, "0123456789", 10},
        {"less than the payload holds", 4, "0123456789", 4},
        {"no payload", 7, "", 0},
    };
    std::vector<PayloadRef> payloads;
    uint8_t seed = 1;
    for (const Case& c : cases) {
        // An empty body stands for no payload object at all here, unlike makePayload(""), which
        // gives an object of length 0.
        PayloadRef p = c.body.empty() ? nullptr : makePayload(c.body);
        payloads.push_back(p);
        MessageRecord r = recordWith(seed++, kPong, p);
        r.payloadLength = c.declared;
        ASSERT_EQ(link->enqueue(r), 0) << c.name;
    }
    ASSERT_TRUE(stepUntil([&] { return far->messages.size() == std::size(cases); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(far->messages[i].payloadLength, cases[i].onWire) << cases[i].name;
        EXPECT_EQ(far->messages[i].payload,
                  cases[i].body.substr(0, static_cast<size_t>(cases[i].onWire)))
            << cases[i].name;
        payloads[i].reset();
    }
}

// A header enters the send ring whole or not at all. With 22 bytes free nothing may be written;
// with 23 the header fits exactly and the payload has to wait for the next space.
TEST_F(LinkOverLoopback, HeaderWaitsForTwentyThreeFreeBytes) {
    for (int32_t space : {22, 23}) {
        SCOPED_TRACE(space);
        // Fill the send ring with one whole message so that the far end still frames cleanly.
        const int32_t filler = Connection::kBufferSize - space;
        const std::string fillerMessage =
            headerBytes(testGuid(50), kPong, 1, 0, filler - kHeaderSize) +
            pattern(static_cast<size_t>(filler - kHeaderSize), 1);
        // Queued on the connection directly, behind the link's back, so the link's progress
        // describes only the message enqueued below.
        ASSERT_EQ(near->queueBytes(fillerMessage.data(), filler), 0);
        ASSERT_EQ(near->sendSpace(), space);
        PayloadRef p = makePayload("payload!");
        ASSERT_EQ(link->enqueue(recordWith(51, kPong, p)), 0);
        // Service without a poll: the ring cannot drain, so the space seen below is exactly what
        // the link left.
        link->service();
        if (space == 22) {
            EXPECT_EQ(near->sendSpace(), 22);
            EXPECT_EQ(link->sendProgress(), -1);
        } else {
            EXPECT_EQ(near->sendSpace(), 0);
            EXPECT_EQ(link->sendProgress(), 0);
        }
        // Both rounds share one link and far end, so arrivals are counted from here: the filler
        // first, then the message.
        size_t before = far->messages.size();
        ASSERT_TRUE(stepUntil([&] { return far->messages.size() == before + 2; }));
        EXPECT_EQ(far->messages[before].payloadLength, filler - kHeaderSize);
        EXPECT_EQ(far->messages[before + 1].guid, testGuid(51));
        EXPECT_EQ(far->messages[before + 1].payload, "payload!");
        EXPECT_EQ(p.use_count(), 1);
        p.reset();
    }
}

TEST_F(LinkOverLoopback, FullQueueRefusesAndCountsInBothPlaces) {
    PayloadRef p = makePayload("shared");
    MessageRecord r = recordWith(1, kQuery, p);
    // No step runs in between, so nothing leaves the queue and the next enqueue meets all 256
    // slots taken.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(link->enqueue(r), 0) << i;
    EXPECT_EQ(link->enqueue(r), 1);
    EXPECT_EQ(link->sent, 256);
    EXPECT_EQ(link->dropped, 1);
    EXPECT_EQ(stats.messagesDropped, 1);
    EXPECT_EQ(p.use_count(), 258);  // one message, held by 256 slots, the record and the test
    EXPECT_EQ(link->queuedCount(), 256);
    // Destroying the link gives back the 256 references of its slots and leaves those of the
    // record and the test.
    link.reset();
    EXPECT_EQ(p.use_count(), 2);
    p.reset();
}

// A link holds at most its byte bound of queued messages (header and payload): forwarded
// requests only up to half of it, so that replies, which requests elsewhere wait for, still
// find room; beyond that messages are refused and counted as drops. A message is always
// taken into an empty queue, whatever its size.
TEST_F(LinkOverLoopback, QueuedBytesAreBoundedWithRoomKeptForReplies) {
    link->setQueueByteLimit(4096);
    PayloadRef small = makePayload(pattern(1000, 3));  // 1023 bytes queued with its header
    PayloadRef large = makePayload(pattern(8000, 4));
    struct Step {
        const char* what;
        uint8_t function;
        PayloadRef payload;
        int32_t result;
    };
    const std::vector<Step> steps = {
        {"a large reply into the empty queue", kQueryHit, large, 0},
        {"a request behind it", kQuery, small, 1},
        {"a reply behind it", kQueryHit, small, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The large reply takes 8000 + 23 = 8023 bytes, far over the limit of 4096, and is
        // accepted only because the queue is empty. Everything behind it is refused until it has
        // been written.
        EXPECT_EQ(link->enqueue(recordWith(1, s.function, s.payload)), s.result);
    }
    EXPECT_EQ(link->queuedBytes(), 8023);
    ASSERT_TRUE(stepUntil([&] { return link->queuedCount() == 0; }));
    EXPECT_EQ(link->queuedBytes(), 0);

    // Requests may fill 2048 bytes: two take 2046, and a third would make 3069. Replies may go on
    // to 4096: two more bring the total to 4092, and any further message would make 5115.
    const std::vector<Step> fill = {
        {"first request", kQuery, small, 0},
        {"second request", kQuery, small, 0},
        {"third request: half full", kQuery, small, 1},
        {"first reply", kQueryHit, small, 0},
        {"second reply", kQueryHit, small, 0},
        {"third reply: full", kQueryHit, small, 1},
        {"a Pong: full", kPong, small, 1},
    };
    for (const Step& s : fill) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(link->enqueue(recordWith(2, s.function, s.payload)), s.result);
    }
    EXPECT_EQ(link->queuedBytes(), 4 * 1023);
    // Two refusals behind the large reply and three in the second round.
    EXPECT_EQ(link->dropped, 5);
    EXPECT_EQ(stats.messagesDropped, 5);
    // Written out, the bytes are free again.
    ASSERT_TRUE(stepUntil([&] { return link->queuedCount() == 0; }));
    EXPECT_EQ(link->queuedBytes(), 0);
    EXPECT_EQ(link->enqueue(recordWith(3, kQuery, small)), 0);
    link.reset();
    // Only the test's own steps hold them now.
    auto heldByTheTest = [&](const PayloadRef& payload) {
        // Starts at one for the local variable itself; every step that carries the payload adds
        // one, which makes 10 for small and 2 for large.
        long n = 1;
        for (const Step& s : steps) n += s.payload == payload ? 1 : 0;
        for (const Step& s : fill) n += s.payload == payload ? 1 : 0;
        return n;
    };
    EXPECT_EQ(small.use_count(), heldByTheTest(small));
    EXPECT_EQ(large.use_count(), heldByTheTest(large));
    small.reset();
    large.reset();
}

TEST_F(LinkOverLoopback, DestroyReleasesEveryPayloadOnceWithTheQueueWrapped) {
    // Move the head near the last slot: 250 messages written out first.
    PayloadRef small = makePayload("s");
    for (int i = 0; i < 250; ++i) ASSERT_EQ(link->enqueue(recordWith(1, kPong, small)), 0);
    ASSERT_TRUE(stepUntil([&] { return link->queuedCount() == 0; }));
    // The head moves on one slot for each message written, so it now stands six slots before the
    // end.
    ASSERT_EQ(link->queueHead(), 250);
    EXPECT_EQ(small.use_count(), 1);
    small.reset();

    // A message half received, its payload owned by the link alone.
    far->send(headerBytes(testGuid(200), kQuery, 2, 0, 1000) + pattern(400, 1));
    ASSERT_TRUE(stepUntil([&] { return link->receiveProgress() == 400; }));

    // A full queue that wraps after slot 255, left unserved; each payload held by the test
    // too, so that a release too many would show in the count instead of freeing it.
    std::vector<PayloadRef> payloads;
    // The messages take slots 250 to 255 and then 0 to 249, so a release loop that did not wrap
    // would miss most of them.
    for (int i = 0; i < 256; ++i) {
        payloads.push_back(makePayload(pattern(40, static_cast<uint8_t>(i))));
        ASSERT_EQ(link->enqueue(recordWith(static_cast<uint8_t>(i), kPong, payloads.back())), 0);
    }
    ASSERT_EQ(link->queueHead(), 250);
    ASSERT_EQ(link->queuedCount(), 256);

    link.reset();
    for (const PayloadRef& p : payloads) EXPECT_EQ(p.use_count(), 1);
}

TEST(PeerLink, LocalLinkWithoutConnection) {
    NetStats stats;
    PeerLink local(nullptr, 1, 64, &stats);
    EXPECT_EQ(local.connection(), nullptr);
    EXPECT_EQ(local.routeTable().capacity(), 64);
    local.service();  // nothing to do, nothing to crash
    MessageRecord m;
    EXPECT_EQ(local.takeMessage(m), 1);
    PayloadRef p = makePayload("x");
    // With a capacity of one and no connection to drain it, the first message stays queued and the
    // second is refused without leaving a reference behind.
    EXPECT_EQ(local.enqueue(recordWith(1, kPing, p)), 0);
    EXPECT_EQ(local.enqueue(recordWith(2, kPing, p)), 1);
    EXPECT_EQ(stats.messagesDropped, 1);
    EXPECT_EQ(p.use_count(), 2);
    p.reset();  // the link still holds it until destroyed; ASan checks the rest
}

// What a peer's link holds: 256 messages waiting to be sent (the next is dropped), and the
// GUIDs of the last 2048 requests it brought, the oldest forgotten first. A new link already
// holds placeholders, so an all-zero GUID counts as seen.
TEST(PeerLink, APeerLinkQueues256MessagesAndRemembersTheLast2048Requests) {
    NetStats stats;
    PeerLink link(nullptr, PeerLink::kPeerQueueCapacity, PeerLink::kPeerRouteCapacity, &stats);
    PayloadRef p = makePayload("x");
    for (int i = 0; i < 256; ++i) ASSERT_EQ(link.enqueue(recordWith(1, kQuery, p)), 0) << i;
    EXPECT_EQ(link.enqueue(recordWith(1, kQuery, p)), 1);
    EXPECT_EQ(stats.messagesDropped, 1);

    EXPECT_TRUE(link.routeTable().contains(Guid{}));
    auto guidNumber = [](uint32_t n) {
        Guid g;
        g.bytes.fill(0xA5);
        std::memcpy(g.bytes.data(), &n, sizeof n);
        return g;
    };
    for (uint32_t n = 0; n <= 2048; ++n) link.routeTable().remember(guidNumber(n));
    EXPECT_FALSE(link.routeTable().contains(guidNumber(0)));
    for (uint32_t n = 1; n <= 2048; ++n) {
        if (!link.routeTable().contains(guidNumber(n))) {
            ADD_FAILURE() << "request " << n << " of the last 2048 is forgotten";
            break;
        }
    }
}

}  // namespace
}  // namespace tessorin
