#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "application/Application.h"
#include "net/Connection.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/DownloadManager.h"
#include "servent/Handshake.h"
#include "servent/NetFile.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/TransferFixtures.h"
#include "transfer/DownloadTransfer.h"
#include "ui/ListRows.h"

namespace tessorin {
namespace {

using test::patternBytes;
using test::pollUntil;
using test::Sandbox;
using test::ScriptedHttpServer;

const std::string kServentHex = "00112233445566778899AABBCCDDEEFF";

std::string location(const std::string& host, int port, const std::string& index,
                     const std::string& id = kServentHex) {
    return host + ":" + std::to_string(port) + ":" + index + ":" + id;
}

// A started servent (listening or not) whose download manager is stepped by the test.
class DownloadManagerTest : public ::testing::Test {
  protected:
    void startServent(bool listening, const std::string& extraIni = {}) {
        port = listening ? test::freeLoopbackPort() : 0;
        test::ServentBuilder builder(box);
        app = builder.settings(extraIni, port).clock(clock).random(random).start();
        ASSERT_EQ(builder.startResult(), 0);
        app->transfers().queue().clear();
    }

    // Appends an item at the tail of the queue, with its row, as the views do.
    void enqueue(const std::string& name, const std::string& where, const std::string& size = "?") {
        app->transfers().queue().append(QueueItem{name, size, where});
    }

    // A server that accepts and never answers: its download keeps running.
    std::string silentHost() {
        servers.push_back(std::make_unique<ScriptedHttpServer>());
        replies.emplace_back();
        return location("127.0.0.1", servers.back()->port(), "3");
    }

    // A server that answers the request with `reply` and closes.
    std::string answeringHost(const std::string& reply) {
        servers.push_back(std::make_unique<ScriptedHttpServer>());
        replies.push_back(reply);
        return location("127.0.0.1", servers.back()->port(), "3");
    }

    void pumpServers() {
        for (size_t i = 0; i < servers.size(); ++i) {
            servers[i]->pump();
            if (i < replies.size() && servers[i]->requestComplete() && !replies[i].empty()) {
                servers[i]->send(replies[i]);
                servers[i]->closeWhenSent();
                replies[i].clear();
            }
        }
    }

    void step() {
        serviceDownloads(*app);
        pumpServers();
    }

    void runUntilNoDownloads() {
        ASSERT_TRUE(pollUntil(
            [&] {
                return app->transfers().downloads().empty() && app->transfers().queue().empty();
            },
            [&] { step(); }));
    }

    std::vector<std::string> column(int col) const {
        std::vector<std::string> texts;
        for (int r = 0; r < app->tables().downloads().table().rowCount(); ++r)
            texts.push_back(app->tables().downloads().table().cellText(r, col));
        return texts;
    }

    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<Application> app;
    int port = 0;
    std::vector<std::unique_ptr<ScriptedHttpServer>> servers;
    std::vector<std::string> replies;
};

TEST(DownloadLocation, Parsing) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        int32_t index;
        bool valid;
    };
    const Case cases[] = {
        {"10.1.2.3:6346:17:00112233445566778899AABBCCDDEEFF", "10.1.2.3", 6346, 17, true},
        {"host.example:7000:0:", "host.example", 7000, 0, true},
        {"10.1.2.3:6346", "10.1.2.3", 6346, 0, false},
        {"10.1.2.3", "10.1.2.3", 6346, 0, false},
        {"10.1.2.3:6346:-4:ID", "10.1.2.3", 6346, 0, false},
        {"10.1.2.3:6346:99999999999:ID", "10.1.2.3", 6346, 0, false},
        {"10.1.2.3:99999:5:ID", "10.1.2.3", 99999 - 65536, 5, true},
        {":6346:5:ID", "", 6346, 5, true},
    };
    for (const Case& c : cases) {
        Location where = Location::parse(c.text);
        EXPECT_EQ(where.valid, c.valid) << c.text;
        EXPECT_EQ(where.host, c.host) << c.text;
        EXPECT_EQ(where.port, c.port) << c.text;
        if (c.valid) {
            EXPECT_EQ(where.fileIndex, c.index) << c.text;
        }
    }
}

