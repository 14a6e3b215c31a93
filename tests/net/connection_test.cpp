/*
 * Runs Connection against real loopback sockets and checks it by what poll() returns, what state()
 * says and what the other end receives. Outgoing tests go through openOutgoing(), then poll()
 * until the connect settles, while accepted sockets enter by adoptAccepted(). Most tests start
 * from link(), which leaves a connected pair, and put received bytes in place with deliver(),
 * since bytes reach the receive ring only through poll(). The results met here are 0 failed or no
 * socket, 1 resolving, 2 connecting, 3 busy, 4 idle, 5 draining and 6 closed. Names are resolved
 * through a scripted lookup that also records what was asked, except in one case that uses the
 * system's lookup.
 */
#include "net/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedLookup.h"
#include "net/HostResolver.h"
#include "platform/Clock.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"

namespace tessorin {
namespace {

using namespace test;
using namespace test::net;

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// In network byte order, as sin_addr.s_addr holds it, so it compares with remoteAddress() and
// localAddress() without conversion.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// An outgoing connection to a loopback listener and the socket the listener accepted for it.
struct LinkedPair {
    // Declared first and therefore destroyed last, after the connection that was made to it.
    LoopbackListener listener;
    std::unique_ptr<Connection> connection = std::make_unique<Connection>();
    // Owned by the pair, and -1 until link() has accepted. A test that ends it through
    // resetAndClose() sets it back to -1, so that the destructor does not close a number which may
    // by then belong to another file.
    int peer = -1;

