// The real executable, three copies in their own directories, configured only through their
// settings and net files: the first finds the second from its net file, both answer the Pings
// and Queries of a peer written here, the second serves a GET, the third follows a download
// queued in its net file to the end, and all end cleanly on SIGTERM, writing their files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer/Guid.h"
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
namespace wire = test::wire;

constexpr int kWaitMs = 10000;

// One copy of the program in its own directory.
struct Copy {
    Sandbox box;
    int port = test::freeLoopbackPort();
    std::unique_ptr<ServentProcess> process;

    // The settings every copy gets, then `extra`.
    void configure(const std::string& extra) {
        box.writeFile("tessorin.ini", "[tessorin]\nport=" + std::to_string(port) +
                                          "\ndatabasepath=" + box.sharedDir() +
                                          "\ndownloadpath=" + box.downloadDir() + "\n" + extra);
        process = std::make_unique<ServentProcess>(box.root());
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(RealExecutable, ThreeCopiesFindEachOtherAnswerServeAndDownload) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Copy first, second, third;
    const std::string firstSong = test::patternBytes(12000, 41);
    const std::string secondSong = test::patternBytes(25000, 42);
    const std::string secondId = "00112233445566778899AABBCCDDEEFF";
    first.box.writeFile("shared/first tune.mp3", firstSong);
    second.box.writeFile("shared/second tune.mp3", secondSong);

    // The first wants two links (the outside peer below and one more) and knows the second
    // among three loopback ports where nothing listens: four hosts, so nothing else is added.
    // Each host has its own loopback address, as servents on their own machines would: a
    // servent does not dial an address that already stands in its connection list, and the
    // outside peer's connection shows 127.0.0.1.
    first.configure("keepupnet=2\nconspeed=64\n");
    const std::string secondEntry = "127.0.0.2:" + std::to_string(second.port);
    std::vector<std::string> hosts;
    for (int i = 0; i < 3; ++i)
        hosts.push_back("127.0.0." + std::to_string(3 + i) + ":" +
                        std::to_string(test::freeLoopbackPort()));
    hosts.insert(hosts.begin() + 1, secondEntry);
    std::string net;
    for (const std::string& h : hosts) net += h + "\n";
    first.box.writeFile("tessorin.net", net + "\n");
    second.configure("keepupnet=0\nconspeed=256\nclientid128=" + secondId + "\n");

    ASSERT_TRUE(second.process->start());
    ASSERT_TRUE(first.process->start());
    ASSERT_TRUE(test::waitForListening(second.port, kWaitMs));
    ASSERT_TRUE(test::waitForListening(first.port, kWaitMs));
    auto peer = wire::OutsidePeer::join(first.port, kWaitMs);
    ASSERT_NE(peer, nullptr);

    // Pings two hops far until both copies answer: the first has found the second.
    std::map<uint16_t, wire::Pong> pongs;
    std::vector<Guid> pings;
    ASSERT_TRUE(waitFor(
        [&] {
            Frame ping{wire::randomGuid(), 0x00, 2, 0, ""};
            pings.push_back(ping.guid);
            peer->send(ping);
            peer->gather([&](const std::vector<Frame>&) { return false; }, 300);
            for (const Frame& f : peer->messages()) {
                wire::Pong pong;
                if (f.function == 0x01 && std::count(pings.begin(), pings.end(), f.guid) &&
                    wire::parsePong(f.payload, pong))
                    pongs[pong.port] = pong;
            }
            return pongs.size() >= 2;
        },
        kWaitMs))
        << pongs.size() << " copies answered";
    ASSERT_EQ(pongs.count(static_cast<uint16_t>(first.port)), 1u);
    ASSERT_EQ(pongs.count(static_cast<uint16_t>(second.port)), 1u);
    EXPECT_EQ(pongs[first.port].files, 1u);
    EXPECT_EQ(pongs[first.port].kilobytes, 11u);
    EXPECT_EQ(pongs[second.port].files, 1u);
    EXPECT_EQ(pongs[second.port].kilobytes, 24u);

    // A Query two hops far: one hit from each copy, with its size and speed.
    const Frame query{wire::randomGuid(), 0x80, 2, 0, wire::queryPayload(0, "tune")};
    peer->send(query);
    std::map<uint16_t, wire::QueryHit> hits;
    peer->gather(
        [&](const std::vector<Frame>& all) {
            for (const Frame& f : all) {
                wire::QueryHit hit;
                if (f.function == 0x81 && f.guid == query.guid &&
                    wire::parseQueryHit(f.payload, hit))
                    hits[hit.port] = hit;
            }
            return hits.size() >= 2;
        },
        kWaitMs);
    ASSERT_EQ(hits.size(), 2u);
    const wire::QueryHit& fromFirst = hits[first.port];
    const wire::QueryHit& fromSecond = hits[second.port];
    ASSERT_EQ(fromFirst.hits.size(), 1u);
    ASSERT_EQ(fromSecond.hits.size(), 1u);
    EXPECT_EQ(fromFirst.hits[0].name, "first tune.mp3");
    EXPECT_EQ(fromFirst.hits[0].fileSize, firstSong.size());
    EXPECT_EQ(fromFirst.speed, 64u);
    EXPECT_EQ(fromSecond.hits[0].name, "second tune.mp3");
    EXPECT_EQ(fromSecond.hits[0].fileSize, secondSong.size());
    EXPECT_EQ(fromSecond.speed, 256u);
    EXPECT_EQ(guidToHex(fromSecond.servent), secondId);

    // The second serves the file its hit names.
    const std::string index = std::to_string(fromSecond.hits[0].fileIndex);
    bool closed = false;
    std::string reply = wire::exchange(
        second.port, "GET /get/" + index + "/second tune.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n",
        closed, kWaitMs);
    EXPECT_TRUE(closed);
    const std::string header =
        "HTTP 200 OK\r\nServer: Tessorin\r\nContent-type:application/binary\r\nContent-length:" +
        std::to_string(secondSong.size()) + "\r\n\r\n";
    ASSERT_EQ(reply.substr(0, header.size()), header);
    EXPECT_TRUE(reply.substr(header.size()) == secondSong);

    // The third starts with that file in the download queue of its net file.
    third.configure("keepupnet=0\n");
    third.box.writeFile("tessorin.net", "\nsecond tune.mp3\n" + second.host() + ":" + index + ":" +
                                            secondId + "\n");
    ASSERT_TRUE(third.process->start());
    EXPECT_TRUE(waitFor(
        [&] { return third.box.readFile("downloads/second tune.mp3") == secondSong; }, kWaitMs));

    for (Copy* copy : {&first, &second, &third}) {
        copy->process->signal(SIGTERM);
        EXPECT_EQ(copy->process->waitForExit(kWaitMs), 0) << copy->host();
    }
    // The first saved its link to the second ahead of the hosts it never reached; the third's
    // download is complete, so nothing of it is saved.
    EXPECT_EQ(firstLine(first.box.readFile("tessorin.net")), secondEntry);
    std::string thirdNet = third.box.readFile("tessorin.net");
    EXPECT_EQ(thirdNet.substr(thirdNet.find("\n\n") + 2), "") << thirdNet;
    for (Copy* copy : {&first, &second, &third}) {
        std::string ini = copy->box.readFile("tessorin.ini");
        EXPECT_NE(ini.find("\nclientid128="), std::string::npos) << ini;
        EXPECT_NE(ini.find("\nSelectedWnd=0"), std::string::npos) << ini;
    }
    EXPECT_NE(second.box.readFile("tessorin.ini").find("\nclientid128=" + secondId + "\n"),
              std::string::npos);
}

// A copy killed outright in the middle of a download has not rewritten its net file, so the
// next start finds the download queued there again and continues the partial file.
TEST(RealExecutable, ADownloadKilledHalfWayResumesAtTheNextStart) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Copy holder, downloader;
    const std::string song = test::patternBytes(600000, 43);
    const std::string holderId = "0123456789ABCDEF0123456789ABCDEF";
    holder.box.writeFile("shared/big tune.mp3", song);
    holder.configure("keepupnet=0\nclientid128=" + holderId + "\n");
    downloader.configure("keepupnet=0\n");
    const std::string queued = "\nbig tune.mp3\n" + holder.host() + ":0:" + holderId + "\n";
    downloader.box.writeFile("tessorin.net", queued);

