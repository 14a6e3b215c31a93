// A download from several sources at once: four servents hold the same file (one of them other
// bytes under the same name and size, one goes away half-way), and the file arrives
// byte-identical, the row naming the source dropped for its bytes. A download from one source
// asks exactly as it always did.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "application/Application.h"
#include "platform/FileSystem.h"
#include "servent/Transfers.h"
#include "support/Harness.h"
#include "support/Sandbox.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/PartMap.h"
#include "transfer/QueueItem.h"
#include "ui/ListRows.h"

namespace tessorin {
namespace {

using test::Harness;
using test::Servent;
using test::ServentSetup;
namespace user = test::user;

constexpr int kWaitMs = 20000;
constexpr int64_t kSize = 1'200'000;

// Holders 0..3 of "Parts Song.mp3" (holder `other` serves other bytes of the same size), and a
// downloader, index 4, linked to each by hand.
struct Holders {
    Harness net;
    int64_t size;
    std::string good;

    // Holders that do not `listen` take no connection: each links to the downloader itself.
    bool holdersListen;

    explicit Holders(size_t other, int64_t fileSize = kSize, bool listen = true)
        : size(fileSize), good(test::patternBytes(fileSize, 0)), holdersListen(listen) {
        for (size_t i = 0; i < 4; ++i) {
            ServentSetup setup;
            setup.listen = listen;
            std::string bytes = good;
            if (i == other) std::reverse(bytes.begin(), bytes.end());
            setup.shared.push_back({"Parts Song.mp3", bytes, -1});
            net.add(setup);
        }
        net.add();
    }
    Servent& downloader() { return net.at(4); }

