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
                                          "\ndownloadpath=" + box.downloadDir() + "\n" + extraIni);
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
        std::printf("figure: flood rate %.0f connects/s\n",
                    static_cast<double>(flood.connects() - before) / seconds);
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

}  // namespace
}  // namespace tessorin