    ASSERT_TRUE(holder.process->start());
    ASSERT_TRUE(test::waitForListening(holder.port, kWaitMs));
    ASSERT_TRUE(downloader.process->start());
    const std::string target = "downloads/big tune.mp3";
    ASSERT_TRUE(waitFor([&] { return downloader.box.readFile(target).size() >= 100000; }, kWaitMs));
    downloader.process->signal(SIGKILL);
    EXPECT_EQ(downloader.process->waitForExit(kWaitMs), -1);
    const std::string partial = downloader.box.readFile(target);
    ASSERT_LT(partial.size(), song.size());
    EXPECT_TRUE(partial == song.substr(0, partial.size()));
    EXPECT_EQ(downloader.box.readFile("tessorin.net"), queued);

    ASSERT_TRUE(downloader.process->start());
    EXPECT_TRUE(waitFor([&] { return downloader.box.readFile(target) == song; }, kWaitMs));
    for (Copy* copy : {&holder, &downloader}) {
        copy->process->signal(SIGTERM);
        EXPECT_EQ(copy->process->waitForExit(kWaitMs), 0) << copy->host();
    }
    std::string net = downloader.box.readFile("tessorin.net");
    EXPECT_EQ(net.substr(net.find("\n\n") + 2), "") << net;
}