    ~LinkedPair() {
        // Dereferences the connection without a check, so a test that destroys the connection
        // early must put another one in its place before the pair goes.
        connection->closeSocket();
        closeFd(peer);
    }
};

::testing::AssertionResult link(LinkedPair& pair) {
    // A dotted address needs no lookup, so a null resolver is enough here.
    pair.connection->openOutgoing("127.0.0.1", pair.listener.port(), nullptr);
    // Waits while the result is 1 (resolving) or 2 (connecting). Anything else ends the wait, a
    // failure included, so a refused connect is reported at once with its result.
    int32_t result = pollUntil(*pair.connection, [](int32_t r) { return r != 1 && r != 2; });
    if (!isConnectedResult(result)) {
        return ::testing::AssertionFailure() << "connecting ended with " << result;
    }
    // The kernel finishes the handshake from the listener's backlog, so the connecting side can be
    // established before anyone accepts. Accepting afterwards is enough.
    pair.peer = pair.listener.acceptOne();
    if (pair.peer < 0) return ::testing::AssertionFailure() << "nothing was accepted";
    return ::testing::AssertionSuccess();
}

// Sends `bytes` from the peer and polls until they all wait in the receive ring.
::testing::AssertionResult deliver(LinkedPair& pair, const std::string& bytes) {
    // Counts from what already waits in the ring: with 10 bytes unread and 5 delivered the target
    // is 15. The total must fit in the 8192 byte ring, or the target can never be reached.
    int32_t target = pair.connection->receivedCount() + static_cast<int32_t>(bytes.size());
    if (!sendAll(pair.peer, bytes)) return ::testing::AssertionFailure() << "peer send failed";
    // A failed or closed connection will receive no more, so 0 and 6 end the wait as well as the
    // target does.
    int32_t result = pollUntil(*pair.connection, [&](int32_t r) {
        return r == 0 || r == 6 || pair.connection->receivedCount() >= target;
    });
    // Compares for equality, so bytes beyond those sent count as a failure just as missing ones
    // do.
    if (pair.connection->receivedCount() != target) {
        return ::testing::AssertionFailure() << "waiting " << pair.connection->receivedCount()
                                             << " of " << target << ", last poll " << result;
    }
    return ::testing::AssertionSuccess();
}

// Takes everything waiting at the moment of the call and nothing later, because the size is fixed
// from receivedCount() first. An empty ring gives an empty string; zero bytes in the data are
// kept.
std::string readAll(Connection& connection) {
    std::string out(static_cast<size_t>(connection.receivedCount()), '\0');
    int32_t n = connection.readBytes(out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// True only when the whole block was taken, since queueBytes() refuses a block that does not fit
// instead of queueing part of it.
bool queue(Connection& connection, const std::string& bytes) {
    return connection.queueBytes(bytes.data(), static_cast<int32_t>(bytes.size())) == 0;
}

// --- Opening ---------------------------------------------------------------------------

enum class Target { Listening, Refusing };
// None passes a null resolver, Scripted answers from the test's own table, and System runs the
// real host lookup.
enum class Resolver { None, Scripted, System };

// One host text with the way it must end: whether it connects, what the very first poll returns,
// and whether the name reaches the scripted lookup.
struct OpenCase {
    const char* name;
    std::string host;
    Target target;
    Resolver resolver;
    bool connects;
    int32_t firstPoll;  // -1: either 2 or 3 (the system decides whether connect completes at once)
    // Concerns the scripted lookup alone. It is false for the localhost case, although a lookup
    // does run there, because the system's lookup leaves no record in the script.
    bool asksResolver;
};

TEST(ConnectionOpen, OutcomeFollowsTheHostText) {
    // The longest name accepted and the first one refused: 250 + 5 characters make 255, and 251 +
    // 5 make 256.
    const std::string name255 = std::string(250, 'n') + ".test";
    const std::string name256 = std::string(251, 'n') + ".test";
    // The text with a zero byte is built with an explicit length of 15 (9 + 1 + 5), as a plain
    // literal would end at the zero. It must fail as a whole instead of connecting to the address
    // in front of the zero.
    const std::vector<OpenCase> cases = {
        {"dotted address", "127.0.0.1", Target::Listening, Resolver::Scripted, true, -1, false},
        {"shortened dotted address", "127.1", Target::Listening, Resolver::None, true, -1, false},
        {"name the resolver knows", "peer.test", Target::Listening, Resolver::Scripted, true, 1,
         true},
        {"name of 255 characters", name255, Target::Listening, Resolver::Scripted, true, 1, true},
        {"localhost by the system lookup", "localhost", Target::Listening, Resolver::System, true,
         1, false},
        {"empty host text", "", Target::Listening, Resolver::Scripted, false, 0, false},
        {"host text of 256 characters", name256, Target::Listening, Resolver::Scripted, false, 0,
         false},
        {"host text with a zero byte", std::string("127.0.0.1\0.junk", 15), Target::Listening,
         Resolver::Scripted, false, 0, false},
        {"name without a resolver", "peer.test", Target::Listening, Resolver::None, false, 0,
         false},
        {"name that cannot be resolved", "unknown.test", Target::Listening, Resolver::Scripted,
         false, 1, true},
        {"port nobody listens on", "127.0.0.1", Target::Refusing, Resolver::None, false, -1, false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // Declared before the resolvers because function() hands out a callable that points back
        // at this object. Locals are destroyed in reverse order, so the script outlives the
        // resolvers that call it.
        ScriptedLookup script;
        script.answer("peer.test", kLoopback);
        script.answer(name255, kLoopback);
        // The overlong name has an answer too, so its failure cannot come from the lookup. The
        // empty record of asked names then shows that it was refused before being asked.
        script.answer(name256, kLoopback);
        HostResolver scripted(32, clock, script.function());
        HostResolver system(32, clock, systemHostLookup);
        HostResolver* resolver = c.resolver == Resolver::Scripted ? &scripted
                                 : c.resolver == Resolver::System ? &system
                                                                  : nullptr;
        LoopbackListener listener;
        // The refusing case takes a free port on which nothing listens; the listener above exists
        // but is not contacted.
        uint16_t port = c.target == Target::Listening ? listener.port()
                                                      : static_cast<uint16_t>(freeLoopbackPort());

        Connection connection;
        connection.openOutgoing(c.host, port, resolver);
        EXPECT_EQ(connection.port(), port);
        EXPECT_EQ(connection.remoteAddress().sin_port, htons(port));
        EXPECT_FALSE(connection.established());

        // A limit of -1 means no byte budget for this poll.
        int32_t first = connection.poll(-1);
        if (c.firstPoll >= 0) {
            EXPECT_EQ(first, c.firstPoll);
        } else {
            // On loopback a connect may finish within the call (3) or stay in progress (2). A
            // refusal may also show at once, so 0 is allowed, but only where the case is not meant
            // to connect.
            EXPECT_TRUE(first == 2 || first == 3 || (!c.connects && first == 0)) << first;
        }
        int32_t last = first;
        // Only resolving and connecting change by polling on; with any other first result the
        // outcome is already known.
        if (first == 1 || first == 2) {
            last = pollUntil(connection, [](int32_t r) { return r != 1 && r != 2; });
        }
        if (c.connects) {
            EXPECT_TRUE(isConnectedResult(last)) << last;
            EXPECT_TRUE(connection.established());
            EXPECT_EQ(connection.state(), Connection::Connected);
            EXPECT_EQ(connection.remoteAddress().sin_addr.s_addr, kLoopback);
            int accepted = listener.acceptOne();
            EXPECT_GE(accepted, 0);
            closeFd(accepted);
        } else {
            EXPECT_EQ(last, 0);
            EXPECT_EQ(connection.state(), Connection::Failed);
            EXPECT_FALSE(connection.established());
            // Failure is lasting: another poll reports 0 again and does not retry the connect.
            EXPECT_EQ(connection.poll(-1), 0);
        }
        std::vector<std::string> asked = script.asked();
        if (c.asksResolver) {
            // Exactly one entry, although the name may have taken many polls to resolve: repeated
            // polls do not repeat the lookup.
            EXPECT_EQ(asked, std::vector<std::string>{c.host});
        } else {
            EXPECT_TRUE(asked.empty());
        }
        connection.closeSocket();
    }
}

// Opening only records the target. The lookup and the connect belong to poll(), which leaves the
// caller free to queue its handshake before anything happens on the network.
TEST(ConnectionOpen, NothingIsDoneBeforeTheFirstPollAndQueuedTextWaits) {
    ManualClock clock;
    ScriptedLookup script;
    HostResolver resolver(32, clock, script.function());
    LoopbackListener listener;

    Connection named;
    named.openOutgoing("peer.test", listener.port(), &resolver);
    EXPECT_EQ(named.state(), Connection::Resolving);
    EXPECT_EQ(named.hostName(), "peer.test");
    // A name has no address until it is resolved, so the field holds the failure value meanwhile.
    EXPECT_EQ(named.remoteAddress().sin_addr.s_addr, kNoAddress);
    EXPECT_TRUE(script.asked().empty());
    named.closeSocket();

    Connection dotted;
    dotted.openOutgoing("127.0.0.1", listener.port(), &resolver);
    const std::string handshake = "TESSORIN CONNECT/0.4\n\n";
    // Queueing is allowed before the socket is connected; the text stays in the send ring until a
    // poll can send it.
    ASSERT_EQ(dotted.queueText(handshake), 0);
    // The state is Resolving for a dotted address as well, even though its address is already
    // known. It leaves that state only by being polled.
    EXPECT_EQ(dotted.state(), Connection::Resolving);
    EXPECT_EQ(dotted.remoteAddress().sin_addr.s_addr, kLoopback);
    // Nothing waits at the listener, so the connect was not started by opening or by queueing.
    EXPECT_FALSE(listener.hasWaiting());

    // The poll that finds the connect finished goes on to send in the same call; a connect
    // that succeeded at once returns 3 and sends at the next poll.
    int32_t previous = dotted.poll(-1);
    int32_t result = previous;
    // Entered only when the connect was still in progress after the first poll. The inner wait
    // ends on a result other than 2, and then the handshake must already have left the ring.
    while (result == 2) {
        result = pollUntil(dotted, [](int32_t r) { return r != 2; });
        if (isConnectedResult(result)) {
            EXPECT_EQ(dotted.sendSpace(), Connection::kBufferSize);
        }
    }
    ASSERT_TRUE(isConnectedResult(result)) << result;
    EXPECT_TRUE(dotted.established());
    int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    // Covers the other path, where the connect succeeded at once and the handshake is still
    // queued. The condition looks at the ring and not at the result, so it holds immediately when
    // the text has already gone.
    pollUntil(dotted, [&](int32_t) { return dotted.sendSpace() == Connection::kBufferSize; });
    EXPECT_EQ(receiveExactly(peer, handshake.size()), handshake);
    EXPECT_EQ(dotted.localAddress(), kLoopback);
    EXPECT_TRUE(script.asked().empty());
    dotted.closeSocket();
    closeFd(peer);
}

TEST(ConnectionOpen, NameIsAskedEveryPollUntilKnownThenConnectsInThatPoll) {
    ManualClock clock;
    ScriptedLookup script;
    script.answer("peer.test", kLoopback);
    script.hold();
    HostResolver resolver(32, clock, script.function());
    LoopbackListener listener;

    Connection connection;
    connection.openOutgoing("peer.test", listener.port(), &resolver);
    // The first poll passes the name to the resolver and returns without waiting for the answer.
    EXPECT_EQ(connection.poll(-1), 1);
    // Makes sure the lookup is really running on the worker, so that the polls below happen during
    // it and not before it.
    ASSERT_TRUE(script.waitStarted(1));
    // Asking again while the lookup is held must neither block nor start another one; the single
    // recorded name at the end of the test confirms the latter.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(connection.poll(-1), 1);
    EXPECT_EQ(connection.state(), Connection::Resolving);
    EXPECT_EQ(connection.remoteAddress().sin_addr.s_addr, kNoAddress);

    script.release();
    // The first result after 1 is already 2 or 3: the poll that learns the address also starts the
    // connect and does not leave it for the next call.
    int32_t learned = pollUntil(connection, [](int32_t r) { return r != 1; });
    EXPECT_TRUE(learned == 2 || learned == 3) << learned;
    EXPECT_EQ(connection.remoteAddress().sin_addr.s_addr, kLoopback);
    EXPECT_TRUE(isConnectedResult(pollUntil(connection, [](int32_t r) { return r != 2; })));
    int peer = listener.acceptOne();
    EXPECT_GE(peer, 0);
    EXPECT_EQ(script.asked(), std::vector<std::string>{"peer.test"});
    connection.closeSocket();
    closeFd(peer);
}

// Non-blocking mode keeps poll() from waiting on the network, and close-on-exec keeps the socket
// out of programs started by this process. The two flags are read by different requests: F_GETFL
// for the first, F_GETFD for the second.
TEST(ConnectionOpen, SocketsAreNonBlockingAndCloseOnExec) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    int fd = pair.connection->socket();
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

// --- Poll results while connected ---------------------------------------------------------

TEST(ConnectionPoll, BusyOnlyWhenACallMovedAllItAskedFor) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& c = *pair.connection;

    // Nothing is queued and the peer has sent nothing, so neither direction moves a byte: idle.
    EXPECT_EQ(c.poll(-1), 4);

    ASSERT_TRUE(queue(c, patternBytes(100, 1)));
    // All 100 queued bytes leave in one call. That makes the poll busy although nothing was
    // received.
    EXPECT_EQ(c.poll(-1), 3);
    EXPECT_EQ(c.sendSpace(), Connection::kBufferSize);
    EXPECT_EQ(receiveExactly(pair.peer, 100), patternBytes(100, 1));

    // Fewer bytes than asked for: idle.
    ASSERT_TRUE(sendAll(pair.peer, "0123456789"));
    // Keeps each result on the way. Ten bytes are far fewer than the free space the receive asks
    // for, so even the poll that stores them must say 4.
    std::vector<int32_t> results;
    pollUntil(c, [&](int32_t r) {
        results.push_back(r);
        return c.receivedCount() == 10;
    });
    ASSERT_EQ(c.receivedCount(), 10);
    for (int32_t r : results) EXPECT_EQ(r, 4);

    // A budget of 10 filled by 10 bytes: busy.
    ASSERT_TRUE(sendAll(pair.peer, "abcdefghij"));
    // With a limit of 10 the receive asks for 10 bytes and gets them all, which is the sign that
    // more may be waiting, hence 3. The count is 20 because the first ten are still unread.
    int32_t filled = pollUntil(
        c, [&](int32_t) { return c.receivedCount() == 20; }, 10);
    EXPECT_EQ(filled, 3);
    EXPECT_EQ(readAll(c), "0123456789abcdefghij");

    // A budget of 0 moves nothing.
    ASSERT_TRUE(queue(c, "hello"));
    // The five bytes stay queued, leaving 8187 free; the unlimited poll after this one sends them.
    EXPECT_EQ(c.poll(0), 4);
    EXPECT_EQ(c.sendSpace(), Connection::kBufferSize - 5);
    EXPECT_EQ(c.poll(-1), 3);
    EXPECT_EQ(receiveExactly(pair.peer, 5), "hello");
}

// --- Closing -------------------------------------------------------------------------------

enum class Phase { Resolving, Connecting, Failed };

// A connection closed before it was ever established; `expected` is what both polls after the
// close must return.
struct EarlyCloseCase {
    const char* name;
    Phase phase;
    bool abort;
    int32_t expected;
};

// There is nothing to drain before a connection exists, so a graceful close ends as quickly as an
// abort. A connection that has already failed keeps reporting 0 and does not turn into 6.
TEST(ConnectionClose, BeforeEstablishedEndsAtOnce) {
    const std::vector<EarlyCloseCase> cases = {
        {"resolving, graceful", Phase::Resolving, false, 6},
        {"resolving, abort", Phase::Resolving, true, 6},
        {"connecting, graceful", Phase::Connecting, false, 6},
        {"connecting, abort", Phase::Connecting, true, 6},
        {"failed stays failed", Phase::Failed, false, 0},
    };
    for (const EarlyCloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ScriptedLookup script;
        // Held so that the lookup cannot finish and move the resolving cases on to connecting.
        script.hold();
        HostResolver resolver(32, clock, script.function());
        // Backlog 0 holds one connection; the one filler fills it, so that the kernel drops
        // the next handshake and the connect under test stays in progress.
        LoopbackListener listener(0);
        int filler = -1;
        Connection connection;
        switch (c.phase) {
            case Phase::Resolving:
                connection.openOutgoing("peer.test", listener.port(), &resolver);
                EXPECT_EQ(connection.poll(-1), 1);
                break;
            case Phase::Connecting:
                filler = connectLoopback(listener.port());
                ASSERT_GE(filler, 0);
                // Until the filler's handshake is complete the backlog still has room, and the
                // connect under test could succeed.
                ASSERT_TRUE(waitFor([&] { return listener.hasWaiting(); }));
                connection.openOutgoing("127.0.0.1", listener.port(), &resolver);
                EXPECT_EQ(connection.poll(-1), 2);
                // Polled a second time to show that the connect really hangs and was not merely
                // caught early.
                EXPECT_EQ(connection.poll(-1), 2);
                break;
            case Phase::Failed:
                connection.openOutgoing("", listener.port(), &resolver);
                EXPECT_EQ(connection.poll(-1), 0);
                EXPECT_EQ(connection.state(), Connection::Failed);
                break;
        }
        EXPECT_FALSE(connection.established());
        connection.close(c.abort);
        // After close() this is true even for a connection that never connected or had failed, so
        // a caller cannot take established() alone as proof of a working link.
        EXPECT_TRUE(connection.established());
        EXPECT_EQ(connection.poll(-1), c.expected);
        EXPECT_EQ(connection.poll(-1), c.expected);
        // A lookup still held would otherwise wait out its ten seconds on the resolver's worker.
        script.release();
        connection.closeSocket();
        closeFd(filler);
    }
}

// `limit` is the byte budget given to each poll, `results` are the polls' answers in order, and
// `peerGets` is how much of the queued data must arrive, counted from its start.
struct CloseCase {
    const char* name;
    bool abort;
    int32_t limit;
    size_t queued;
    std::vector<int32_t> results;
    size_t peerGets;
};

TEST(ConnectionClose, GracefulDrainsTheQueueAbortDropsIt) {
    // The first case in numbers: eight polls of 1000 bytes send 8000 and answer 5 each, and the
    // ninth sends the remaining 192, finds the queue empty and answers 6. Without a limit the same
    // poll that empties the queue reports the end.
    const std::vector<CloseCase> cases = {
        {"graceful, drained in pieces", false, 1000, 8192, {5, 5, 5, 5, 5, 5, 5, 5, 6}, 8192},
        {"graceful, drained in one poll", false, -1, 3000, {6}, 3000},
        {"graceful, nothing queued", false, -1, 0, {6}, 0},
        {"abort with a full queue", true, -1, 8192, {6}, 0},
        {"abort with nothing queued", true, -1, 0, {6}, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedPair pair;
        ASSERT_TRUE(link(pair));
        Connection& connection = *pair.connection;
        const std::string bytes = patternBytes(c.queued, 7);
        ASSERT_TRUE(queue(connection, bytes));
        connection.close(c.abort);
        // An abort is Closed as soon as close() returns. A graceful close is Draining first, even
        // with nothing queued, and needs a poll to reach Closed.
        EXPECT_EQ(connection.state(), c.abort ? Connection::Closed : Connection::Draining);
        std::vector<int32_t> results;
        for (size_t i = 0; i < c.results.size(); ++i) results.push_back(connection.poll(c.limit));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(connection.poll(c.limit), 6);
        EXPECT_EQ(connection.state(), Connection::Closed);
        // Reaching Closed does not give up the descriptor; closeSocket() does, and the peer is
        // read only after it so that its stream has an end.
        connection.closeSocket();
        EXPECT_EQ(connection.socket(), -1);
        bool closed = false;
        // For an abort the expected text is empty: the queued 8192 bytes were dropped, not sent
        // late.
        EXPECT_EQ(receiveUntilClosed(pair.peer, closed), bytes.substr(0, c.peerGets));
        EXPECT_TRUE(closed);
    }
}

// --- Rings ---------------------------------------------------------------------------------

struct WrapCase {
    // Lengths of two blocks passed one after the other. The ring is emptied between them, so the
    // first only moves the position at which the second begins.
    size_t first;
    size_t second;
};

TEST(ConnectionRing, BytesWrapInOrderOnBothSides) {
    // With 5000 then 6000 bytes, the second block has 3192 bytes up to the end of the 8192 byte
    // ring and 2808 from its start. With 8191 then 8192 the split is 1 and 8191. The pairs 8192,
    // 8192 and 4096, 4096 meet the end exactly, where an off-by-one in the wrap would show.
    const std::vector<WrapCase> cases = {
        {5000, 6000}, {8191, 8192}, {1, 8192}, {8192, 8192}, {4096, 4096}, {8000, 300},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        LinkedPair pair;
        ASSERT_TRUE(link(pair));
        Connection& connection = *pair.connection;
        const std::string a = patternBytes(c.first, 11);
        const std::string b = patternBytes(c.second, 12);

        // Sending: the second block lies across the end of the ring and leaves in one poll.
        ASSERT_TRUE(queue(connection, a));
        EXPECT_EQ(connection.poll(-1), 3);
        EXPECT_EQ(connection.sendSpace(), Connection::kBufferSize);
        ASSERT_EQ(receiveExactly(pair.peer, a.size()), a);
        ASSERT_TRUE(queue(connection, b));
        // One poll must send both pieces of a wrapped block; stopping at the end of the ring would
        // leave bytes queued and the space below the full size.
        EXPECT_EQ(connection.poll(-1), 3);
        EXPECT_EQ(connection.sendSpace(), Connection::kBufferSize);
        EXPECT_EQ(receiveExactly(pair.peer, b.size()), b);

        // Receiving: the second block is stored across the end of the ring.
        ASSERT_TRUE(deliver(pair, a));
        EXPECT_EQ(readAll(connection), a);
        ASSERT_TRUE(deliver(pair, b));
        EXPECT_EQ(readAll(connection), b);
    }
}

// A receive with a length of 0 returns 0, just as a closed peer does. A full ring must therefore
// not be mistaken for the end of the stream, or the bytes still in the kernel would be lost.
TEST(ConnectionRing, FullReceiveRingStopsReceivingWithoutClosing) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    const std::string bytes = patternBytes(10000, 21);
    ASSERT_TRUE(sendAll(pair.peer, bytes));
    ::shutdown(pair.peer, SHUT_WR);

    int32_t result = pollUntil(connection, [&](int32_t r) {
        return r == 0 || r == 6 || connection.receivedCount() == Connection::kBufferSize;
    });
    // 8192 of the 10000 bytes are stored; the other 1808 stay in the kernel's buffer, followed by
    // the peer's close.
    ASSERT_EQ(connection.receivedCount(), Connection::kBufferSize) << result;
    // The peer has closed, but a full ring asks for nothing, so the close is not seen yet.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(connection.poll(-1), 4);
    EXPECT_EQ(connection.state(), Connection::Connected);

    std::string head(Connection::kBufferSize, '\0');
    // Frees the whole ring, which lets the next poll ask for bytes again.
    EXPECT_EQ(connection.readBytes(head.data(), Connection::kBufferSize), Connection::kBufferSize);
    EXPECT_EQ(head, bytes.substr(0, Connection::kBufferSize));

    // The rest arrives, then the close; what arrived stays readable after it.
    EXPECT_EQ(pollUntil(connection, [](int32_t r) { return r == 0 || r == 6; }), 6);
    EXPECT_EQ(connection.state(), Connection::Closed);
    EXPECT_EQ(connection.poll(-1), 6);
    // The 1808 bytes that came after the first ring are still there once the state is Closed.
    // Closing ends the transfer but does not clear what was received.
    EXPECT_EQ(readAll(connection), bytes.substr(Connection::kBufferSize));
}

// --- The other end -------------------------------------------------------------------------

enum class PeerAction { CloseAfterSending, CloseSendingHalf, Reset, SendNothing };

// What the peer sends, how it then behaves, and the lasting poll result. Anything sent must be
// readable afterwards whatever the result is.
struct PeerCase {
    const char* name;
    PeerAction action;
    std::string sent;
    int32_t expected;
};

// A peer that closes only its sending half is treated like one that has gone: the end of its
// stream closes the whole connection. Mere silence does not.
TEST(ConnectionPeer, WhatTheOtherEndDoesIsReported) {
    const std::vector<PeerCase> cases = {
        {"closes after sending", PeerAction::CloseAfterSending, "bye\n", 6},
        {"closes its sending half", PeerAction::CloseSendingHalf, "half", 6},
        {"resets", PeerAction::Reset, "", 6},
        {"sends nothing", PeerAction::SendNothing, "", 4},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedPair pair;
        ASSERT_TRUE(link(pair));
        Connection& connection = *pair.connection;
        if (!c.sent.empty()) {
            ASSERT_TRUE(sendAll(pair.peer, c.sent));
        }
        switch (c.action) {
            case PeerAction::CloseAfterSending:
                closeFd(pair.peer);
                break;
            case PeerAction::CloseSendingHalf:
                ::shutdown(pair.peer, SHUT_WR);
                break;
            case PeerAction::Reset:
                resetAndClose(pair.peer);
                pair.peer = -1;
                break;
            case PeerAction::SendNothing:
                break;
        }
        if (c.expected == 6) {
            // Several polls may be needed, since bytes sent before the close are received first.
            EXPECT_EQ(pollUntil(connection, [](int32_t r) { return r == 0 || r == 6; }), 6);
            EXPECT_EQ(connection.state(), Connection::Closed);
            EXPECT_EQ(connection.poll(-1), 6);
        } else {
            // Silence stays idle however often it is polled; no count of empty polls ends the
            // connection.
            for (int i = 0; i < 50; ++i) EXPECT_EQ(connection.poll(-1), c.expected);
            EXPECT_EQ(connection.state(), Connection::Connected);
        }
        EXPECT_EQ(readAll(connection), c.sent);
    }
}

// One thread plays both ends, so it alternates between sending what the kernel takes and one poll.
// Sending the whole megabyte first would need more room than the ring and the socket buffers may
// offer.
TEST(ConnectionPeer, FloodArrivesInOrderAtMostOneRingPerPoll) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    const std::string flood = patternBytes(1 << 20, 31);
    size_t sent = 0;
    std::string received;
    bool ok = waitFor(
        [&] {
            if (sent < flood.size()) {
                ssize_t k =
                    ::send(pair.peer, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
                // A result of 0 or less leaves `sent` where it was, so the same bytes are offered
                // again on the next turn.
                if (k > 0) sent += static_cast<size_t>(k);
                // Ends the stream exactly once, when the last byte has been handed over. That is
                // what finally brings the result 6 and stops the loop.
                if (sent == flood.size()) ::shutdown(pair.peer, SHUT_WR);
            }
            int32_t before = connection.receivedCount();
            int32_t result = connection.poll(-1);
            EXPECT_LE(connection.receivedCount() - before, Connection::kBufferSize);
            // Emptied on every turn, since a full ring would stop the receiving. It is also read
            // on the turn that reports the close, before the loop ends.
            received += readAll(connection);
            return result == 0 || result == 6;
        },
        10000ms);
    ASSERT_TRUE(ok);
    EXPECT_EQ(connection.state(), Connection::Closed);
    received += readAll(connection);
    EXPECT_EQ(received.size(), flood.size());
    // Compared as a plain truth value, so that a failure does not print two texts of a megabyte
    // each.
    EXPECT_TRUE(received == flood);
}

// Restores the default action of SIGPIPE for one test, so that a send without protection
// against it would end the test program.
class DefaultBrokenPipe {
  public:
    DefaultBrokenPipe() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        // The action of a signal belongs to the whole process, so the earlier one is kept in
        // saved_ and put back by the destructor, also when an assertion leaves the test early.
        sigaction(SIGPIPE, &action, &saved_);
    }
    ~DefaultBrokenPipe() { sigaction(SIGPIPE, &saved_, nullptr); }

  private:
    struct sigaction saved_ {};
};

TEST(ConnectionSend, ToAPeerThatHasGoneReturnsClosedWithoutASignal) {
    // Declared before the pair, so it is destroyed after it and still applies while the pair's
    // sockets are closed.
    DefaultBrokenPipe defaultAction;
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    resetAndClose(pair.peer);
    pair.peer = -1;
    pollfd entry{connection.socket(), POLLIN, 0};
    // Waits until the reset has reached this socket. A send made earlier could still be accepted
    // by the kernel and would not fail. Errors and hang-ups wake ::poll() whether asked for or
    // not.
    ASSERT_EQ(::poll(&entry, 1, 3000), 1);

    // The failed send ends the connection: poll reports 6, the state says Closed, and later
    // polls report the same without trying again.
    ASSERT_TRUE(queue(connection, "GIV 0:0123456789ABCDEF0123456789ABCDEF/file\n\n"));
    EXPECT_EQ(connection.poll(-1), 6);
    EXPECT_EQ(connection.state(), Connection::Closed);
    EXPECT_EQ(connection.poll(-1), 6);
    EXPECT_EQ(connection.state(), Connection::Closed);
}

// A connection closes its socket when it goes, whether or not it was closed before; an
// explicit close is not repeated by the destructor (the number may already be another file's).
TEST(ConnectionClose, DestructionClosesTheSocketOnceAndOnlyOnce) {
    for (bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "closed first" : "destroyed only");
        LinkedPair pair;
        ASSERT_TRUE(link(pair));
        int reused = -1;
        if (closedFirst) {
            int number = pair.connection->socket();
            pair.connection->closeSocket();
            // The second call must find no socket and do nothing.
            pair.connection->closeSocket();
            // Another file takes the freed number, as the next open anywhere could.
            int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(devNull, 0);
            // Opening takes the lowest free number, which is often the one just freed. When it is
            // another, dup2() places the file on the wanted number and the extra descriptor is
            // closed.
            reused = devNull == number ? number : ::dup2(devNull, number);
            if (devNull != number) ::close(devNull);
            ASSERT_EQ(reused, number);
        }
        pair.connection.reset();
        bool closed = false;
        // The peer sees the end in both rounds, brought about by the destructor in one and by the
        // explicit close in the other.
        receiveUntilClosed(pair.peer, closed);
        EXPECT_TRUE(closed);
        if (reused >= 0) {
            // F_GETFD answers -1 for a number that is not open, so this shows whether the
            // destructor closed the file that took the number over.
            EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "the destructor closed it again";
            ::close(reused);
        }
        // The pair's destructor calls closeSocket() through this pointer and must not find it
        // empty.
        pair.connection = std::make_unique<Connection>();
    }
}

// --- Queueing and reading ------------------------------------------------------------------

struct QueueCase {
    // `before` bytes are queued first, then `length` bytes are tried. `spaceAfter` shows that a
    // refused block took no space at all.
    const char* name;
    int32_t before;
    int32_t length;
    int32_t result;
    int32_t spaceAfter;
};

// A block is queued whole or not at all, so a message can never be cut by a full ring. After one
// byte, 8192 more are refused and 8191 stay free, while 8191 fit exactly. A length of 0 succeeds;
// a negative one is refused.
TEST(ConnectionQueue, AllOrNothing) {
    const std::vector<QueueCase> cases = {
        {"a full ring on an empty connection", 0, 8192, 0, 0},
        {"one byte more than the ring", 0, 8193, -1, 8192},
        {"a full ring after one byte", 1, 8192, -1, 8191},
        {"exactly the free space", 1, 8191, 0, 0},
        {"nothing", 100, 0, 0, 8092},
        {"a negative length", 0, -1, -1, 8192},
    };
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Never opened: queueing needs only the ring, not a socket.
        Connection connection;
        const std::string before(static_cast<size_t>(c.before), 'b');
        ASSERT_EQ(connection.queueBytes(before.data(), c.before), 0);
        // One byte longer than the ring, so that the longest length tried still lies within this
        // text.
        const std::string bytes(8193, 'x');
        EXPECT_EQ(connection.queueBytes(bytes.data(), c.length), c.result);
        EXPECT_EQ(connection.sendSpace(), c.spaceAfter);
    }

