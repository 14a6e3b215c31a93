// The real executable under a mix of attacks from many loopback addresses for three times its
// time-outs of waiting connections (shortened through its settings), while one sound peer
// searches and downloads: the peer gets its Pongs, hits and files whole, the servent's
// descriptors and memory stay within bounds, and it ends cleanly on SIGTERM with its files
// written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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
using Clock = std::chrono::steady_clock;
using test::servent::Frame;
namespace hostile = test::hostile;
namespace wire = test::wire;

constexpr int kWaitMs = 10000;
// How long a connection may wait for its first line ("pendingtimeout", "pushtimeout"): the
// defaults' 30 s made short, so the run passes three of them in 15 s.
constexpr int kWaitingSeconds = 5;
constexpr int kSoakSeconds = 3 * kWaitingSeconds;
const char* const kServentId = "0123456789ABCDEF0123456789ABCDEF";
// The sound peer's deadlines: generous, since the attacks load the machine as well.
constexpr int kPongMs = 2000;
constexpr int kHitMs = 3000;
constexpr int kDownloadMs = 10000;
constexpr int kWebMs = 2000;
// Links that send Pushes at one third host.
constexpr int kPushers = 8;
// Bounds the servent must keep meanwhile.
constexpr int kMostDescriptors = 200;
constexpr int64_t kMostGrowthKiB = 96 * 1024;

std::string frame(uint8_t function, uint8_t ttl, const std::string& payload,
                  Guid guid = wire::randomGuid()) {
    Frame f;
    f.guid = guid;
    f.function = function;
    f.ttl = ttl;
    f.payload = payload;
    return test::servent::frameBytes(f);
}