// The hits a holder gives an outside peer's Query for `text`, by file name.
std::map<std::string, wire::Hit> hitsFor(int port, const std::string& text, size_t expected) {
    std::map<std::string, wire::Hit> byName;
    auto peer = wire::OutsidePeer::join(port, kWaitMs);
    if (!peer) return byName;
    const Frame query{wire::randomGuid(), 0x80, 1, 0, wire::queryPayload(0, text)};
    peer->send(query);
    peer->gather(
        [&](const std::vector<Frame>& all) {
            for (const Frame& f : all) {
                wire::QueryHit hit;
                if (f.function != 0x81 || !(f.guid == query.guid) ||
                    !wire::parseQueryHit(f.payload, hit))
                    continue;
                for (const wire::Hit& h : hit.hits) byName[h.name] = h;
            }
            return byName.size() >= expected;
        },
        kWaitMs);
    return byName;
}

// Many files from one host at once: the holder hands on each connection whose request line
// has arrived before it counts what still waits, and the downloader opens only
// "maxdlperhost" connections to that host while the rest stay queued; every file arrives.
TEST(RealExecutable, ThirtyTwoDownloadsFromOneHostAllComplete) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Copy holder;
    const std::string holderId = "00112233445566778899AABBCCDDEE01";
    std::map<std::string, std::string> songs;
    for (int i = 0; i < 32; ++i) {
        std::string name = "many tune " + std::to_string(i) + ".mp3";
        songs[name] = test::patternBytes(30000 + 997 * i, static_cast<uint8_t>(i));
        holder.box.writeFile("shared/" + name, songs[name]);
    }
    holder.configure("keepupnet=0\nclientid128=" + holderId + "\n");
    ASSERT_TRUE(holder.process->start());
    ASSERT_TRUE(test::waitForListening(holder.port, kWaitMs));
    std::map<std::string, wire::Hit> hits;
    ASSERT_TRUE(waitFor(
        [&] {
            hits = hitsFor(holder.port, "many tune", songs.size());
            return hits.size() == songs.size();
        },
        kWaitMs));

    // Each case: the downloader's bound on connections to one host, and what it adds.
    struct Case {
        const char* name;
        std::string settings;
    };
    for (const Case& c : {Case{"four at a time", ""}, Case{"all at once", "maxdlperhost=32\n"}}) {
        SCOPED_TRACE(c.name);
        Copy downloader;
        std::string net = "\n";
        for (const auto& [name, hit] : hits)
            net += name + "\n" + holder.host() + ":" + std::to_string(hit.fileIndex) + ":" +
                   holderId + "\n";
        downloader.configure("keepupnet=0\nmaxdl=32\nbusyretry=1\n" + c.settings);
        downloader.box.writeFile("tessorin.net", net);
        ASSERT_TRUE(downloader.process->start());
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto& [name, bytes] : songs)
                    if (downloader.box.readFile("downloads/" + name) != bytes) return false;
                return true;
            },
            3 * kWaitMs));
        downloader.process->signal(SIGTERM);
        EXPECT_EQ(downloader.process->waitForExit(kWaitMs), 0);
        const std::string log = downloader.process->errorLog();
        EXPECT_EQ(log.find("download failed"), std::string::npos) << log;
        std::string saved = downloader.box.readFile("tessorin.net");
        EXPECT_EQ(saved.substr(saved.find("\n\n") + 2), "") << saved;
    }
    holder.process->signal(SIGTERM);
    EXPECT_EQ(holder.process->waitForExit(kWaitMs), 0);
}

