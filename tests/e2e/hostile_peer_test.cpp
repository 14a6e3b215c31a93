// The real executable meets peers and downloaders that send it what no sound servent sends:
// after each of them it still answers a peer's Ping, serves its files and refuses what names
// nothing it shares, and it ends cleanly at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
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

using test::Sandbox;
using test::ServentProcess;
using test::servent::Frame;
using test::servent::le32;
namespace wire = test::wire;

// Upper bound for each single wait, not for the test as a whole; the two GIV loops near the end
// share one such span.
constexpr int kWaitMs = 10000;
const char* const kServentId = "FEDCBA9876543210FEDCBA9876543210";
// Both replies are compared byte for byte, line ends included. Here the status line carries no
// version after "HTTP", unlike the one in kRefusal.
const char* const kNotFound = "HTTP 404\r\nContent-Type: text/html\r\n\r\n<B>404 NOT FOUND</B>\n";
const char* const kRefusal =
    "HTTP 200 OK\r\nContent-Type: text/html\r\n\r\nThis isn't a web server, it's a Tessorin "
    "server.\n";

std::string handshake() {
    return "TESSORIN CONNECT/0.4\n\n";
}

// Builds 23 bytes: a 16-byte GUID, the function, 5, 0 and a 4-byte little-endian length. The
// length is written as given and never checked against what follows, which lets visits() declare
// 0x7FFFFFFF before only 5000 bytes, or -1, which goes out as FF FF FF FF.
std::string header(uint8_t function, int32_t length) {
    Guid guid = wire::randomGuid();
    std::string out(reinterpret_cast<const char*>(guid.bytes.data()), 16);
    out += static_cast<char>(function);
    out += static_cast<char>(5);
    out += static_cast<char>(0);
    out += le32(static_cast<uint32_t>(length));
    return out;
}

// Declares the payload's true size, so a visit built with this is malformed only inside its
// payload or by its function number.
std::string message(uint8_t function, const std::string& payload) {
    return header(function, static_cast<int32_t>(payload.size())) + payload;
}

// Turns an identifier into the 16 raw bytes a Push starts with. The parse is not checked here, so
// pass 32 hex digits.
std::string guidBytes(const std::string& hex) {
    Guid guid;
    guidFromHex(hex, guid);
    return std::string(reinterpret_cast<const char*>(guid.bytes.data()), 16);
}

// Bytes a visitor sends; for a request the reply it must get (empty: nothing in particular,
// only that the servent goes on).
struct Visit {
    const char* what;
    std::string bytes;
    std::string reply;
};

std::vector<Visit> visits() {
    std::string noLineEnd(8000, 'q');
    return {
        {"bytes without a line end", noLineEnd, ""},
        {"a header declaring 2 GiB",
         handshake() + header(0x80, 0x7FFFFFFF) + std::string(5000, 'z'), ""},
        {"a negative payload length", handshake() + header(0x00, -1), ""},
        {"a Query without its NUL",
         handshake() + message(0x80, std::string(2, '\0') + std::string(300, 'a')), ""},
        {"a QueryHit of 255 results cut short",
         handshake() +
             message(0x81, std::string("\xFF\x01\x02\x7F\x00\x00\x01\x00\x00\x00\x00", 11) + "abc"),
         ""},
        {"a Pong of three bytes", handshake() + message(0x01, "abc"), ""},
        {"a Push for a file index far out",
         handshake() + message(0x40, guidBytes(kServentId) + le32(1000000000) +
                                         std::string("\x7F\x00\x00\x01\x01\x02", 6)),
         ""},
        {"an unknown function", handshake() + message(0x33, std::string(40, 'u')), ""},
        {"a GIV no download waits for", "GIV 0:" + std::string(kServentId) + "/x.mp3\n\n", ""},
        {"a request line of 2000 characters",
         "GET /" + std::string(2000, 'x') + " HTTP/1.0\r\n\r\n", ""},
        {"a path out of the shared folder",
         "GET /get/0/../../tessorin.ini HTTP/1.0\r\nA: b\r\n\r\n", kNotFound},
        {"a file index past 32 bits",
         "GET /get/99999999999999999999/fine tune.mp3 HTTP/1.0\r\nRange: bytes=-5\r\n\r\n",
         kNotFound},
        {"a NUL escaped into the name", "GET /get/0/fine%00tune.mp3 HTTP/1.0\r\nA: b\r\n\r\n",
         kNotFound},
        {"a lone escape at the end", "GET /get/0/fine tune.mp3% HTTP/1.0\r\nA: b\r\n\r\n",
         kNotFound},
        {"no file request at all", "GET / HTTP/1.0\r\nA: b\r\n\r\n", kRefusal},
        // A HEAD request (curl -I) gets the header its GET would get and no body.
        {"a HEAD request for a shared file",
         "HEAD /get/0/fine tune.mp3 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: Tessorin\r\nContent-Type: application/binary\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 9000\r\nConnection: close\r\n\r\n"},
        {"a HEAD request for no file", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 49\r\n"
         "Connection: close\r\n\r\n"},
    };
}