    Connection nearlyFull;
    // Leaves 3 bytes free. The integer and "four" need 4 each and are refused without leaving a
    // part behind, which is why "abc" still fits and fills the ring.
    const std::string fill(8189, 'f');
    ASSERT_EQ(nearlyFull.queueBytes(fill.data(), 8189), 0);
    EXPECT_EQ(nearlyFull.queueUint32(1), -1);
    EXPECT_EQ(nearlyFull.queueText("four"), -1);
    EXPECT_EQ(nearlyFull.queueText("abc"), 0);
    EXPECT_EQ(nearlyFull.sendSpace(), 0);
    EXPECT_EQ(nearlyFull.poll(-1), 0);  // no socket
}

TEST(ConnectionQueue, IntegersAreLeastSignificantByteFirst) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    // 0x04030201 must leave as the bytes 01 02 03 04 whatever the machine's own order; with the
    // three letters the peer gets 7 bytes.
    ASSERT_EQ(connection.queueUint32(0x04030201u), 0);
    ASSERT_EQ(connection.queueText("GIV"), 0);
    pollUntil(connection, [&](int32_t) { return connection.sendSpace() == 8192; });
    EXPECT_EQ(receiveExactly(pair.peer, 7), std::string("\x01\x02\x03\x04GIV"));

