// The real executable under attacks on its connections, from many loopback addresses: floods
// of connects, descriptors run out. A sound peer from another address must still be answered
// in good time, and the servent must still end cleanly. The figures of each attack (the sound
// peer's Pong time, the servent's descriptors and resident memory) are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/HostileClients.h"
#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/TransferFixtures.h"
#include "support/e2e_wire.h"
#include "support/servent_fixture.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using namespace std::chrono_literals;
using test::Sandbox;
using test::ServentProcess;
namespace hostile = test::hostile;
namespace wire = test::wire;

constexpr int kWaitMs = 10000;
// How long a sound peer may wait for its Pong while the servent is under attack.
constexpr int kPongDeadlineMs = 1000;
const char* const kSong = "shared/fine tune.mp3";
const char* const kServentId = "FEDCBA9876543210FEDCBA9876543210";
const char* const kRequest = "GET /get/0/fine tune.mp3 HTTP/1.0\r\nA: b\r\n\r\n";

void printFigures(const std::string& attack, const std::string& what, int64_t pongMs,
                  const hostile::ProcessFigures& figures) {
    std::printf("figure: %s | %s | pong %lld ms | descriptors %d | resident %lld KiB\n",
                attack.c_str(), what.c_str(), static_cast<long long>(pongMs), figures.descriptors,
                static_cast<long long>(figures.residentKiB));
}

// The servent's figures once its descriptor count has stopped changing for two seconds (it
// may take the attackers' connections one by one), within a deadline.
hostile::ProcessFigures settledFigures(pid_t pid) {
    hostile::ProcessFigures last = hostile::figuresOf(pid);
    int steady = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (steady < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        hostile::ProcessFigures now = hostile::figuresOf(pid);
        steady = now.descriptors == last.descriptors ? steady + 1 : 0;
        last = now;
    }
    return last;
}

// One running servent with a shared file, listening on a free loopback port.
struct RunningServent {
    Sandbox home;
    test::ui::ScopedEnv homeEnv{"HOME", home.root()};
    test::ui::ScopedEnv configEnv{"XDG_CONFIG_HOME", home.path(".config")};
    Sandbox box;
    int port = test::freeLoopbackPort();
    std::string song = test::patternBytes(20000, 5);
    ServentProcess process{box.root()};

    explicit RunningServent(const std::string& extraIni = {}) {
        box.writeFile(kSong, song);
        box.writeFile("tessorin.ini", "[tessorin]\nkeepupnet=0\nport=" + std::to_string(port) +
                                          "\ndatabasepath=" + box.sharedDir() +
                                          "\ndownloadpath=" + box.downloadDir() +
                                          "\nclientid128=" + kServentId + "\n" + extraIni);
    }
    bool start() { return process.start() && test::waitForListening(port, kWaitMs); }
    // The file is served whole to a downloader from 127.0.0.1.
    bool servesTheSong() {
        bool closed = false;
        std::string reply = wire::exchange(port, kRequest, closed, kWaitMs);
        return closed && reply.size() >= song.size() &&
               reply.compare(reply.size() - song.size(), song.size(), song) == 0;
    }
    int stop() {
        process.signal(SIGTERM);
        return process.waitForExit(kWaitMs);
    }
};