// Peers that ask and never read, and peers that answer them with large QueryHits, until
// stopped.
class UnreadReplies {
  public:
    UnreadReplies(int port, int links) {
        for (int n = 0; n < links; ++n) {
            askers_.push_back(
                hostile::joinFrom(hostile::sourceAddress(20, n), port, kWaitMs, 4096));
            answerers_.push_back(hostile::joinFrom(hostile::sourceAddress(21, n), port, kWaitMs));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~UnreadReplies() {
        stop_ = true;
        thread_.join();
        for (int fd : askers_) hostile::resetClose(fd);
        for (int fd : answerers_) hostile::resetClose(fd);
    }
    bool joined() const {
        return std::none_of(askers_.begin(), askers_.end(), [](int fd) { return fd < 0; }) &&
               std::none_of(answerers_.begin(), answerers_.end(), [](int fd) { return fd < 0; });
    }

  private:
    void run() {
        const std::string body(64 * 1024, 'h');
        while (!stop_) {
            for (size_t n = 0; n < askers_.size() && !stop_; ++n) {
                if (askers_[n] < 0 || answerers_[n] < 0) continue;
                Guid guid = wire::randomGuid();
                hostile::sendAll(askers_[n], frame(0x80, 1, std::string(2, '\0') + "zz zz\0", guid),
                                 200);
                std::this_thread::sleep_for(30ms);  // routed before its answer comes
                hostile::sendAll(answerers_[n], frame(0x81, 3, body, guid), 200);
            }
        }
    }
    std::vector<int> askers_, answerers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HostileSoak, ASoundPeerIsServedThroughAllTheAttacksAtOnce) {
    test::Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    test::Sandbox box;
    const int port = test::freeLoopbackPort();
    const int webPort = test::freeLoopbackPort();
    const std::string song = test::patternBytes(200000, 9);
    box.writeFile("shared/fine tune.mp3", song);
    box.writeFile("tessorin.ini", "[tessorin]\nkeepupnet=0\nport=" + std::to_string(port) +
                                      "\ndatabasepath=" + box.sharedDir() + "\ndownloadpath=" +
                                      box.downloadDir() + "\nclientid128=" + kServentId +
                                      "\npendingtimeout=" + std::to_string(kWaitingSeconds) +
                                      "\npushtimeout=" + std::to_string(kWaitingSeconds) +
                                      "\nwebport=" + std::to_string(webPort) +
                                      "\nwebheadtimeout=" + std::to_string(kWaitingSeconds) + "\n");
    test::ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start());
    ASSERT_TRUE(test::waitForListening(port, kWaitMs));
    const pid_t pid = servent.pid();

    // The sound peer joins first; its link is kept through the whole run.
    const int peer = hostile::joinFrom("127.3.9.2", port, kWaitMs);
    ASSERT_GE(peer, 0);
    auto search = [&](int32_t& fileIndex) -> int64_t {
        Frame query;
        query.guid = wire::randomGuid();
        query.function = 0x80;
        query.ttl = 2;
        query.payload = wire::queryPayload(0, "fine tune");
        Frame reply;
        const int64_t ms = hostile::askOverLink(peer, query, 0x81, reply, kHitMs);
        wire::QueryHit hit;
        if (ms < 0 || !wire::parseQueryHit(reply.payload, hit) || hit.hits.size() != 1 ||
            hit.hits[0].name != "fine tune.mp3" || hit.hits[0].fileSize != song.size())
            return -1;
        fileIndex = static_cast<int32_t>(hit.hits[0].fileIndex);
        return ms;
    };
    int32_t index = -1;
    ASSERT_TRUE(test::servent::waitUntil([&] { return search(index) >= 0; },
                                         [] { std::this_thread::sleep_for(100ms); }, kWaitMs));
    // The logged-in web user asks for the status with the access token.
    ASSERT_TRUE(test::servent::waitUntil([&] { return box.exists("webtoken"); },
                                         [] { std::this_thread::sleep_for(20ms); }, kWaitMs));
    std::string token = box.readFile("webtoken");
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    const std::string webHost = "Host: 127.0.0.1:" + std::to_string(webPort) + "\r\n";
    const std::string webStatus = "GET /api/status HTTP/1.1\r\n" + webHost +
                                  "Authorization: Bearer " + token +
                                  "\r\nConnection: close\r\n\r\n";
    const hostile::ProcessFigures idle = hostile::figuresOf(pid);

    // The attacks, each from addresses of its own.
    hostile::ConnectFlood flood(port, "127.10.0.2", 1000, 500);
    hostile::SilentCrowd silent(port, 11, 100);
    hostile::SilentCrowd longLines(port, 12, 20, std::string(8192, 'q'));
    hostile::SilentCrowd noHeaderEnd(port, 14, 20, "GET /get/0/fine tune.mp3 HTTP/1.0\r\nA: b\r\n");
    UnreadReplies unread(port, 4);
    test::servent::RawListener third(0, "127.0.8.3");
    ASSERT_GT(third.port(), 0);
    // Pushes at the third host from many links (each from its own address).
    std::vector<int> pushers;
    for (int n = 0; n < kPushers; ++n)
        pushers.push_back(hostile::joinFrom(hostile::sourceAddress(15, n), port, kWaitMs));
    std::string pushes;
    {
        Guid id;
        guidFromHex(kServentId, id);
        const std::string push = std::string(reinterpret_cast<const char*>(id.bytes.data()), 16) +
                                 test::servent::le32(0) + test::servent::ipBytes("127.0.8.3") +
                                 test::servent::le16(static_cast<uint16_t>(third.port()));
        for (int i = 0; i < 200; ++i) pushes += frame(0x40, 1, push);
    }
    for (int pusher : pushers) {
        if (pusher >= 0) hostile::sendAll(pusher, pushes, kWaitMs);
    }
    // Slow web clients: heads a line at a time from the local user's own address and idle
    // connections from many others.
    const std::string slowHead = "GET / HTTP/1.1\r\n" + webHost;
    hostile::SlowHeads slowWeb(webPort, hostile::repeated("127.0.0.1", 40), slowHead, 1000);
    hostile::SlowHeads idleWeb(webPort, hostile::addressesOf(16, 64), "", 0);
    // Many idle links from one address.
    hostile::SlowHeads oneAddressLinks(port, hostile::repeated("127.17.0.2", 20),
                                       "TESSORIN CONNECT/0.4\n\n", 0);
    // Idle links last: they take every place left for peer links.
    hostile::SilentCrowd idleLinks(port, 13, 40, "TESSORIN CONNECT/0.4\n\n");

    // Rounds past the time-outs of waiting connections: a Ping, a search and a download of the
    // sound peer, and the servent's figures.
    std::vector<std::unique_ptr<test::servent::RawSocket>> reachedThird;
    int64_t worstPong = 0, worstHit = 0, worstDownload = 0, worstWeb = 0;
    hostile::ProcessFigures most = idle;
    int rounds = 0;
    const auto end = Clock::now() + std::chrono::seconds(kSoakSeconds);
    while (Clock::now() < end) {
        SCOPED_TRACE("round " + std::to_string(++rounds));
        const int64_t pong = hostile::pingOverLink(peer, kPongMs);
        EXPECT_GE(pong, 0) << "no Pong in time";
        worstPong = std::max(worstPong, pong < 0 ? int64_t{kPongMs} : pong);
        int32_t found = -1;
        const int64_t hit = search(found);
        EXPECT_GE(hit, 0) << "no hit in time";
        EXPECT_EQ(found, index);
        worstHit = std::max(worstHit, hit < 0 ? int64_t{kHitMs} : hit);
        const auto start = Clock::now();
        bool closed = false;
        const std::string reply = wire::exchange(
            port, "GET /get/" + std::to_string(index) + "/fine tune.mp3 HTTP/1.0\r\nA: b\r\n\r\n",
            closed, kDownloadMs);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(reply.size() >= song.size() &&
                    reply.compare(reply.size() - song.size(), song.size(), song) == 0)
            << "the file did not arrive whole";
        worstDownload = std::max<int64_t>(
            worstDownload,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        std::string webLine;
        const int64_t web =
            hostile::answerMilliseconds(webPort, "127.0.0.1", webStatus, webLine, kWebMs);
        EXPECT_GE(web, 0) << "no web answer in time";
        EXPECT_EQ(webLine, "HTTP/1.1 200 OK");
        worstWeb = std::max(worstWeb, web < 0 ? int64_t{kWebMs} : web);
        while (auto socket = third.accept()) reachedThird.push_back(std::move(socket));
        const hostile::ProcessFigures now = hostile::figuresOf(pid);
        EXPECT_LT(now.descriptors, kMostDescriptors);
        EXPECT_LT(now.residentKiB - idle.residentKiB, kMostGrowthKiB);
        most.descriptors = std::max(most.descriptors, now.descriptors);
        most.residentKiB = std::max(most.residentKiB, now.residentKiB);
        std::this_thread::sleep_for(500ms);
    }
    std::printf(
        "figure: soak | %d rounds | worst pong %lld ms, hit %lld ms, download %lld ms, web "
        "%lld ms | descriptors idle %d most %d | resident idle %lld most %lld KiB | flood %lld "
        "connects | third host reached %zu times\n",
        rounds, static_cast<long long>(worstPong), static_cast<long long>(worstHit),
        static_cast<long long>(worstDownload), static_cast<long long>(worstWeb), idle.descriptors,
        most.descriptors, static_cast<long long>(idle.residentKiB),
        static_cast<long long>(most.residentKiB), static_cast<long long>(flood.connects()),
        reachedThird.size());
    EXPECT_TRUE(unread.joined());
    // Silent connections and unended lines were closed by the servent, not held; of the idle
    // links it kept no more than its most links allow.
    EXPECT_EQ(silent.closedByServent(), static_cast<int>(silent.size()));
    EXPECT_EQ(longLines.closedByServent(), static_cast<int>(longLines.size()));
    EXPECT_EQ(noHeaderEnd.closedByServent(), static_cast<int>(noHeaderEnd.size()));
    EXPECT_GE(idleLinks.closedByServent(), static_cast<int>(idleLinks.size()) - 32);
    // Of the links from one address the servent kept at most "maxlinksperip"; the slow web
    // clients it ended within their head's time; the Pushes of all links together dialled the
    // third host at most "pushdialsperip" times.
    EXPECT_GE(oneAddressLinks.closedByServent(), static_cast<int>(oneAddressLinks.size()) - 4);
    EXPECT_EQ(slowWeb.closedByServent(), static_cast<int>(slowWeb.size()));
    EXPECT_EQ(idleWeb.closedByServent(), static_cast<int>(idleWeb.size()));
    EXPECT_LE(reachedThird.size(), 3u);

    flood.stop();
    struct stat before {};
    ::stat(box.iniPath().c_str(), &before);
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
    // The settings and the net file were written at the end.
    EXPECT_TRUE(box.exists("tessorin.net"));
    EXPECT_NE(box.readFile("tessorin.ini").find("clientid128=" + std::string(kServentId)),
              std::string::npos);
    for (int pusher : pushers) {
        if (pusher >= 0) ::close(pusher);
    }
    ::close(peer);
}

}  // namespace
}  // namespace tessorin