    ASSERT_TRUE(deliver(pair, std::string("\x0a\x0b\x0c\xfd\x01", 5)));
    // The last of the four bytes, 0xfd, becomes the highest. Values from 0x80 up appear here so
    // that a byte widened with its sign would spoil the result.
    EXPECT_EQ(connection.readUint32(), 0xfd0c0b0au);
    char rest[16] = {};
    // Asks for 16 and gets the one byte that is left: a short read returns its count, and an empty
    // ring returns 0.
    EXPECT_EQ(connection.readBytes(rest, sizeof rest), 1);
    EXPECT_EQ(rest[0], '\x01');
    EXPECT_EQ(connection.readBytes(rest, sizeof rest), 0);
}

// --- Lines ---------------------------------------------------------------------------------

struct LineRead {
    std::string text;
    // 0 when a line end was taken; 1 when there was none within the limit, in which case the text
    // is still removed from the ring and returned.
    int32_t result;
};

// `lineEnds` is what countLines() says before anything is read, `max` limits the text of one read,
// and `left` is the number of bytes still waiting after the listed reads.
struct LineCase {
    const char* name;
    std::string bytes;
    int32_t max;
    int32_t lineEnds;
    std::vector<LineRead> reads;
    int32_t left;
};

// CR LF and LF CR each count as one line end, and a CR or LF without its partner counts as one by
// itself. Pairs are formed from the left: in "A\n\r\nB\n" the LF CR is one, the LF after it
// another and the final LF the third.
TEST(ConnectionLines, LineEndsCountedAndRead) {
    const std::string longLine(600, 'x');
    // With a limit, the line end is not looked for beyond it: 600 characters come as 512 with
    // result 1, then 88 with result 0. "abcd" read with a limit of 4 gives 1 as well, and its CR
    // LF then reads as an empty line, leaving only the "z".
    const std::vector<LineCase> cases = {
        {"handshake line, LF LF",
         "TESSORIN CONNECT/0.4\n\n",
         512,
         2,
         {{"TESSORIN CONNECT/0.4", 0}, {"", 0}},
         0},
        {"reply line, CR LF CR LF",
         "TESSORIN OK\r\n\r\n",
         512,
         2,
         {{"TESSORIN OK", 0}, {"", 0}},
         0},
        {"two lines ended by CR LF", "A\r\nB\r\n", 512, 2, {{"A", 0}, {"B", 0}}, 0},
        {"LF LF leaves the next line waiting", "A\n\nB", 512, 2, {{"A", 0}, {"", 0}}, 1},
        {"LF CR is one line end", "A\n\rB\n", 512, 2, {{"A", 0}, {"B", 0}}, 0},
        {"CR CR is two", "\r\r", 512, 2, {{"", 0}, {"", 0}}, 0},
        {"CR LF LF is two", "A\r\n\n", 512, 2, {{"A", 0}, {"", 0}}, 0},
        {"LF CR LF: one pair, then one more",
         "A\n\r\nB\n",
         512,
         3,
         {{"A", 0}, {"", 0}, {"B", 0}},
         0},
        {"CR alone ends a line",
         "GET /get/1/a.mp3 HTTP/1.0\r",
         512,
         1,
         {{"GET /get/1/a.mp3 HTTP/1.0", 0}},
         0},
        {"no line end", "partial", 512, 0, {{"partial", 1}}, 0},
        {"a line longer than max is split",
         longLine + "\n",
         512,
         1,
         {{std::string(512, 'x'), 1}, {std::string(88, 'x'), 0}},
         0},
        {"a line of exactly max leaves its end waiting",
         "abcd\r\nz",
         4,
         1,
         {{"abcd", 1}, {"", 0}},
         1},
        {"max cuts before the pair", "ab\r\n", 2, 1, {{"ab", 1}, {"", 0}}, 0},
        {"a zero byte is kept in the text",
         std::string("a\0b\n", 4),
         512,
         1,
         {{std::string("a\0b", 3), 0}},
         0},
    };
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(deliver(pair, c.bytes));
        EXPECT_EQ(connection.countLines(), c.lineEnds);
        for (const LineRead& expected : c.reads) {
            std::string line;
            EXPECT_EQ(connection.readLine(line, c.max), expected.result);
            EXPECT_EQ(line, expected.text);
        }
        EXPECT_EQ(connection.receivedCount(), c.left);
        // The cases share one connection, so whatever a case leaves waiting has to go before the
        // next one counts its lines.
        readAll(connection);
    }
}

