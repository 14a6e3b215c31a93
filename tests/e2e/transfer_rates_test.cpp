// The rates the user sets, on the real executable: a lifted per-upload ceiling serves a file
// far faster than 4,096 bytes a tick would, and a global upload limit holds all uploads
// together to its rate, shared between them; the bytes arrive unchanged either way.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/TransferFixtures.h"
#include "support/servent_fixture.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using namespace std::chrono_literals;
using test::Sandbox;
using test::ServentProcess;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

// The real servent sharing one generated file, listening on a loopback port of this test.
struct SharingServent {
    Sandbox home;
    test::ui::ScopedEnv homeEnv{"HOME", home.root()};
    test::ui::ScopedEnv configEnv{"XDG_CONFIG_HOME", home.path(".config")};
    Sandbox box;
    int port = test::freeLoopbackPort();
    std::string song;
    ServentProcess process{box.root()};

    SharingServent(size_t size, const std::string& rates) : song(test::patternBytes(size, 11)) {
        box.writeFile("shared/tune.mp3", song);
        box.writeFile("tessorin.ini",
                      "[tessorin]\nkeepupnet=0\nlocaldiscovery=0\nwebenabled=0\nport=" +
                          std::to_string(port) + "\ndatabasepath=" + box.sharedDir() +
                          "\ndownloadpath=" + box.downloadDir() + "\n" + rates);
    }
    bool start() { return process.start() && test::waitForListening(port, kWaitMs); }
    ~SharingServent() {
        process.signal(SIGTERM);
        process.waitForExit(kWaitMs);
    }
};

// Requests the file on `count` connections at once and reads them all until they close or
// the deadline passes; `watch` is called between reads with the bytes received so far.
std::vector<std::string> fetch(int port, int count, int deadlineMs,
                               const std::function<void(const std::vector<size_t>&)>& watch) {
    std::vector<std::unique_ptr<test::servent::RawSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = test::servent::RawSocket::connectTo(port);
        if (!socket || !socket->send("GET /get/0/tune.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n"))
            return {};
        sockets.push_back(std::move(socket));
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    std::vector<size_t> sizes(sockets.size(), 0);
    for (;;) {
        bool open = false;
        for (size_t i = 0; i < sockets.size(); ++i) {
            sockets[i]->pump();
            sizes[i] = sockets[i]->received().size();
            open = open || !sockets[i]->closed();
        }
        watch(sizes);
        if (!open || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(2ms);
    }
    std::vector<std::string> replies;
    for (auto& socket : sockets) replies.push_back(socket->closed() ? socket->received() : "");
    return replies;
}

std::string body(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST(TransferRates, ALiftedCeilingServesAFileWhole) {
    // At 4,096 bytes a tick these 8 MB would take 41 s; the deadline is a quarter of that.
    SharingServent servent(8 * 1000 * 1000, "ulpertick=0\n");
    ASSERT_TRUE(servent.start());
    const auto began = Clock::now();
    std::vector<std::string> replies = fetch(servent.port, 1, kWaitMs, [](const auto&) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("HTTP 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(body(replies[0]) == servent.song) << "received " << replies[0].size();
    std::printf("figure: lifted ceiling, 8 MB in %.3f s (%.1f MB/s)\n", seconds, 8 / seconds);
}

TEST(TransferRates, AGlobalLimitHoldsAllUploadsToItsRateShared) {
    // Two uploads of 150 kB under 100 kB/s for both: about 3 s in all, each getting half.
    constexpr size_t kSize = 150000;
    constexpr double kRate = 100000;
    SharingServent servent(kSize, "ulpertick=0\nthrottle=1\nulrate=100000\n");
    ASSERT_TRUE(servent.start());
    const auto began = Clock::now();
    double worstExcess = 0;
    bool checkedHalfWay = false;
    std::vector<std::string> replies =
        fetch(servent.port, 2, 3 * kWaitMs, [&](const std::vector<size_t>& sizes) {
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            const double total = static_cast<double>(sizes[0] + sizes[1]);
            // Never ahead of the rate by more than the bucket's 100 ms and the two headers.
            worstExcess = std::max(worstExcess, total - kRate * (seconds + 0.1) - 400);
            if (!checkedHalfWay && total >= kSize) {
                checkedHalfWay = true;
                // Half way, each has had about half: shared, not one after the other.
                for (size_t size : sizes) {
                    EXPECT_GT(static_cast<double>(size), 0.3 * total);
                    EXPECT_LT(static_cast<double>(size), 0.7 * total);
                }
            }
        });
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_EQ(replies.size(), 2u);
    for (const std::string& reply : replies) EXPECT_TRUE(body(reply) == servent.song);
    EXPECT_TRUE(checkedHalfWay);
    EXPECT_LE(worstExcess, 0) << "bytes beyond what the limit allows";
    std::printf("figure: global limit 100 kB/s, 2 x 150 kB in %.2f s (%.1f kB/s together)\n",
                seconds, 2 * kSize / seconds / 1000);
}

}  // namespace
}  // namespace tessorin