TEST_F(DownloadManagerTest, QueuedItemsStartInOrderWithTheLatestOnTop) {
    startServent(false);
    std::vector<std::string> where;
    for (int i = 0; i < 3; ++i) {
        where.push_back(
            answeringHost("HTTP 200 OK\r\nContent-length:5\r\n\r\nfile" + std::to_string(i)));
        enqueue("f" + std::to_string(i) + ".mp3", where.back(), "5");
    }
    serviceDownloads(*app);
    EXPECT_TRUE(app->transfers().queue().empty());
    EXPECT_EQ(app->tables().queue().table().rowCount(), 0);
    ASSERT_EQ(app->transfers().downloads().size(), 3u);
    EXPECT_EQ(column(0), (std::vector<std::string>{"f2.mp3", "f1.mp3", "f0.mp3"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"5 bytes", "5 bytes", "5 bytes"}));
    EXPECT_EQ(column(2), (std::vector<std::string>{"Connecting", "Connecting", "Connecting"}));
    EXPECT_EQ(column(3), (std::vector<std::string>{where[2], where[1], where[0]}));
    EXPECT_EQ(app->tables().downloads().table().rowTag(2),
              reinterpret_cast<RowTag>(app->transfers().downloads().at(0)));
    EXPECT_EQ(app->stats().downloadCount, 3);
    EXPECT_EQ(app->fields().downloadCount.text(), "3");
    EXPECT_EQ(app->fields().connectionCounts.text(),
              "0 tessorinNet\r\n0 uploads\r\n3 downloads\r\n");
    EXPECT_EQ(app->transfers().downloads().at(0)->request(),
              "GET /get/3/f0.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\n\r\n");

    runUntilNoDownloads();
    EXPECT_EQ(column(2), (std::vector<std::string>{"Complete", "Complete", "Complete"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box.readFile("downloads/f" + std::to_string(i) + ".mp3"),
                  "file" + std::to_string(i));
        // The ended row still names the file it wrote.
        EXPECT_EQ(app->transfers().downloadList().at(2 - i).localPath,
                  box.path("downloads/f" + std::to_string(i) + ".mp3"));
    }
    EXPECT_EQ(app->tables().downloads().table().rowTag(0), 0);
    EXPECT_EQ(app->fields().connectionCounts.text(),
              "0 tessorinNet\r\n0 uploads\r\n0 downloads\r\n");
}

// An item that knows several sources starts with the one it names and hands them all to its
// row.
TEST_F(DownloadManagerTest, ARowKeepsEverySourceOfItsItem) {
    startServent(false);
    const std::string busy = silentHost();
    QueueItem item = QueueItem::of("song.mp3", "5", busy);
    item.sources = {DownloadSource::of(busy, 800), DownloadSource::of(silentHost(), 20)};
    app->transfers().queue().append(item);
    serviceDownloads(*app);
    ASSERT_EQ(app->transfers().downloadList().size(), 1);
    const Download& row = app->transfers().downloadList().at(0);
    EXPECT_EQ(row.locationText, busy);
    EXPECT_EQ(row.source, 0u);
    ASSERT_EQ(row.sources.size(), 2u);
    EXPECT_EQ(row.sources[1].speed, 20u);
}

// A source that fails hands the download to the next source its row knows, which resumes
// the file where the failed one left it: a refusal, a connection that breaks off, a source
// nobody answers at, one that stops sending. The user's Abort and a full disk end the row
// instead; a download whose last source fails ends as one of a single source does.
TEST_F(DownloadManagerTest, AFailedSourceHandsTheDownloadToTheNext) {
    const std::string body = patternBytes(10);
    struct Case {
        const char* what;
        std::string first;  // what the first source answers; "silent": nothing; "nobody"
        size_t kept;        // what the first source left in the file
        bool movesOn;
        const char* endsAs;  // the row's status when it does not
    };
    const std::vector<Case> cases = {
        {"refused: not found", "HTTP 404\r\n\r\n", 0, true, ""},
        {"refused: busy", "HTTP 569\r\n\r\n", 0, true, ""},
        {"breaks off halfway", "HTTP 200 OK\r\nContent-length:10\r\n\r\n" + body.substr(0, 4), 4,
         true, ""},
        {"nobody listens", "nobody", 0, true, ""},
        {"stops sending", "silent", 0, true, ""},
        {"the user aborts", "abort", 0, false, "Error"},
        {"the file cannot be written", "HTTP 200 OK\r\nContent-length:10\r\n\r\n" + body, 0, false,
         "Can't Write"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        servers.clear();
        replies.clear();
        const bool blocked = c.endsAs == std::string("Can't Write");
        startServent(false, blocked ? "dlaltnames=0\n" : "");
        const std::string name = "failover" + std::to_string(++round) + ".bin";
        if (blocked) box.makeDir("downloads/" + name);  // nowhere to write it
        std::string first;
        if (c.first == "nobody") {
            first = location("127.0.0.1", test::freeLoopbackPort(), "3");
        } else if (c.first == "silent" || c.first == "abort") {
            first = silentHost();
        } else {
            first = answeringHost(c.first);
        }
        const std::string rest =
            c.kept == 0 ? "HTTP 200 OK\r\nContent-length:10\r\n\r\n" + body
                        : "HTTP 200 OK\r\nContent-range: bytes=" + std::to_string(c.kept) +
                              "-9/10\r\n\r\n" + body.substr(c.kept);
        const std::string second = answeringHost(rest);
        QueueItem item = QueueItem::of(name, "10", first);
        item.sources = {DownloadSource::of(first, 500), DownloadSource::of(second, 50)};
        app->transfers().queue().append(item);

        if (c.first == "silent" || c.first == "abort") {
            ASSERT_TRUE(pollUntil([&] { return servers[0]->requestComplete(); }, [&] { step(); }));
            step();
            if (c.first == "abort") {
                app->transfers().abortDownload(0, false);
            } else {
                clock.advanceMs(60000);
            }
        }
        runUntilNoDownloads();
        const Download& row = app->transfers().downloadList().at(0);
        ASSERT_EQ(app->transfers().downloadList().size(), 1);
        if (!c.movesOn) {
            EXPECT_EQ(column(2), std::vector<std::string>{c.endsAs});
            EXPECT_EQ(row.source, 0u);
            EXPECT_FALSE(servers[1]->connected());
            continue;
        }
        EXPECT_EQ(column(2), std::vector<std::string>{"Complete"});
        EXPECT_EQ(row.source, 1u);
        EXPECT_EQ(row.locationText, second);
        EXPECT_EQ(column(3), std::vector<std::string>{second});  // the row names the source in use
        EXPECT_EQ(downloadSourceText(row),
                  "From 127.0.0.1:" + std::to_string(row.location.port) + " (source 2 of 2)");
        EXPECT_TRUE(box.readFile("downloads/" + name) == body);
        if (c.kept > 0) {
            EXPECT_NE(servers[1]->received().find("Range: bytes=" + std::to_string(c.kept) + "-"),
                      std::string::npos);
        }
        EXPECT_EQ(app->stats().downloadCount, 1);  // one file, however many sources
    }
}

// A download handed on from a failed source keeps to "maxdlperhost" as a queued item's start
// does: the next source's host at its bound is passed over for a later source with room (it
// stays next in line), and when no remaining host has room the download waits at the head of
// the queue until one has. The "busy host" runs another download, whose source never answers.
TEST_F(DownloadManagerTest, AMoveToTheNextSourceKeepsToTheBoundPerHost) {
    const std::string body = patternBytes(10);
    struct Case {
        const char* what;
        int limit;
        std::vector<std::string> sources;  // "refuses", "busy host" or "free host", best first
        const char* goesOnWith;            // the source in use after the first refused; "": queued
        std::vector<std::string> order;    // the row's sources then
    };
    const std::vector<Case> cases = {
        {"the next host has room",
         2,
         {"refuses", "busy host", "free host"},
         "busy host",
         {"refuses", "busy host", "free host"}},
        {"a host at its bound is passed over",
         1,
         {"refuses", "busy host", "free host"},
         "free host",
         {"refuses", "free host", "busy host"}},
        {"no remaining host has room", 1, {"refuses", "busy host"}, "", {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        servers.clear();
        replies.clear();
        startServent(false, "maxdlperhost=" + std::to_string(c.limit) + "\n");
        const std::string held = silentHost();
        enqueue("held" + std::to_string(++round) + ".bin", held, "10");
        step();
        ASSERT_EQ(app->transfers().downloads().size(), 1u);
        const std::string busyHost = location("127.0.0.1", servers[0]->port(), "4");
        const std::map<std::string, std::string> where = {
            {"refuses", answeringHost("HTTP 404\r\n\r\n")},
            {"busy host", busyHost},
            {"free host", answeringHost("HTTP 200 OK\r\nContent-length:10\r\n\r\n" + body)},
        };
        const std::string name = "bound" + std::to_string(round) + ".bin";
        QueueItem item = QueueItem::of(name, "10", where.at(c.sources[0]));
        for (const std::string& source : c.sources)
            item.sources.push_back(DownloadSource::of(where.at(source), 100));
        app->transfers().queue().append(item);

        // Never more downloads from the busy host at once than its bound allows.
        const std::string busyKey = "127.0.0.1:" + std::to_string(servers[0]->port());
        int mostAtBusyHost = 0;
        const auto stepAndCount = [&] {
            step();
            int atBusyHost = 0;
            const DownloadList& rows = app->transfers().downloadList();
            for (int r = 0; r < rows.size(); ++r) {
                const Location& at = rows.at(r).location;
                if (rows.at(r).running() && at.host + ":" + std::to_string(at.port) == busyKey)
                    ++atBusyHost;
            }
            mostAtBusyHost = std::max(mostAtBusyHost, atBusyHost);
        };
        const auto movedOn = [&] {
            const DownloadList& rows = app->transfers().downloadList();
            return !app->transfers().queue().empty() || (rows.size() == 2 && rows.at(0).source > 0);
        };
        ASSERT_TRUE(pollUntil(movedOn, stepAndCount));
        EXPECT_LE(mostAtBusyHost, c.limit);

        if (*c.goesOnWith == '\0') {
            // Back at the head of the queue with its next source; the row has gone.
            ASSERT_EQ(app->transfers().queue().size(), 1u);
            EXPECT_EQ(app->transfers().queue().at(0).location, busyHost);
            EXPECT_EQ(app->transfers().queue().at(0).sources.size(), 2u);
            ASSERT_EQ(app->transfers().downloadList().size(), 1);
            for (int i = 0; i < 5; ++i) stepAndCount();
            EXPECT_EQ(app->transfers().queue().size(), 1u) << "started over the bound";
            EXPECT_LE(mostAtBusyHost, c.limit);
            // The other download of that host ends: the waiting one starts there, from the
            // source after the one that refused.
            app->transfers().abortDownload(0, true);
            ASSERT_TRUE(pollUntil([&] { return app->transfers().queue().empty(); }, stepAndCount));
            const Download& row = app->transfers().downloadList().at(0);
            EXPECT_EQ(row.fileName, name);
            EXPECT_EQ(row.locationText, busyHost);
            EXPECT_EQ(row.source, 1u);
            EXPECT_TRUE(row.running());
            EXPECT_LE(mostAtBusyHost, c.limit);
            continue;
        }
        const Download& row = app->transfers().downloadList().at(0);
        EXPECT_EQ(row.source, 1u);
        EXPECT_EQ(row.locationText, where.at(c.goesOnWith));
        std::vector<std::string> order;
        for (const DownloadSource& source : row.sources) {
            for (const auto& [label, text] : where)
                if (text == source.locationText) order.push_back(label);
        }
        EXPECT_EQ(order, c.order);
        if (std::string(c.goesOnWith) == "free host") {
            ASSERT_TRUE(
                pollUntil([&] { return app->transfers().downloads().size() == 1; }, stepAndCount));
            EXPECT_EQ(column(2)[0], "Complete");
            EXPECT_TRUE(box.readFile("downloads/" + name) == body);
        }
        EXPECT_LE(mostAtBusyHost, c.limit);
    }
}

TEST_F(DownloadManagerTest, LimitCountsRunningDownloadsAndRowsWaitingForAPush) {
    struct Case {
        const char* what;
        int32_t limit;
        int running;
        std::vector<DownloadStatus> otherRows;  // rows without a running transfer
        int queued;
        int expectedStarted;
    };
    const std::vector<Case> cases = {
        {"two running and two waiting fill four",
         4,
         2,
         {DownloadStatus::Requesting, DownloadStatus::Requesting},
         2,
         0},
        {"a waiting row counts, an ended one beside it does not",
         4,
         1,
         {DownloadStatus::Requesting, DownloadStatus::Error},
         3,
         2},
        {"ended rows do not count", 4, 1, {DownloadStatus::Error, DownloadStatus::Complete}, 5, 3},
        {"limit 0 starts nothing", 0, 0, {}, 2, 0},
        {"limit below the running count", 1, 2, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        servers.clear();
        replies.clear();
        startServent(false);
        app->settings().TEST_putInEffect(setting::MaxDownloads, 10);
        for (int i = 0; i < c.running; ++i) enqueue("run.mp3", silentHost());
        serviceDownloads(*app);
        ASSERT_EQ(static_cast<int>(app->transfers().downloads().size()), c.running);
        for (DownloadStatus status : c.otherRows) {
            const bool waits = status == DownloadStatus::Requesting;
            test::addDownloadRow(*app, "waiting.mp3", waits ? kRowWaitingForPush : kRowEnded,
                                 status);
        }
        int rowsBefore = app->tables().downloads().table().rowCount();
        app->settings().TEST_putInEffect(setting::MaxDownloads, c.limit);
        for (int i = 0; i < c.queued; ++i) enqueue("q" + std::to_string(i) + ".mp3", silentHost());
        serviceDownloads(*app);
        EXPECT_EQ(app->tables().downloads().table().rowCount() - rowsBefore, c.expectedStarted);
        EXPECT_EQ(static_cast<int>(app->transfers().queue().size()), c.queued - c.expectedStarted);
        EXPECT_EQ(app->tables().queue().table().rowCount(), c.queued - c.expectedStarted);
        if (c.expectedStarted < c.queued) {
            EXPECT_EQ(app->transfers().queue().front().fileName,
                      "q" + std::to_string(c.expectedStarted) + ".mp3");
            EXPECT_EQ(app->tables().queue().table().cellText(0, 0),
                      "q" + std::to_string(c.expectedStarted) + ".mp3");
        }
    }
}

TEST_F(DownloadManagerTest, ItemsWithoutAValidFileIndexAreDropped) {
    startServent(false);
    enqueue("a.mp3", "127.0.0.1:6346");
    enqueue("b.mp3", "127.0.0.1");
    enqueue("c.mp3", "127.0.0.1:6346:-3:" + kServentHex);
    enqueue("d.mp3", "127.0.0.1:6346:99999999999:" + kServentHex);
    std::string good = silentHost();
    enqueue("e.mp3", good);
    serviceDownloads(*app);
    EXPECT_TRUE(app->transfers().queue().empty());
    EXPECT_EQ(app->tables().queue().table().rowCount(), 0);
    EXPECT_EQ(column(0), std::vector<std::string>{"e.mp3"});
    EXPECT_EQ(app->stats().downloadCount, 1);
}

TEST_F(DownloadManagerTest, UnreachableServentWithoutListeningEndsAsError) {
    startServent(false);
    enqueue("gone.mp3", location("127.0.0.1", test::refusedLoopbackPort(), "4"));
    runUntilNoDownloads();
    EXPECT_EQ(column(2), std::vector<std::string>{"Error"});
    EXPECT_EQ(app->tables().downloads().table().rowTag(0), 0);
}

TEST_F(DownloadManagerTest, UnreachableServentWithoutAServentIdEndsAsError) {
    startServent(true);
    enqueue("gone.mp3", location("127.0.0.1", test::refusedLoopbackPort(), "4", "not-an-id"));
    runUntilNoDownloads();
    EXPECT_EQ(column(2), std::vector<std::string>{"Error"});
    EXPECT_EQ(app->tables().downloads().table().rowTag(0), 0);
}

// A peer link over loopback for the servent under test; the test holds the other end and
// reads what the servent floods.
struct PeerEnd {
    std::unique_ptr<test::LoopbackClient> client;
};

PeerEnd addLoopbackPeer(Application& app) {
    test::AcceptedPair pair = test::makeAcceptedPair();
    app.peerNetwork()->addLink(createPeerLink(app, std::move(pair.connection)));
    return PeerEnd{std::move(pair.client)};
}

// A private address outside this servent's networks is never dialled: the row asks for a
// Push within the same step. The Push carries the servent id and index from the location and
// this servent's address (the external one when the gateway mapped the port) and port.
TEST_F(DownloadManagerTest, RejectedPrivateAddressIsPushedAtOnce) {
    struct Case {
        const char* what;
        bool force;
        int32_t forcedIp;
        uint32_t external;
        std::array<uint8_t, 4> expectedIp;
    };
    const uint32_t external = parseDottedAddress("198.51.100.23");
    const Case cases[] = {
        {"the first link's local address", false, -1, 0, {127, 0, 0, 1}},
        {"the forced address",
         true,
         static_cast<int32_t>(parseDottedAddress("10.0.0.99")),
         external,
         {10, 0, 0, 99}},
        {"forcing without an address", true, -1, 0, {127, 0, 0, 1}},
        {"the external address", false, -1, external, {198, 51, 100, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        startServent(true);
        PeerEnd peer = addLoopbackPeer(*app);
        // Only a servent with a link outside 10.x rejects the address; never dial it otherwise.
        if (isReachableAddress(app->peerNetwork(), app->settings(), "10.11.12.13") != 0)
            GTEST_SKIP() << "reachability test not in place";
        app->settings().TEST_putInEffect(setting::ForceIp, c.force);
        app->settings().TEST_putInEffect(setting::ForcedIpAddress, c.forcedIp);
        app->settings().TEST_putInEffect(setting::MyTtl, 5);
        app->portMapping().TEST_setExternal(c.external);
        enqueue("far.mp3", "10.11.12.13:6346:17:" + kServentHex);
        serviceDownloads(*app);
        EXPECT_TRUE(app->transfers().downloads().empty());
        ASSERT_EQ(app->tables().downloads().table().rowCount(), 1);
        EXPECT_EQ(app->tables().downloads().table().cellText(0, 2), "Requesting");
        EXPECT_EQ(app->tables().downloads().table().rowTag(0), kRowWaitingForPush);

        // 23 header bytes and 26 payload bytes reach the peer.
        ASSERT_TRUE(pollUntil([&] { return peer.client->received().size() >= 49; },
                              [&] {
                                  app->peerNetwork()->pump();
                                  peer.client->pump();
                              }));
        const std::string& bytes = peer.client->received();
        ASSERT_EQ(bytes.size(), 49u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 0x40);
        EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 5);  // TTL
        EXPECT_EQ(static_cast<uint8_t>(bytes[18]), 0);  // hops
        EXPECT_EQ(bytes.substr(19, 4), std::string("\x1a\0\0\0", 4));
        Guid id;
        ASSERT_TRUE(guidFromHex(kServentHex, id));
        EXPECT_EQ(bytes.substr(23, 16), std::string(id.bytes.begin(), id.bytes.end()));
        EXPECT_EQ(bytes.substr(39, 4), std::string("\x11\0\0\0", 4));  // file index 17
        EXPECT_EQ(bytes.substr(43, 4), std::string(c.expectedIp.begin(), c.expectedIp.end()));
        EXPECT_EQ(static_cast<uint8_t>(bytes[47]) | static_cast<uint8_t>(bytes[48]) << 8, port);

        // The waiting row counts against the limit.
        app->settings().TEST_putInEffect(setting::MaxDownloads, 1);
        enqueue("next.mp3", silentHost());
        serviceDownloads(*app);
        EXPECT_EQ(app->transfers().queue().size(), 1u);
    }
}

TEST_F(DownloadManagerTest, AutoClearRemovesOnlyCompletedRows) {
    for (bool autoClear : {false, true}) {
        SCOPED_TRACE(autoClear);
        app.reset();
        servers.clear();
        replies.clear();
        // No other name may be taken: a directory holding the name leaves nowhere to write.
        startServent(false, std::string(autoClear ? "autocleardl=1\n" : "") + "dlaltnames=0\n");
        box.makeDir("downloads/dir.mp3");
        enqueue("done.mp3", answeringHost("HTTP 200 OK\r\nContent-length:2\r\n\r\nok"));
        enqueue("short.mp3", answeringHost("HTTP 200 OK\r\nContent-length:20\r\n\r\nok"));
        enqueue("missing.mp3", answeringHost("HTTP 404\r\n\r\n"));
        enqueue("busy.mp3", answeringHost("HTTP 569\r\n\r\n"));
        enqueue("dir.mp3", answeringHost("HTTP 200 OK\r\nContent-length:2\r\n\r\nok"));
        runUntilNoDownloads();
        std::vector<std::string> expectedFiles = {"dir.mp3", "busy.mp3", "missing.mp3",
                                                  "short.mp3"};
        // A busy source is asked again later: its row stays until then.
        std::vector<std::string> expectedStatus = {"Can't Write", "Busy, retrying", "Not Found",
                                                   "Error"};
        if (!autoClear) {
            expectedFiles.push_back("done.mp3");
            expectedStatus.push_back("Complete");
        }
        EXPECT_EQ(column(0), expectedFiles);
        EXPECT_EQ(column(2), expectedStatus);
        for (int r = 0; r < app->tables().downloads().table().rowCount(); ++r)
            EXPECT_EQ(app->tables().downloads().table().rowTag(r), 0);
    }
}

TEST_F(DownloadManagerTest, UnfinishedDownloadResumesWhenStartedAgain) {
    startServent(false);
    std::string body = patternBytes(6000);
    enqueue("song.mp3",
            answeringHost("HTTP 200 OK\r\nContent-length:6000\r\n\r\n" + body.substr(0, 2500)));
    runUntilNoDownloads();
    ASSERT_EQ(column(2), std::vector<std::string>{"Error"});
    ASSERT_EQ(box.readFile("downloads/song.mp3"), body.substr(0, 2500));

    // The row goes back to the queue ("Resume selected"); the new request asks for the rest.
    app->transfers().downloadList().remove(0);
    enqueue("song.mp3", answeringHost("HTTP 200 OK\r\nContent-range: bytes=2500-5999/6000\r\n\r\n" +
                                      body.substr(2500)));
    runUntilNoDownloads();
    EXPECT_NE(servers.back()->received().find("Range: bytes=2500-\r\n"), std::string::npos);
    EXPECT_EQ(column(2), std::vector<std::string>{"Complete"});
    EXPECT_TRUE(box.readFile("downloads/song.mp3") == body);
}

// Holders of one file that answer each request from where its range begins, as a servent does.
struct RangeHolders {
    explicit RangeHolders(const std::string& file, size_t count) : bytes(file) {
        for (size_t i = 0; i < count; ++i)
            servers.push_back(std::make_unique<ScriptedHttpServer>());
        answered.assign(count, false);
    }
    void pump() {
        for (size_t i = 0; i < servers.size(); ++i) {
            ScriptedHttpServer& server = *servers[i];
            server.pump();
            if (answered[i] || !server.requestComplete()) continue;
            answered[i] = true;
            const std::string& request = server.received();
            const size_t at = request.find("Range: bytes=");
            const size_t from = at == std::string::npos ? 0 : std::stoul(request.substr(at + 13));
            server.send(from == 0
                            ? "HTTP 200 OK\r\nContent-length:" + std::to_string(bytes.size()) +
                                  "\r\n\r\n" + bytes
                            : "HTTP 200 OK\r\nContent-range: bytes=" + std::to_string(from) + "-" +
                                  std::to_string(bytes.size() - 1) + "/" +
                                  std::to_string(bytes.size()) + "\r\n\r\n" + bytes.substr(from));
        }
    }
    std::string where(size_t i) const { return location("127.0.0.1", servers[i]->port(), "3"); }

    std::string bytes;
    std::vector<std::unique_ptr<ScriptedHttpServer>> servers;
    std::vector<bool> answered;
};

// The download limits hold a download in parts as they hold any download: "dlpertick" bounds
// what it reads in a tick, and "dlrate" what all downloads together read in a second, shared
// fairly between it and a download from one source, and within it among its sources. Ticks of
// 20 ms on the servent's clock; the holders' sockets always hold more than the limits let in.
TEST_F(DownloadManagerTest, TheDownloadLimitsHoldADownloadInPartsAndItsSources) {
    struct Case {
        const char* what;
        std::string ini;
        bool another;         // a download from one source runs beside it
        int64_t mostPerTick;  // the most the downloads may read in one tick together
        bool reachesMost;     // some tick reads nearly that much
        int64_t perSecond;    // what they read in a second together; 0: not limited
    };
    // A rate's bucket holds at most 100 ms of it.
    const std::vector<Case> cases = {
        {"dlpertick alone", "dlpertick=10000\n", false, 10'000, true, 0},
        {"dlrate over a download in parts", "dlrate=100000\n", false, 10'000, false, 100'000},
        {"dlrate shared with another download", "dlrate=100000\n", true, 10'000, false, 100'000},
    };
    // More than the limits let in over the run: both downloads run to its end.
    const std::string file = patternBytes(1'500'000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        startServent(true, c.ini);
        RangeHolders holders(file, 3);
        QueueItem item = QueueItem::of("parts.bin", "1500000", holders.where(0));
        item.sources = {DownloadSource::of(holders.where(0), 500),
                        DownloadSource::of(holders.where(1), 50)};
        app->transfers().queue().append(item);
        if (c.another) enqueue("single.bin", holders.where(2), "1500000");
        serviceDownloads(*app);
        const auto& running = app->transfers().downloads();
        ASSERT_EQ(running.size(), c.another ? 2u : 1u);
        const DownloadTransfer* parts = nullptr;
        const DownloadTransfer* single = nullptr;
        for (size_t i = 0; i < running.size(); ++i)
            (running.at(i)->swarm() ? parts : single) = running.at(i);
        ASSERT_NE(parts, nullptr);

        // Bytes read: the parts' with the bytes compared before a part, the other's.
        auto moved = [&] {
            return parts->swarm()->movedBytes() + (single ? single->receivedBytes() : 0);
        };
        int64_t most = 0;
        int64_t singleAtHalf = 0, partsAtHalf = 0;
        const int ticks = 100;  // two seconds
        for (int tick = 0; tick < ticks; ++tick) {
            for (int i = 0; i < 4; ++i) holders.pump();
            clock.advanceMs(20);
            const int64_t before = moved();
            serviceDownloads(*app);
            ASSERT_EQ(running.size(), c.another ? 2u : 1u);
            most = std::max(most, moved() - before);
            if (tick == ticks / 2 - 1) {
                partsAtHalf = parts->swarm()->movedBytes();
                singleAtHalf = single ? single->receivedBytes() : 0;
            }
        }
        EXPECT_LE(most, c.mostPerTick);
        if (c.reachesMost) {
            EXPECT_GE(most, c.mostPerTick * 3 / 4) << "the limit did not hold it";
        }
        if (c.perSecond > 0) {
            // The second second: the bucket's first fill is behind it.
            const int64_t second = moved() - partsAtHalf - singleAtHalf;
            EXPECT_NEAR(static_cast<double>(second), static_cast<double>(c.perSecond),
                        c.perSecond * 0.05);
        }
        if (single) {
            const int64_t partsShare = parts->swarm()->movedBytes() - partsAtHalf;
            const int64_t singleShare = single->receivedBytes() - singleAtHalf;
            EXPECT_NEAR(static_cast<double>(partsShare), static_cast<double>(singleShare),
                        0.2 * static_cast<double>(singleShare));
        }
        // Within the download in parts, its two sources moved alike.
        const std::vector<SwarmSourceView> sources = parts->swarm()->sources();
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_TRUE(sources[0].running && sources[1].running);
        EXPECT_NEAR(static_cast<double>(sources[0].bytesPerSecond),
                    static_cast<double>(sources[1].bytesPerSecond),
                    0.2 * static_cast<double>(sources[1].bytesPerSecond));
    }
}

}  // namespace
}  // namespace tessorin

namespace tessorin {
namespace {

// A source that stops sending holds its download slot for "stalltimeout" seconds and no
// longer: the download ends with "Error" (what arrived stays in the file, to be resumed) and
// the next item starts. A row waiting for a Push nobody answers ends the same way.
TEST_F(DownloadManagerTest, ASourceThatStopsSendingFreesItsSlotInTime) {
    struct Case {
        const char* what;
        bool listening;
        std::string reply;  // what the source sends before it falls silent
        std::string kept;   // what the partial file holds afterwards
    };
    const std::vector<Case> cases = {
        {"accepts and never answers", false, "", ""},
        {"stops after its status line", false, "HTTP 200 OK\r\n", ""},
        {"stops halfway through the body", false, "HTTP 200 OK\r\nContent-length:10\r\n\r\nfive.",
         "five."},
        {"stops with no size announced", false, "HTTP 200 OK\r\n\r\nsome", "some"},
        {"a Push nobody answers", true, "", ""},
    };
    constexpr uint32_t kAllowedMs = 60000;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A name of its own, so that no earlier case's partial file is resumed.
        const std::string name = "stalled" + std::to_string(++round) + ".mp3";
        app.reset();
        servers.clear();
        replies.clear();
        startServent(c.listening);
        app->settings().TEST_putInEffect(setting::MaxDownloads, 1);
        ScriptedHttpServer stalled;
        if (c.listening) {
            // Nobody listens there: the download falls back to a Push.
            enqueue(name, location("127.0.0.1", test::freeLoopbackPort(), "3"));
        } else {
            enqueue(name, location("127.0.0.1", stalled.port(), "3"));
        }
        enqueue("next.mp3", answeringHost("HTTP 200 OK\r\nContent-length:4\r\n\r\nnext"));
        bool sent = false;
        auto stalledStep = [&] {
            step();
            stalled.pump();
            if (!sent && stalled.requestComplete()) {
                stalled.send(c.reply);
                sent = true;
            }
        };
        auto stalledRow = [&] { return app->tables().downloads().table().rowCount() - 1; };
        ASSERT_TRUE(pollUntil(
            [&] {
                if (c.listening) return app->tables().downloads().table().rowTag(stalledRow()) == 1;
                return sent && stalled.allSent() &&
                       app->transfers().downloads().at(0)->connection()->receivedTotal() ==
                           c.reply.size();
            },
            stalledStep));
        // The manager has seen the connection quiet once; just before the time is up the slot
        // is still held.
        stalledStep();
        clock.advanceMs(kAllowedMs - 100);
        stalledStep();
        EXPECT_EQ(app->transfers().queue().size(), 1u) << "the next item started too early";
        clock.advanceMs(100);
        ASSERT_TRUE(pollUntil([&] { return app->transfers().queue().empty(); }, stalledStep));
        const int row = app->tables().downloads().table().rowCount() - 1;
        EXPECT_EQ(app->tables().downloads().table().cellText(row, 0), name);
        EXPECT_EQ(app->tables().downloads().table().cellText(row, 2), "Error");
        EXPECT_EQ(app->tables().downloads().table().rowTag(row), 0);
        if (!c.kept.empty()) {
            EXPECT_EQ(box.readFile("downloads/" + name), c.kept);
        }
        runUntilNoDownloads();
        EXPECT_EQ(app->tables().downloads().table().cellText(0, 2), "Complete");
        EXPECT_EQ(box.readFile("downloads/next.mp3"), "next");
        ::unlink(box.path("downloads/next.mp3").c_str());
    }
}

// A source that answers no connection at all (a firewall drops it) is given up after
// "connecttimeout" seconds while the row still says "Requesting": a listening servent asks for a
// Push at once instead of waiting minutes for the system's own connect limit; a servent that
// cannot be reached back ends the row "Error" and frees the slot.
TEST_F(DownloadManagerTest, AnUnansweredConnectEndsInTimeAndAsksForAPush) {
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "listening" : "not listening");
        app.reset();
        startServent(listening, "connecttimeout=10\n");
        test::net::UnansweringPort nobody;
        enqueue("walled.mp3", location("127.0.0.1", nobody.port(), "3"));
        step();
        ASSERT_EQ(app->transfers().downloads().size(), 1u);
        step();  // seen unanswered once
        clock.advanceMs(10000 - 100);
        step();
        ASSERT_EQ(app->transfers().downloads().size(), 1u) << "given up too early";
        EXPECT_EQ(app->tables().downloads().table().cellText(0, 2), "Connecting");
        clock.advanceMs(100);
        step();
        EXPECT_TRUE(app->transfers().downloads().empty());
        ASSERT_EQ(app->tables().downloads().table().rowCount(), 1);
        if (listening) {
            EXPECT_EQ(app->tables().downloads().table().rowTag(0), 1) << "no Push asked for";
            EXPECT_EQ(app->tables().downloads().table().cellText(0, 2), "Requesting");
        } else {
            EXPECT_EQ(app->tables().downloads().table().rowTag(0), 0);
            EXPECT_EQ(app->tables().downloads().table().cellText(0, 2), "Error");
        }
    }
}

// A download in parts whose every source failed goes on as one from a single source does: a
// source it never reached (a holder behind a firewall) is asked for a Push, the first of them in
// the item's order, and the row names it; sources that were reached and refused leave "Error".
TEST_F(DownloadManagerTest, ADownloadInPartsThatReachedNoSourceAsksForAPush) {
    struct Case {
        const char* what;
        bool listening;
        std::array<const char*, 2> answers;  // "nobody", or what the source answers
        int pushedTo;                        // the source the Push goes to; -1: none
    };
    const std::vector<Case> cases = {
        {"neither reached", true, {"nobody", "nobody"}, 0},
        {"the first refused, the second never reached", true, {"HTTP 404\r\n\r\n", "nobody"}, 1},
        {"both refused", true, {"HTTP 404\r\n\r\n", "HTTP 404\r\n\r\n"}, -1},
        {"neither reached, nobody can connect back", false, {"nobody", "nobody"}, -1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        servers.clear();
        replies.clear();
        startServent(c.listening);
        const std::string name = "walled parts" + std::to_string(++round) + ".bin";
        std::vector<std::string> where;
        for (const char* answer : c.answers) {
            where.push_back(answer == std::string("nobody")
                                ? location("127.0.0.1", test::freeLoopbackPort(), "3")
                                : answeringHost(answer));
        }
        QueueItem item = QueueItem::of(name, "300000", where[0]);
        item.sources = {DownloadSource::of(where[0], 500), DownloadSource::of(where[1], 50)};
        app->transfers().queue().append(item);
        step();
        ASSERT_EQ(app->transfers().downloads().size(), 1u);
        ASSERT_NE(app->transfers().downloads().at(0)->swarm(), nullptr) << "not fetched in parts";
        runUntilNoDownloads();
        ASSERT_EQ(app->tables().downloads().table().rowCount(), 1);
        const Download& row = app->transfers().downloadList().at(0);
        if (c.pushedTo < 0) {
            EXPECT_FALSE(row.waitingForPush());
            EXPECT_EQ(column(2), std::vector<std::string>{"Error"});
            continue;
        }
        EXPECT_TRUE(row.waitingForPush()) << "no Push asked for";
        EXPECT_EQ(column(2), std::vector<std::string>{"Requesting"});
        EXPECT_EQ(row.locationText, where[static_cast<size_t>(c.pushedTo)]);
        EXPECT_EQ(row.source, static_cast<size_t>(c.pushedTo));
    }
}

}  // namespace
}  // namespace tessorin