// A servent under attack, in a sandbox of its own and a home of its own: "keepupnet" off, its
// port, shares, download folder and identifier, and the settings a test adds.
class HostileVisitors : public ::testing::Test {
  protected:
    ServentProcess& start(const std::string& settings = "") {
        box.writeFile("tessorin.ini", "[tessorin]\nkeepupnet=0\nport=" + std::to_string(port) +
                                          "\ndatabasepath=" + box.sharedDir() +
                                          "\ndownloadpath=" + box.downloadDir() +
                                          "\nclientid128=" + kServentId + "\n" + settings);
        servent_ = std::make_unique<ServentProcess>(box.root());
        started_ = servent_->start() && test::waitForListening(port, kWaitMs);
        return *servent_;
    }
    bool started() const { return started_; }

    Sandbox home;
    test::ui::ScopedEnv homeEnv{"HOME", home.root()};
    test::ui::ScopedEnv configEnv{"XDG_CONFIG_HOME", home.path(".config")};
    Sandbox box;
    const int port = test::freeLoopbackPort();

  private:
    std::unique_ptr<ServentProcess> servent_;
    bool started_ = false;
};

TEST_F(HostileVisitors, TheServentGoesOnAnsweringAndEndsCleanly) {
    const std::string song = test::patternBytes(9000, 77);
    box.writeFile("shared/fine tune.mp3", song);
    // Every visitor and checking peer comes from 127.0.0.1 and the visitors stay linked: the
    // links per address are raised past them.
    ServentProcess& servent = start("maxlinksperip=32\n");
    ASSERT_TRUE(started());

    std::vector<std::unique_ptr<test::servent::RawSocket>> keptOpen;
    for (const Visit& visit : visits()) {
        SCOPED_TRACE(visit.what);
        if (visit.reply.empty()) {
            // The visitor stays connected while a sound peer checks the servent.
            auto socket = test::servent::RawSocket::connectTo(port);
            ASSERT_NE(socket, nullptr);
            socket->send(visit.bytes);
            keptOpen.push_back(std::move(socket));
        } else {
            bool closed = false;
            EXPECT_EQ(wire::exchange(port, visit.bytes, closed, kWaitMs), visit.reply);
            EXPECT_TRUE(closed);
        }
        auto peer = wire::OutsidePeer::join(port, kWaitMs);
        ASSERT_NE(peer, nullptr) << "no handshake any more";
        const Frame ping{wire::randomGuid(), 0x00, 1, 0, ""};
        peer->send(ping);
        const auto& got = peer->gather(
            [&](const std::vector<Frame>& all) {
                for (const Frame& f : all) {
                    if (f.function == 0x01 && f.guid == ping.guid) return true;
                }
                return false;
            },
            kWaitMs);
        bool answered = false;
        for (const Frame& f : got) answered |= f.function == 0x01 && f.guid == ping.guid;
        EXPECT_TRUE(answered) << "no Pong";
    }

    // Its file is still served whole.
    bool closed = false;
    std::string reply =
        wire::exchange(port, "GET /get/0/fine tune.mp3 HTTP/1.0\r\nA: b\r\n\r\n", closed, kWaitMs);
    EXPECT_TRUE(closed);
    ASSERT_GE(reply.size(), song.size());
    EXPECT_TRUE(reply.substr(reply.size() - song.size()) == song);

    // A Push naming its file makes it connect to the pusher with "GIV" and serve the request
    // sent back on that connection.
    test::servent::RawListener downloader;
    ASSERT_GT(downloader.port(), 0);
    auto pusher = wire::OutsidePeer::join(port, kWaitMs);
    ASSERT_NE(pusher, nullptr);
    pusher->send(Frame{wire::randomGuid(), 0x40, 2, 0,
                       guidBytes(kServentId) + le32(0) + test::servent::ipBytes("127.0.0.1") +
                           test::servent::le16(static_cast<uint16_t>(downloader.port()))});
    std::unique_ptr<test::servent::RawSocket> giv;
    const std::string givLine = "GIV 0:" + std::string(kServentId) + "/fine tune.mp3\n\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!giv) giv = downloader.accept();
        if (giv) {
            giv->pump();
            if (giv->received().size() >= givLine.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(giv, nullptr);
    ASSERT_EQ(giv->received(), givLine);
    giv->received().clear();
    ASSERT_TRUE(giv->send("GET /get/0/fine tune.mp3 HTTP/1.0\r\nA: b\r\n\r\n"));
    while (!giv->closed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        giv->pump();
    }
    EXPECT_TRUE(giv->closed());
    ASSERT_GE(giv->received().size(), song.size());
    EXPECT_TRUE(giv->received().substr(giv->received().size() - song.size()) == song);

    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
}

// Many links whose peers all push one third-party address make the servent dial it only
// "pushdialsperip" times a minute, whatever each link may push; a legitimate peer's Ping is
// still answered at once.
TEST_F(HostileVisitors, PushesFromManyLinksDialOneAddressAFewTimesAMinute) {
    box.writeFile("shared/fine tune.mp3", test::patternBytes(900, 7));
    ServentProcess& servent = start();
    ASSERT_TRUE(started());
    const auto scanDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (servent.errorLog().find("scan finished") == std::string::npos &&
           std::chrono::steady_clock::now() < scanDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(servent.errorLog().find("scan finished"), std::string::npos);

    // The third party: takes every connection and closes it at once.
    test::servent::RawListener victim(0, "127.0.0.77");
    ASSERT_GT(victim.port(), 0);
    const std::string push = guidBytes(kServentId) + le32(0) +
                             test::servent::ipBytes("127.0.0.77") +
                             test::servent::le16(static_cast<uint16_t>(victim.port()));
    constexpr int kLinks = 12;
    std::vector<int> links;
    for (int i = 0; i < kLinks; ++i) {
        int fd = test::hostile::joinFrom(test::hostile::sourceAddress(7, i), port, kWaitMs);
        ASSERT_GE(fd, 0) << "link " << i;
        links.push_back(fd);
    }
    int dials = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        if (round < 20) {
            for (int fd : links) test::hostile::sendAll(fd, message(0x40, push), 1000);
        }
        while (auto dialled = victim.accept()) ++dials;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(dials, 3) << "dials in 3 s";
    EXPECT_GE(dials, 1);
    const int64_t pong = test::hostile::pongMilliseconds(port, "127.0.8.1", kWaitMs);
    EXPECT_GE(pong, 0);
    RecordProperty("dials", dials);
    RecordProperty("pong_ms", static_cast<int>(pong));
    std::printf("push relay: %d dials in 3 s from %d links, legitimate Pong in %lld ms\n", dials,
                kLinks, static_cast<long long>(pong));
    for (int fd : links) test::hostile::resetClose(fd);
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
}

// Idle links cannot hold the servent off the network: one address gets "maxlinksperip" links
// and no more, and when idle links from many addresses take every slot, a new peer replaces
// the one silent longest past "idlelinktimeout".
TEST_F(HostileVisitors, IdleLinksNeitherTakeEverySlotNorHoldThem) {
    ServentProcess& servent = start("maxlinks=8\nidlelinktimeout=1\n");
    ASSERT_TRUE(started());

    // One address asks for every slot: it holds four.
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        int fd = test::hostile::joinFrom("127.0.6.1", port, 2000);
        if (fd >= 0) held.push_back(fd);
    }
    EXPECT_EQ(held.size(), 4u);
    // Four more addresses fill the other slots and stay silent.
    for (int i = 0; i < 4; ++i) {
        int fd = test::hostile::joinFrom(test::hostile::sourceAddress(6, i), port, 2000);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // Past the idle time a new peer still links, and its Ping is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const int64_t pong = test::hostile::pongMilliseconds(port, "127.0.5.1", kWaitMs);
    EXPECT_GE(pong, 0) << "the new peer was refused";
    int closed = 0;
    for (int fd : held) {
        char byte;
        closed += ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
    }
    EXPECT_EQ(closed, 1) << "one idle link gave up its slot";
    std::printf("idle links: %zu held of 8 asked from one address, new peer's Pong in %lld ms\n",
                held.size() - 4, static_cast<long long>(pong));
    for (int fd : held) test::hostile::resetClose(fd);
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
}

// Shares hold what is inside them: a link in a shared folder that leads outside is not
// shared, one that stays inside is, and a shared file swapped for a link after the scan is
// not served (its bytes never leave) and the shares are scanned again.
TEST_F(HostileVisitors, LinksOutsideTheSharesAreNeverServed) {
    const std::string secret = "root:x:0:0:the secret:/root:/bin/sh\n";
    box.writeFile("private/passwd", secret);
    box.writeFile("shared/real.mp3", test::patternBytes(700, 1));
    box.writeFile("shared/swap.mp3", test::patternBytes(600, 2));
    ASSERT_EQ(::symlink(box.path("private/passwd").c_str(), box.path("shared/passwd.mp3").c_str()),
              0);
    ASSERT_EQ(::symlink("real.mp3", box.path("shared/inside.mp3").c_str()), 0);
    ServentProcess& servent = start();
    ASSERT_TRUE(started());
    auto scans = [&] {
        size_t count = 0;
        const std::string log = servent.errorLog();
        for (size_t at = log.find("scan finished"); at != std::string::npos;
             at = log.find("scan finished", at + 1))
            ++count;
        return count;
    };
    auto waitForScans = [&](size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (scans() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return scans() >= count;
    };
    ASSERT_TRUE(waitForScans(1));

    // What a search for "mp3" finds.
    auto peer = wire::OutsidePeer::join(port, kWaitMs);
    ASSERT_NE(peer, nullptr);
    const Frame query{wire::randomGuid(), 0x80, 2, 0, wire::queryPayload(0, "mp3")};
    peer->send(query);
    std::map<std::string, uint32_t> found;
    const auto& got = peer->gather(
        [&](const std::vector<Frame>& all) {
            for (const Frame& f : all)
                if (f.function == 0x81 && f.guid == query.guid) return true;
            return false;
        },
        kWaitMs);
    for (const Frame& f : got) {
        wire::QueryHit hit;
        if (f.function != 0x81 || !wire::parseQueryHit(f.payload, hit)) continue;
        for (const wire::Hit& h : hit.hits) found[h.name] = h.fileIndex;
    }
    EXPECT_EQ(found.count("passwd.mp3"), 0u) << "a link out of the shares was shared";
    EXPECT_EQ(found.count("inside.mp3"), 1u) << "a link inside the shares was not";
    ASSERT_EQ(found.count("swap.mp3"), 1u);

    // The shared file is swapped for a link to the secret after the scan.
    ASSERT_EQ(::unlink(box.path("shared/swap.mp3").c_str()), 0);
    ASSERT_EQ(::symlink(box.path("private/passwd").c_str(), box.path("shared/swap.mp3").c_str()),
              0);
    bool closed = false;
    const std::string reply = wire::exchange(
        port,
        "GET /get/" + std::to_string(found["swap.mp3"]) + "/swap.mp3 HTTP/1.0\r\nA: b\r\n\r\n",
        closed, kWaitMs);
    EXPECT_EQ(reply.find("the secret"), std::string::npos) << reply;
    EXPECT_EQ(reply.rfind("HTTP 404", 0), 0u) << reply;
    EXPECT_TRUE(waitForScans(2)) << "no rescan after the swap";
    std::printf("links: passwd.mp3 %s, swapped file answered \"%s\"\n",
                found.count("passwd.mp3") ? "shared" : "not shared",
                reply.substr(0, reply.find('\r')).c_str());
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
}

}  // namespace
}  // namespace tessorin
