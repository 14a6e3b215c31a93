#include "application/Application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Files.h"
#include "servent/Listening.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/ShareTree.h"
#include "support/peer_fixture.h"

namespace tessorin {
namespace {

using test::Sandbox;

class ApplicationTest : public ::testing::Test {
  protected:
    std::unique_ptr<Application> start(const std::string& ini) {
        test::ServentBuilder builder(box);
        auto app = builder.wholeIni(ini).clock(clock).random(random).start();
        EXPECT_EQ(builder.startResult(), 0);
        return app;
    }
    // The clientid128 line of the settings file, or "" when there is none.
    std::string storedClientId() const {
        std::string ini = box.readFile("tessorin.ini");
        size_t at = ini.find("clientid128=");
        if (at == std::string::npos) return "";
        size_t end = ini.find_first_of("\r\n", at);
        return ini.substr(at + 12, end - at - 12);
    }
    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
};

bool isUpperHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(ApplicationTest, ClientIdIsKeptOnlyWhenItsFirst32CharactersAreUpperCaseHex) {
    const std::string valid = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* name;
        std::string stored;  // value in the file, or "<none>"
        bool kept;
    };
    const Case cases[] = {
        {"missing", "<none>", false},
        {"empty", "", false},
        {"lowerCase", "00112233445566778899aabbccddeeff", false},
        {"tooShort", valid.substr(0, 31), false},
        {"longerWithValidStart", valid + "12345678", true},
        {"exact", valid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = "[tessorin]\nport=0\nkeepupnet=0\n";
        if (c.stored != "<none>") ini += "clientid128=" + c.stored + "\n";
        auto app = start(ini);
        Guid expected;
        if (c.kept) {
            ASSERT_TRUE(guidFromHex(valid, expected));
            EXPECT_EQ(app->clientId(), expected);
        }
        app.reset();  // shut-down writes the settings
        std::string after = storedClientId();
        if (c.kept) {
            EXPECT_EQ(after, c.stored);  // untouched, extra characters included
        } else {
            EXPECT_TRUE(isUpperHex32(after)) << after;
            EXPECT_NE(after, c.stored);
        }
    }
}

TEST_F(ApplicationTest, EmptySettingsGiveTheDefaults) {
    auto app = start("");
    EXPECT_FALSE(app->clientId().isZero());
    ASSERT_NE(app->peerNetwork(), nullptr);
    EXPECT_EQ(app->peerNetwork()->maxTtl, 7);
    EXPECT_EQ(app->settings().get(setting::Extensions), kDefaultExtensions);
    EXPECT_EQ(app->settings().get(setting::SharedDirectories), "");
    EXPECT_TRUE(app->timerRunning());
}

TEST_F(ApplicationTest, PeerNetworkTakesItsTtlLimitFromTheSettings) {
    struct Case {
        const char* name;
        std::string extra;
        int32_t maxTtl;
    };
    const Case cases[] = {
        {"absent", "", 7},
        {"set", "maxttl2=3\n", 3},
        {"the other TTL key does not count", "myttl2=2\n", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = start("[tessorin]\nport=0\nkeepupnet=0\n" + c.extra);
        ASSERT_NE(app->peerNetwork(), nullptr);
        EXPECT_EQ(app->peerNetwork()->maxTtl, c.maxTtl);
        ASSERT_NE(static_cast<ConnectMediator&>(*app).resolver(), nullptr);
    }
}

TEST_F(ApplicationTest, ShutDownClosesEveryConnectionItStillHolds) {
    namespace net = test::net;
    const int port = test::freeLoopbackPort();
    auto app = start(test::quietIni(port));
    ASSERT_TRUE(app->listener() && app->listener()->socket() >= 0);

    // A peer link: its far end is kept by the test.
    test::ConnectionPair linked;
    ASSERT_TRUE(test::makeConnectionPair(linked));
    std::unique_ptr<Connection> linkFar = std::move(linked.far);
    app->peerNetwork()->addLink(std::make_unique<PeerLink>(
        std::move(linked.near), PeerLink::kPeerQueueCapacity, PeerLink::kPeerRouteCapacity));

    // An accepted connection that has not said anything yet, so it is still pending.
    int pendingClient = net::connectLoopback(static_cast<uint16_t>(port));
    ASSERT_GE(pendingClient, 0);
    ASSERT_TRUE(net::waitFor([&] {
        acceptIncoming(*app, app->listener());
        return app->connections().pending().size() == 1;
    }));

    // An outgoing attempt whose handshake is never answered.
    net::LoopbackListener silent;
    auto attempt = std::make_unique<Connection>();
    attempt->openOutgoing("127.0.0.1", silent.port(),
                          static_cast<ConnectMediator&>(*app).resolver());
    ASSERT_TRUE(net::isConnectedResult(
        net::pollUntil(*attempt, [](int32_t r) { return r != 1 && r != 2; })));
    int attemptPeer = silent.acceptOne();
    ASSERT_GE(attemptPeer, 0);
    app->connections().addAttempt(std::move(attempt));

    app->closeMainWindow();
    app->tearDown();
    EXPECT_EQ(app->peerNetwork(), nullptr);
    EXPECT_EQ(app->listener(), nullptr);
    EXPECT_EQ(static_cast<ConnectMediator&>(*app).resolver(), nullptr);
    EXPECT_TRUE(app->connections().pending().empty());
    EXPECT_TRUE(app->connections().attempts().empty());

    // Every far end sees its connection end, and the port is no longer open.
    EXPECT_EQ(net::pollUntil(*linkFar, [](int32_t r) { return r == 0 || r == 6; }), 6);
    linkFar->closeSocket();
    for (int* fd : {&pendingClient, &attemptPeer}) {
        bool closed = false;
        net::receiveUntilClosed(*fd, closed);
        EXPECT_TRUE(closed);
        net::closeFd(*fd);
    }
    EXPECT_EQ(net::connectLoopback(static_cast<uint16_t>(port), std::chrono::milliseconds(1000)),
              -1);
}

// Counts the redraws of the network view's counters; the redraw comes with every 32nd tick.
struct CounterRedraws {
    explicit CounterRedraws(Application& app)
        : app(app),
          a(app.fields().messagesReceived.changed().subscribe(
              [this](const std::string&) { ++received; })),
          b(app.fields().routingErrors.changed().subscribe(
              [this](const std::string&) { ++routing; })),
          c(app.fields().messagesDropped.changed().subscribe(
              [this](const std::string&) { ++dropped; })) {}

    // Changes the dropped-messages counter and ticks until it is drawn, so that the next
    // redraw is a whole period away. Whether it was drawn within two periods.
    bool alignToARedraw() {
        const int before = dropped;
        app.stats().messagesDropped += 1;
        for (int i = 0; i < 64 && dropped == before; ++i) app.tick();
        return dropped == before + 1;
    }

    Application& app;
    int received = 0, routing = 0, dropped = 0;
    Subscription a, b, c;
};

TEST_F(ApplicationTest, EveryThirtySecondTickRedrawsOnlyTheCountersThatChanged) {
    auto app = start("[tessorin]\nport=0\nkeepupnet=0\n");
    CounterRedraws redraws(*app);
    ASSERT_TRUE(redraws.alignToARedraw());
    const int drawn = redraws.dropped;

    app->stats().messagesDropped = 5;
    for (int i = 0; i < 31; ++i) app->tick();
    EXPECT_EQ(redraws.dropped, drawn);  // 31 ticks: no redraw yet
    app->tick();                        // the 32nd
    EXPECT_EQ(redraws.dropped, drawn + 1);
    EXPECT_EQ(app->fields().messagesDropped.text(), "5");
    EXPECT_EQ(redraws.received + redraws.routing, 0);

    for (int i = 0; i < 32; ++i) app->tick();  // nothing changed: nothing is redrawn
    EXPECT_EQ(redraws.dropped, drawn + 1);
    EXPECT_EQ(redraws.received + redraws.routing, 0);
}

// A tick that starts while another runs (a timer message arriving inside it) does nothing:
// it neither works nor counts towards the periodic redraw.
TEST_F(ApplicationTest, ANestedTickChangesNothing) {
    auto app = start("[tessorin]\nport=0\nkeepupnet=0\n");
    CounterRedraws redraws(*app);
    ASSERT_TRUE(redraws.alignToARedraw());
    const int drawn = redraws.dropped;

    app->stats().messagesDropped = 9;
    for (int i = 0; i < 31; ++i) {
        app->tick();
        app->TEST_markTickRunning(true);  // as when a timer message arrives while a tick runs
        app->tick();
        app->TEST_markTickRunning(false);
    }
    EXPECT_EQ(redraws.dropped, drawn);  // 62 calls, but only 31 ticks
    app->tick();
    EXPECT_EQ(redraws.dropped, drawn + 1);
    EXPECT_EQ(app->fields().messagesDropped.text(), "9");
}

TEST_F(ApplicationTest, ShutDownWritesSettingsAndKeepsUnknownOnes) {
    auto app = start("[other]\nx=1\n[tessorin]\nport=0\nkeepupnet=0\nmystery=42\n");
    app->settings().set(setting::MaxTtl, 5);
    app.reset();
    std::string ini = box.readFile("tessorin.ini");
    EXPECT_NE(ini.find("[other]\nx=1\n"), std::string::npos);
    EXPECT_NE(ini.find("mystery=42\n"), std::string::npos);
    EXPECT_NE(ini.find("maxttl2=5\n"), std::string::npos);
}

// Writes cut short by the end of the process (here the file size limit's signal, as a kill -9
// or a power cut would) leave their temporary files beside the settings and the net file; the
// next start removes them, and only them: the user's own files of similar names and a write
// that is still going on are left alone.
TEST_F(ApplicationTest, TemporaryFilesOfInterruptedWritesAreRemovedAtTheNextStart) {
    const std::string ini = box.iniPath(), net = box.netPath();
    for (int round = 0; round < 3; ++round) {
        for (const std::string& target : {ini, net}) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                rlimit small{16, 16};
                setrlimit(RLIMIT_FSIZE, &small);
                signal(SIGXFSZ, SIG_DFL);
                platform::writeFileAtomically(target, std::string(100000, 'x'));
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
        }
    }
    const std::set<std::string> keep = {"tessorin.ini.backup", "tessorin.ini.tmp-short",
                                        "tessorin.net.tmp-toolong", "tessorin.ini.tmp-Locked"};
    for (const std::string& name : keep) box.writeFile(name, "mine");
    int held = ::open(box.path("tessorin.ini.tmp-Locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto leftovers = [&] {
        std::set<std::string> names;
        for (const std::string& name : test::listingOrder(box.root())) {
            if ((name.starts_with("tessorin.ini.") || name.starts_with("tessorin.net.")) &&
                !keep.contains(name))
                names.insert(name);
        }
        return names;
    };
    ASSERT_EQ(leftovers().size(), 6u);

    auto app = start("[tessorin]\nport=0\nkeepupnet=0\n");
    EXPECT_TRUE(leftovers().empty());
    for (const std::string& name : keep) EXPECT_EQ(box.readFile(name), "mine") << name;
    ::close(held);
}

}  // namespace
}  // namespace tessorin