    // The user searches, waits for every holder's hit (one row: the same name and size), and
    // downloads that row, which knows every holder as a source.
    bool queueFromAll() {
        for (size_t i = 0; i < 4; ++i) {
            if (!(holdersListen ? net.connectByHand(4, i) : net.connectByHand(i, 4))) return false;
        }
        if (user::search(downloader(), "Parts Song") != 0) return false;
        if (!net.runUntil([&] { return downloader().app->searchResults().arrivalCount() >= 4; },
                          kWaitMs))
            return false;
        if (user::results(downloader()).size() != 1) return false;
        if (user::selectResults(downloader(), [](const user::ResultRow&) { return true; }) != 1)
            return false;
        return user::downloadSelected(downloader()) == 0;
    }
    const Download* row() {
        const DownloadList& list = downloader().app->transfers().downloadList();
        return list.size() == 1 ? &list.at(0) : nullptr;
    }
};

TEST(DownloadInParts, ArrivesWholeDespiteASourceThatLeavesAndOneWithOtherBytes) {
    Holders holders(/*other=*/3);
    ASSERT_TRUE(holders.queueFromAll());
    Harness& net = holders.net;
    ASSERT_TRUE(net.runUntil([&] { return holders.row() != nullptr; }, kWaitMs));
    EXPECT_EQ(holders.row()->sources.size(), 4u);

    // Parts come from several sources at once, the row says which and at what rate together.
    ASSERT_TRUE(net.runUntil(
        [&] {
            const Download* row = holders.row();
            return row && row->status == DownloadStatus::Progress &&
                   std::count_if(row->partSources.begin(), row->partSources.end(),
                                 [](const PartSource& s) { return s.running; }) >= 2;
        },
        kWaitMs));
    EXPECT_NE(locationText(*holders.row()).find(" sources: "), std::string::npos);
    EXPECT_NE(statusToolTip(*holders.row()).find(holders.net.at(0).address), std::string::npos);

    // One holder goes away while it sends.
    ASSERT_TRUE(net.runUntil(
        [&] {
            const Download* row = holders.row();
            return row && row->progress.doneBytes >= kSize / 3;
        },
        kWaitMs));
    net.kill(1);

    ASSERT_TRUE(net.runUntil(
        [&] {
            const Download* row = holders.row();
            return row && row->ended();
        },
        kWaitMs));
    const Download& row = *holders.row();
    EXPECT_EQ(row.status, DownloadStatus::Complete);
    std::string got = holders.downloader().box->readFile("downloads/Parts Song.mp3");
    EXPECT_EQ(got.size(), holders.good.size());
    EXPECT_TRUE(got == holders.good);

    const std::string bad = holders.net.at(3).hostText();
    auto dropped = std::find_if(row.partSources.begin(), row.partSources.end(),
                                [&](const PartSource& s) { return s.label == bad; });
    ASSERT_NE(dropped, row.partSources.end());
    EXPECT_TRUE(dropped->disagreed);
    EXPECT_NE(locationText(row).find("dropped, other bytes: " + bad), std::string::npos)
        << locationText(row);
    for (const PartSource& source : row.partSources) {
        if (source.label != bad) {
            EXPECT_FALSE(source.disagreed) << source.label;
        }
    }
    // Whole: the map of its parts keeps nothing for it.
    EXPECT_EQ(holders.downloader().box->readFile("tessorin.parts"), "");
}

// Holders behind a firewall: no source of the parts can be reached, so the download asks the
// first of them for a Push, as a download from one source does, and the file comes whole over
// the connection that holder makes.
TEST(DownloadInParts, FromHoldersNobodyCanReachComesByAPush) {
    Holders holders(/*other=*/4, 300'000, /*listen=*/false);
    ASSERT_TRUE(holders.queueFromAll());
    Harness& net = holders.net;
    bool waited = false;
    bool inParts = false;
    ASSERT_TRUE(net.runUntil(
        [&] {
            const auto& running = holders.downloader().app->transfers().downloads();
            if (!running.empty() && running.at(0)->swarm()) inParts = true;
            const Download* row = holders.row();
            if (row && row->waitingForPush()) waited = true;
            return row && row->ended() && !row->waitingForPush();
        },
        kWaitMs));
    EXPECT_TRUE(inParts);
    EXPECT_TRUE(waited) << "no Push asked for";
    EXPECT_EQ(holders.row()->status, DownloadStatus::Complete);
    EXPECT_TRUE(holders.downloader().box->readFile("downloads/Parts Song.mp3") == holders.good);
    ASSERT_TRUE(net.runUntil([&] { return holders.net.at(0).app->transfers().uploads().empty(); },
                             kWaitMs));
    ASSERT_EQ(holders.net.at(0).app->tables().uploads().table().rowCount(), 1);
    EXPECT_EQ(holders.net.at(0).app->tables().uploads().table().cellText(0, 2), "Complete");
}

// A crash at any moment of a download in parts: the servent is killed after a random number
// of ticks, fifty times, each time started again and given the download again. Whatever the
// moment, a file that a restart would take as whole (its size, no part map entry) or a row
// that ended "Complete" has the right bytes, and the download ends whole.
TEST(DownloadInParts, AKillAtAnyMomentNeverLeavesAWrongFileWhole) {
    Holders holders(/*other=*/2, /*fileSize=*/400'000);
    Harness& net = holders.net;
    Servent& down = holders.downloader();
    const std::string path = down.downloadPath("Parts Song.mp3");
    std::mt19937 random(2027);
    int completed = 0;
    int whole = 0;
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The restart's download comes from the search again, not from the net file.
        if (run > 0) {
            down.box->writeFile("tessorin.net", test::netFileWithHosts({}));
            ASSERT_TRUE(net.start(4));
        }
        ASSERT_TRUE(holders.queueFromAll());
        // Up to 1.6 s: before the part map's first update, and after some.
        const int ticks = std::uniform_int_distribution<int>(1, 80)(random);
        for (int i = 0; i < ticks; ++i) net.tickAll();
        const Download* row = holders.row();
        if (row && row->ended() && isComplete(row->status)) {
            EXPECT_TRUE(down.box->readFile("downloads/Parts Song.mp3") == holders.good);
            ++completed;
        }
        net.kill(4);
        // What a restart would call whole must be the file.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && status.st_size == holders.size) {
            platform::SystemFileSystem files;
            PartMap map(files, down.box->path("tessorin.parts"));
            platform::File file;
            ASSERT_EQ(file.open(files, path, platform::OpenMode::Read), 0);
            platform::FileStatus opened;
            ASSERT_TRUE(file.status(opened).ok());
            if (!map.held(path, opened.identity, -1)) {
                EXPECT_TRUE(down.box->readFile("downloads/Parts Song.mp3") == holders.good);
                // Whole and right: the next run fetches it anew.
                ::unlink(path.c_str());
                ++whole;
            }
        }
    }
    // Given time, the download ends whole and right from wherever the last kill left it.
    down.box->writeFile("tessorin.net", test::netFileWithHosts({}));
    ASSERT_TRUE(net.start(4));
    ASSERT_TRUE(holders.queueFromAll());
    ASSERT_TRUE(net.runUntil(
        [&] {
            const Download* row = holders.row();
            return row && row->ended();
        },
        kWaitMs));
    EXPECT_EQ(holders.row()->status, DownloadStatus::Complete);
    EXPECT_TRUE(down.box->readFile("downloads/Parts Song.mp3") == holders.good);
    std::printf("runs that ended complete before their kill: %d of 50, files found whole: %d\n",
                completed, whole);
}

// The bytes a source receives: a listener on loopback that reads one request head and closes.
class RequestCatcher {
  public:
    RequestCatcher() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        port_ = test::freeLoopbackPort();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~RequestCatcher() {
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // Takes what has arrived; true once a whole head is here.
    bool poll() {
        if (client_ < 0) client_ = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
        if (client_ < 0) return false;
        char buffer[1024];
        ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) head_.append(buffer, static_cast<size_t>(got));
        return head_.find("\r\n\r\n") != std::string::npos;
    }
    const std::string& head() const { return head_; }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::string head_;
};

// One source: the request of every download from one source, byte for byte; several: each
// asks the same way, with an open range from a little before its part.
TEST(DownloadInParts, RequestsAreTheOrdinaryOnes) {
    Harness net;
    Servent& down = net.add();
    RequestCatcher one;
    ASSERT_TRUE(one.ok());
    const std::string single =
        "127.0.0.1:" + std::to_string(one.port()) + ":7:0123456789ABCDEF0123456789ABCDEF";
    QueueItem item = QueueItem::of("Song.mp3", "500000", single);
    down.app->transfers().enqueueDownload(item);
    ASSERT_TRUE(net.runUntil([&] { return one.poll(); }, kWaitMs));
    EXPECT_EQ(one.head(), "GET /get/7/Song.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\n\r\n");
    EXPECT_TRUE(down.app->transfers().downloadList().at(0).partSources.empty());

    std::vector<RequestCatcher> many(2);
    QueueItem parts = QueueItem::of("Tune.mp3", "500000", "");
    for (size_t i = 0; i < many.size(); ++i) {
        ASSERT_TRUE(many[i].ok());
        parts.sources.push_back(DownloadSource::of(
            "127.0.0.1:" + std::to_string(many[i].port()) + ":" + std::to_string(i + 1) +
                ":0123456789ABCDEF0123456789ABCDE" + std::to_string(i),
            0));
    }
    parts.location = parts.sources[0].locationText;
    down.app->transfers().enqueueDownload(parts);
    ASSERT_TRUE(net.runUntil([&] { return many[0].poll() && many[1].poll(); }, kWaitMs));
    EXPECT_EQ(many[0].head(), "GET /get/1/Tune.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\n\r\n");
    EXPECT_EQ(many[1].head(),
              "GET /get/2/Tune.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\n"
              "Range: bytes=" +
                  std::to_string(250000 - 4096) + "-\r\n\r\n");
}

}  // namespace
}  // namespace tessorin
