// A download from several sources at once: four servents hold the same file (one of them other
// bytes under the same name and size, one goes away half-way), and the file arrives
// byte-identical, the row naming the source dropped for its bytes. A download from one source
// asks exactly as it always did.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/Application.h"
#include "servent/Transfers.h"
#include "support/Harness.h"
#include "support/Sandbox.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadTransfer.h"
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
    std::string good = test::patternBytes(kSize, 0);

    explicit Holders(size_t other, const std::string& downloaderIni = {}) {
        for (size_t i = 0; i < 4; ++i) {
            ServentSetup setup;
            std::string bytes = good;
            if (i == other) std::reverse(bytes.begin(), bytes.end());
            setup.shared.push_back({"Parts Song.mp3", bytes, -1});
            net.add(setup);
        }
        ServentSetup setup;
        setup.extraIni = downloaderIni;
        net.add(setup);
    }
    Servent& downloader() { return net.at(4); }

    // The user searches, waits for every holder's hit (one row: the same name and size), and
    // downloads that row, which knows every holder as a source.
    bool queueFromAll() {
        for (size_t i = 0; i < 4; ++i) {
            if (!net.connectByHand(4, i)) return false;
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