TEST(ConnectFlood, APeerFromAnotherAddressGetsItsPongWithinASecond) {
    RunningServent servent;
    ASSERT_TRUE(servent.start());
    const int64_t idle = hostile::pongMilliseconds(servent.port, "127.3.0.2", kWaitMs);
    ASSERT_GE(idle, 0);
    printFigures("one-address connect flood", "idle", idle,
                 hostile::figuresOf(servent.process.pid()));

    {
        // 10,000 connects a second from one address, up to 2,000 of them held open.
        hostile::ConnectFlood flood(servent.port, "127.2.0.2", 10000, 2000);
        std::this_thread::sleep_for(500ms);
        const auto start = std::chrono::steady_clock::now();
        const int64_t before = flood.connects();
        int64_t worst = 0;
        for (int probe = 0; probe < 5; ++probe) {
            SCOPED_TRACE("probe " + std::to_string(probe));
            const int64_t ms = hostile::pongMilliseconds(
                servent.port, hostile::sourceAddress(3, probe + 1), kWaitMs);
            EXPECT_GE(ms, 0) << "no Pong at all";
            EXPECT_LE(ms, kPongDeadlineMs);
            worst = ms < 0 ? kWaitMs : std::max(worst, ms);
            std::this_thread::sleep_for(200ms);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const hostile::ProcessFigures during = hostile::figuresOf(servent.process.pid());
        printFigures("one-address connect flood", "during (worst of 5)", worst, during);
        const int64_t made = flood.connects() - before;
        std::printf("figure: flood rate %.0f connects/s, held back %lld times, queue at most %d\n",
                    static_cast<double>(made) / seconds, static_cast<long long>(flood.heldBack()),
                    flood.longestQueue());
        // The flood was one: thousands of connects while the peer was served, and its bound on
        // the queue was kept, not ignored for want of a reading.
        EXPECT_GE(made, 1000);
        EXPECT_GE(flood.longestQueue(), 0) << "the accept queue could not be read";
        // One address holds at most its share of waiting connections.
        EXPECT_LT(during.descriptors, 100);
    }
    EXPECT_TRUE(servent.servesTheSong());
    EXPECT_EQ(servent.stop(), 0);
}

struct ShortageCase {
    std::string name;
    std::string extraIni;
    rlim_t descriptors;
    int crowd;
};

// With few descriptors, many silent connections, each from an address of its own: the sound peer is
// answered while they are held (the bounds keep descriptors free), or, where the bounds are raised
// so far that the descriptors do run out, it is turned away at once instead of left waiting, and
// served as soon as descriptors are free again. The servent never spins meanwhile.
TEST(DescriptorShortage, ASoundPeerIsServedAsSoonAsDescriptorsAreFree) {
    const std::vector<ShortageCase> cases = {
        {"default bounds", "", 256, 300},
        {"bounds raised beyond the descriptors", "maxpending=1000\nmaxpendingperip=1000\n", 48,
         100},
    };
    for (const ShortageCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServent servent(c.extraIni);
        ASSERT_TRUE(servent.start());
        const rlimit few{c.descriptors, c.descriptors};
        ASSERT_EQ(::prlimit(servent.process.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
        ASSERT_TRUE(servent.servesTheSong());

        hostile::SilentCrowd crowd(servent.port, 4, c.crowd);
        EXPECT_EQ(crowd.size(), static_cast<size_t>(c.crowd));
        const hostile::ProcessFigures held = settledFigures(servent.process.pid());
        const int64_t during = hostile::pongMilliseconds(servent.port, "127.3.1.2", kWaitMs);
        const std::string attack = std::to_string(c.crowd) + " silent connections, " +
                                   std::to_string(c.descriptors) + " descriptors, " + c.name;
        printFigures(attack, "while held", during, held);
        if (c.extraIni.empty()) {
            EXPECT_GE(during, 0);
            EXPECT_LE(during, kPongDeadlineMs);
            EXPECT_TRUE(servent.servesTheSong());
            EXPECT_LT(held.descriptors, static_cast<int>(c.descriptors) - 16);
        } else {
            EXPECT_EQ(during, -2) << "left waiting instead of turned away";
        }

        crowd.closeAll();
        // Served again within the deadline once the descriptors are free.
        int64_t after = -1;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (after < 0 && std::chrono::steady_clock::now() < deadline) {
            after = hostile::pongMilliseconds(servent.port, "127.3.1.3", kPongDeadlineMs);
        }
        printFigures(attack, "after they closed", after, hostile::figuresOf(servent.process.pid()));
        EXPECT_GE(after, 0);
        EXPECT_TRUE(servent.servesTheSong());
        EXPECT_EQ(servent.stop(), 0);
    }
}

std::string frame(uint8_t function, uint8_t ttl, const std::string& payload) {
    test::servent::Frame f;
    f.guid = wire::randomGuid();
    f.function = function;
    f.ttl = ttl;
    f.payload = payload;
    return test::servent::frameBytes(f);
}

// Peers that send Queries and never read the QueryHits that others route back to them: each
// link keeps at most its byte bound queued, so the servent's memory stays bounded, and it is
// given back once they go.
TEST(HostileLinks, PeersThatNeverReadTheirRepliesHoldBoundedMemory) {
    RunningServent servent;
    ASSERT_TRUE(servent.start());
    const int honest = hostile::joinFrom("127.3.2.2", servent.port, kWaitMs);
    ASSERT_GE(honest, 0);
    const hostile::ProcessFigures idle = hostile::figuresOf(servent.process.pid());
    const std::string attack = "10 links that never read, answered with 128 KiB QueryHits";
    printFigures(attack, "idle", hostile::pingOverLink(honest, kWaitMs), idle);

    constexpr int kLinks = 10;
    constexpr int kQueries = 260;
    std::vector<int> askers, answerers;
    std::vector<std::vector<Guid>> asked(kLinks);
    for (int n = 0; n < kLinks; ++n) {
        askers.push_back(
            hostile::joinFrom(hostile::sourceAddress(5, n), servent.port, kWaitMs, 4096));
        answerers.push_back(hostile::joinFrom(hostile::sourceAddress(7, n), servent.port, kWaitMs));
        ASSERT_GE(askers.back(), 0);
        ASSERT_GE(answerers.back(), 0);
        std::string queries;
        for (int q = 0; q < kQueries; ++q) {
            test::servent::Frame query;
            query.guid = wire::randomGuid();
            query.function = 0x80;
            query.ttl = 1;  // answered here only: nothing the servent shares matches it
            query.payload = std::string(2, '\0') + "zzzz nothing" + '\0';
            asked[static_cast<size_t>(n)].push_back(query.guid);
            queries += test::servent::frameBytes(query);
        }
        ASSERT_TRUE(hostile::sendAll(askers.back(), queries, kWaitMs));
    }
    // One Query per link and tick is routed: all are known after 260 ticks.
    std::this_thread::sleep_for(6s);
    std::vector<std::thread> senders;
    for (int n = 0; n < kLinks; ++n) {
        senders.emplace_back([&, n] {
            const std::string body(128 * 1024, 'h');
            for (const Guid& guid : asked[static_cast<size_t>(n)]) {
                test::servent::Frame hit;
                hit.guid = guid;
                hit.function = 0x81;
                hit.ttl = 3;
                hit.payload = body;
                if (!hostile::sendAll(answerers[static_cast<size_t>(n)],
                                      test::servent::frameBytes(hit), 30000))
                    return;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    std::this_thread::sleep_for(1s);
    const int64_t pong = hostile::pingOverLink(honest, kWaitMs);
    const hostile::ProcessFigures during = hostile::figuresOf(servent.process.pid());
    printFigures(attack, "during", pong, during);
    EXPECT_GE(pong, 0);
    EXPECT_LE(pong, kPongDeadlineMs);
    EXPECT_LT(during.residentKiB - idle.residentKiB, 48 * 1024);

    for (int fd : askers) hostile::resetClose(fd);
    for (int fd : answerers) hostile::resetClose(fd);
    std::this_thread::sleep_for(1s);
    const hostile::ProcessFigures after = hostile::figuresOf(servent.process.pid());
    printFigures(attack, "after they closed", hostile::pingOverLink(honest, kWaitMs), after);
    EXPECT_LT(after.residentKiB - idle.residentKiB, 16 * 1024);
    ::close(honest);
    EXPECT_EQ(servent.stop(), 0);
}

// A thousand idle incoming links: the servent keeps at most its most peer links (32), turns
// the others away, and a peer already linked still gets its Pong in good time.
TEST(HostileLinks, AThousandIdleLinksAreTurnedAway) {
    RunningServent servent;
    ASSERT_TRUE(servent.start());
    const int honest = hostile::joinFrom("127.3.3.2", servent.port, kWaitMs);
    ASSERT_GE(honest, 0);
    printFigures("1,000 idle incoming links", "idle", hostile::pingOverLink(honest, kWaitMs),
                 hostile::figuresOf(servent.process.pid()));
    hostile::SilentCrowd crowd(servent.port, 6, 1000, "TESSORIN CONNECT/0.4\n\n");
    const hostile::ProcessFigures held = settledFigures(servent.process.pid());
    const int64_t pong = hostile::pingOverLink(honest, kWaitMs);
    printFigures("1,000 idle incoming links", "while held", pong, held);
    EXPECT_GE(pong, 0);
    EXPECT_LE(pong, kPongDeadlineMs);
    EXPECT_LT(held.descriptors, 100);
    EXPECT_GE(crowd.closedByServent(), 1000 - 32);
    crowd.closeAll();
    ::close(honest);
    EXPECT_EQ(servent.stop(), 0);
}

// 500 Pushes from one peer naming a third host: the servent keeps at most one connection to
// it waiting, and acts on at most "pushesperlink" Pushes of that peer a minute.
TEST(HostileLinks, PushesDoNotMakeTheServentFloodAThirdHost) {
    RunningServent servent;
    ASSERT_TRUE(servent.start());
    ASSERT_TRUE(servent.servesTheSong());  // the scan has found it
    test::servent::RawListener third(0, "127.0.8.2");
    ASSERT_GT(third.port(), 0);
    const int pusher = hostile::joinFrom("127.3.4.2", servent.port, kWaitMs);
    ASSERT_GE(pusher, 0);
    Guid id;
    guidFromHex(kServentId, id);
    const std::string push = std::string(reinterpret_cast<const char*>(id.bytes.data()), 16) +
                             test::servent::le32(0) + test::servent::ipBytes("127.0.8.2") +
                             test::servent::le16(static_cast<uint16_t>(third.port()));
    std::string pushes;
    for (int i = 0; i < 500; ++i) pushes += frame(0x40, 1, push);
    ASSERT_TRUE(hostile::sendAll(pusher, pushes, kWaitMs));
    std::vector<std::unique_ptr<test::servent::RawSocket>> reached;
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    while (std::chrono::steady_clock::now() < deadline) {
        while (auto socket = third.accept()) reached.push_back(std::move(socket));
        std::this_thread::sleep_for(10ms);
    }
    const hostile::ProcessFigures figures = hostile::figuresOf(servent.process.pid());
    std::printf(
        "figure: 500 Pushes naming a third host | connections to it in 12 s: %zu | "
        "descriptors %d | resident %lld KiB\n",
        reached.size(), figures.descriptors, static_cast<long long>(figures.residentKiB));
    EXPECT_EQ(reached.size(), 1u);
    ::close(pusher);
    EXPECT_EQ(servent.stop(), 0);
}

}  // namespace
}  // namespace tessorin