// A CR at the end of what has arrived ends the line at once, without waiting to see whether an LF
// follows. If the LF comes later it reads as an empty line, which a caller that reads headers in
// pieces has to expect.
TEST(ConnectionLines, LineEndThatArrivesLaterIsALineOfItsOwn) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    ASSERT_TRUE(deliver(pair, "HTTP/1.0 200 OK\r"));
    EXPECT_EQ(connection.countLines(), 1);
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), 0);
    EXPECT_EQ(line, "HTTP/1.0 200 OK");
    EXPECT_EQ(connection.receivedCount(), 0);

    ASSERT_TRUE(deliver(pair, "\n"));
    EXPECT_EQ(connection.countLines(), 1);
    EXPECT_EQ(connection.readLine(line, 512), 0);
    EXPECT_EQ(line, "");
    // With nothing to read the result is 1 and the text is empty: the string is replaced by each
    // read, not appended to.
    EXPECT_EQ(connection.readLine(line, 512), 1);  // nothing left
    EXPECT_EQ(line, "");
}

// The last line before binary data: a CR LF pair is still one line end, but the byte after an
// LF is the data's, whatever it is (readLine would take a CR there as the second half of an
// LF CR pair, and a message's GUID may begin with one).
TEST(ConnectionLines, TheLineBeforeDataTakesNoByteOfTheData) {
    // Each text is a line, an empty line and then data whose first byte could pass for half of a
    // line end.
    struct Case {
        const char* name;
        std::string bytes;  // the connect line, its empty line, then data
        std::string data;   // what the link must find waiting
    };
    const Case cases[] = {
        {"LF LF, data beginning with CR", "TESSORIN CONNECT/0.4\n\n\r\x01", "\r\x01"},
        {"LF LF, data beginning with LF", "TESSORIN CONNECT/0.4\n\n\n\x01", "\n\x01"},
        {"CR LF CR LF, data beginning with CR", "TESSORIN OK\r\n\r\n\r\x01", "\r\x01"},
        {"CR LF CR LF, data beginning with LF", "TESSORIN OK\r\n\r\n\n\x01", "\n\x01"},
    };
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(deliver(pair, c.bytes));
        std::string line;
        // The first line can use readLine(), because the byte after its line end belongs to the
        // empty line: LF LF is no pair, and CR LF is taken as one.
        EXPECT_EQ(connection.readLine(line, 512), 0);
        // For "\n\r\x01" it takes the LF and leaves the CR as data; for "\r\n\r\x01" it takes the
        // CR and its LF and stops there.
        EXPECT_EQ(connection.readLineBeforeData(line, 512), 0);
        EXPECT_EQ(line, "");
        EXPECT_EQ(readAll(connection), c.data);
    }
}