// A holder whose one waiting place for an address is taken answers a further file request
// from it at once: 503 with Retry-After to HTTP/1.1, the busy status to the servent's own
// requests. The downloader shows "Busy, retrying" and gets the file once the place is free.
TEST(RealExecutable, ABusyHolderRefusesWithAReplyAndTheDownloadIsAskedAgain) {
    Sandbox home;
    test::ui::ScopedEnv homeEnv("HOME", home.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", home.path(".config"));
    Copy holder, downloader;
    const std::string holderId = "00112233445566778899AABBCCDDEE02";
    const std::string song = test::patternBytes(40000, 7);
    holder.box.writeFile("shared/busy tune.mp3", song);
    holder.configure("keepupnet=0\nmaxpendingperip=1\nclientid128=" + holderId + "\n");
    ASSERT_TRUE(holder.process->start());
    ASSERT_TRUE(test::waitForListening(holder.port, kWaitMs));
    // Requests that have arrived are not waiting: eight sent at once from one address, with
    // one waiting place for it, are all served.
    {
        std::vector<std::unique_ptr<test::servent::RawSocket>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(test::servent::RawSocket::connectTo(holder.port));
            ASSERT_NE(clients.back(), nullptr);
            ASSERT_TRUE(clients.back()->send(
                "GET /get/0/busy tune.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n"));
        }
        EXPECT_TRUE(waitFor(
            [&] {
                bool all = true;
                for (auto& c : clients) {
                    c->pump();
                    all = all && c->closed();
                }
                return all;
            },
            kWaitMs));
        for (auto& c : clients)
            EXPECT_EQ(c->received().substr(0, 13), "HTTP 200 OK\r\n")
                << c->received().substr(0, 40);
    }
    // The one waiting place: a connection that says nothing.
    auto idle = test::servent::RawSocket::connectTo(holder.port);
    ASSERT_NE(idle, nullptr);

    struct Case {
        const char* name;
        std::string request;
        std::string replyStart;
    };
    const Case cases[] = {
        {"HTTP/1.1", "GET /get/0/busy tune.mp3 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n"},
        {"HTTP/1.0", "GET /get/0/busy tune.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n",
         "HTTP 569 Busy\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A connection the holder takes before its request has arrived is closed unanswered;
        // the request is then made again.
        std::string reply;
        bool closed = false;
        for (int attempt = 0; attempt < 5 && reply.empty(); ++attempt)
            reply = wire::exchange(holder.port, c.request, closed, kWaitMs);
        EXPECT_TRUE(closed);
        EXPECT_EQ(reply.substr(0, c.replyStart.size()), c.replyStart) << reply;
    }

    downloader.configure("keepupnet=0\nbusyretry=1\n");
    downloader.box.writeFile("tessorin.net",
                             "\nbusy tune.mp3\n" + holder.host() + ":0:" + holderId + "\n");
    ASSERT_TRUE(downloader.process->start());
    EXPECT_TRUE(waitFor(
        [&] { return downloader.process->errorLog().find("Busy, retrying") != std::string::npos; },
        kWaitMs))
        << downloader.process->errorLog();
    idle->close();
    EXPECT_TRUE(waitFor([&] { return downloader.box.readFile("downloads/busy tune.mp3") == song; },
                        kWaitMs));
    for (Copy* copy : {&holder, &downloader}) {
        copy->process->signal(SIGTERM);
        EXPECT_EQ(copy->process->waitForExit(kWaitMs), 0) << copy->host();
    }
    EXPECT_EQ(downloader.process->errorLog().find("download failed"), std::string::npos)
        << downloader.process->errorLog();
}

}  // namespace
}  // namespace tessorin