TEST(ConnectionLines, CountAndReadAcrossTheEndOfTheRing) {
    LinkedPair pair;
    ASSERT_TRUE(link(pair));
    Connection& connection = *pair.connection;
    // Moves the ring's position to two bytes before its end. Of the next seven bytes "ab" then
    // lies at the end and the CR LF with the rest at the start, so the first line is put together
    // across the wrap.
    ASSERT_TRUE(deliver(pair, std::string(8190, '.')));
    readAll(connection);
    ASSERT_TRUE(deliver(pair, "ab\r\ncd\n"));
    EXPECT_EQ(connection.countLines(), 2);
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), 0);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(connection.readLine(line, 512), 0);
    EXPECT_EQ(line, "cd");
}

// --- Descriptors beyond the select limit ---------------------------------------------------

TEST(ConnectionDescriptor, AboveTheSelectLimitWorksLikeAnyOther) {
    // A select() set covers descriptors 0 to 1023, so the connection needs a number above that.
    // 1100 leaves some room for the files the process has open already.
    constexpr int kWanted = 1100;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < static_cast<rlim_t>(kWanted)) {
        GTEST_SKIP() << "the hard limit of open files (" << saved.rlim_max
                     << ") is too low for a descriptor above 1023";
    }
    rlimit raised = saved;
    // Raising the soft limit up to the hard one needs no privilege. The earlier check has skipped
    // the test where even the hard limit is too low.
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < static_cast<rlim_t>(kWanted)) {
        raised.rlim_cur = raised.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    LoopbackListener listener;
    std::vector<int> filler;
    // Each open takes the lowest free number, so once one above 1030 is handed out the numbers
    // below it are in use and the next socket lands above the limit.
    for (int i = 0; i < kWanted; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
        if (fd > 1030) break;
    }

    Connection connection;
    connection.openOutgoing("127.0.0.1", listener.port(), nullptr);
    // The number is known before the first poll: openOutgoing() already creates the socket, and
    // only the connect is left to poll().
    EXPECT_GT(connection.socket(), 1023);
    ASSERT_TRUE(connection.queueText("TESSORIN CONNECT/0.4\n\n") == 0);
    EXPECT_TRUE(
        isConnectedResult(pollUntil(connection, [](int32_t r) { return r != 1 && r != 2; })));
    int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    pollUntil(connection, [&](int32_t) { return connection.sendSpace() == 8192; });
    EXPECT_EQ(receiveExactly(peer, 22), "TESSORIN CONNECT/0.4\n\n");
    ASSERT_TRUE(sendAll(peer, "TESSORIN OK\n\n"));
    // The reply and the empty line after it make two line ends. Waiting for both means the whole
    // reply is in the ring before it is read.
    pollUntil(connection, [&](int32_t) { return connection.countLines() == 2; });
    std::string line;
    connection.readLine(line, 512);
    EXPECT_EQ(line, "TESSORIN OK");
    connection.close(false);
    // Nothing is queued any more, so the graceful close finishes in one poll. The unread empty
    // line in the receive ring does not hold it up.
    EXPECT_EQ(connection.poll(-1), 6);
    connection.closeSocket();
    closeFd(peer);

    // The numbers and the limit are shared by the whole process, so both are given back for the
    // tests that follow.
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// --- Accepted sockets ----------------------------------------------------------------------

TEST(ConnectionAccepted, TakesOverTheSocketConnectedAndNonBlocking) {
    LoopbackListener listener;
    int client = connectLoopback(listener.port());
    ASSERT_GE(client, 0);
    sockaddr_in peerAddress{};
    socklen_t length = sizeof peerAddress;
    int accepted = -1;
    ASSERT_TRUE(waitFor([&] {
        accepted = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peerAddress), &length,
                             SOCK_CLOEXEC);  // left blocking on purpose
        return accepted >= 0;
    }));

    Connection connection;
    // The connection owns the descriptor from here on: closeSocket() below closes it, and the test
    // does not do so itself.
    connection.adoptAccepted(accepted, peerAddress);
    EXPECT_EQ(connection.state(), Connection::Connected);
    EXPECT_TRUE(connection.established());
    // port() is the port asked for when opening and stays 0 for an accepted socket; the peer's own
    // port is found in remoteAddress().
    EXPECT_EQ(connection.port(), 0);
    EXPECT_EQ(connection.remoteAddress().sin_addr.s_addr, kLoopback);
    EXPECT_EQ(ntohs(connection.remoteAddress().sin_port), localPort(client));
    // The socket was accepted in blocking mode, so this flag can only have been set by
    // adoptAccepted(). Without it the poll below would wait for bytes.
    EXPECT_NE(::fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(connection.poll(-1), 4);  // does not wait for bytes
    EXPECT_EQ(connection.localAddress(), kLoopback);

    ASSERT_TRUE(sendAll(client, "GET /get/1/a.mp3 HTTP/1.0\r\n\r\n"));
    pollUntil(connection, [&](int32_t) { return connection.countLines() >= 1; });
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), 0);
    EXPECT_EQ(line, "GET /get/1/a.mp3 HTTP/1.0");

    connection.closeSocket();
    EXPECT_EQ(connection.localAddress(), 0u);
    // Without a socket poll() answers 0, even though this connection was established before.
    EXPECT_EQ(connection.poll(-1), 0);
    bool closed = false;
    receiveUntilClosed(client, closed);
    EXPECT_TRUE(closed);
    closeFd(client);
}

// An object used again for a socket with another local address reports the new one, not the
// address of its earlier socket (answers on a link announce it).
TEST(ConnectionAccepted, LocalAddressFollowsTheSocketWhenTheObjectIsUsedAgain) {
    const uint32_t second = htonl(0x7F000002);  // 127.0.0.2
    int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = second;
    // The port is left at 0 for the kernel to choose; getsockname() below writes the chosen one
    // into `bound`, which the client then connects to.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    LoopbackListener first;
    int clientOne = connectLoopback(first.port());
    ASSERT_GE(clientOne, 0);
    int acceptedOne = first.acceptOne();
    ASSERT_GE(acceptedOne, 0);
    int clientTwo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Completes against the backlog, so the blocking connect returns before anything is accepted
    // and the accept after it finds the connection waiting.
    ASSERT_EQ(::connect(clientTwo, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    int acceptedTwo = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(acceptedTwo, 0);

    Connection connection;
    // The peer's address is left empty, as only the local end matters in this test.
    connection.adoptAccepted(acceptedOne, sockaddr_in{});
    EXPECT_EQ(connection.localAddress(), kLoopback);
    EXPECT_EQ(connection.localAddress(), kLoopback);  // kept, the same
    // Adopted with no closeSocket() in between, so taking a new socket must itself drop the local
    // address remembered from the earlier one.
    connection.adoptAccepted(acceptedTwo, sockaddr_in{});
    EXPECT_EQ(connection.localAddress(), second);
    connection.closeSocket();
    EXPECT_EQ(connection.localAddress(), 0u);
    closeFd(clientOne);
    closeFd(clientTwo);
    closeFd(listening);
}

// --- Dotted addresses ----------------------------------------------------------------------

struct DottedCase {
    // The expected address is written in host order for reading and converted with htonl() in the
    // comparison.
    const char* text;
    uint32_t hostOrder;
};

TEST(DottedAddress, ParsedLikeInetAddrAndFormattedBack) {
    const std::vector<DottedCase> cases = {
        {"127.0.0.1", 0x7F000001u},       {"10.1.2.3", 0x0A010203u},   {"127.1", 0x7F000001u},
        {"0x7f.0.0.2", 0x7F000002u},      {"2130706433", 0x7F000001u}, {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu}, {"256.0.0.1", 0xFFFFFFFFu},  {"1.2.3.4.5", 0xFFFFFFFFu},
        {"localhost", 0xFFFFFFFFu},       {"", 0xFFFFFFFFu},
    };
    for (const DottedCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDottedAddress(c.text), htonl(c.hostOrder));
    }
    // An explicit length of 14 keeps the zero byte and the four letters after it in the text.
    // Stopping at the zero would accept it as 127.0.0.1.
    EXPECT_EQ(parseDottedAddress(std::string("127.0.0.1\0junk", 14)), kNoAddress);

    std::string text;
    EXPECT_TRUE(formatDottedAddress(htonl(0x7F000001u), text));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_TRUE(formatDottedAddress(htonl(0xC0A80A01u), text));
    EXPECT_EQ(text, "192.168.10.1");
    // Zero is formatted like any other address and is not taken for a missing one. The same string
    // is used for all three, so each call must replace its earlier contents.
    EXPECT_TRUE(formatDottedAddress(0u, text));
    EXPECT_EQ(text, "0.0.0.0");
}

}  // namespace
}  // namespace tessorin
