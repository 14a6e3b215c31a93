// Stopping and starting again: a servent shut down in the middle of a download, with another
// one queued, finds both in its queue at the next start, finishes them (the unfinished one from its
// partial file), keeps the settings its user changed, and starts with the hosts it was
// connected to in its host catcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/HostCatcher.h"
#include "support/Harness.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "transfer/DownloadTransfer.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::Harness;
using test::Servent;
using test::ServentSetup;
namespace user = test::user;

constexpr int kWaitMs = 10000;

std::string describe(const std::vector<user::DownloadRow>& rows) {
    std::string text;
    for (const auto& r : rows)
        text += r.file + " | " + r.size + " | " + r.status + " | " + r.location + "\n";
    return text;
}

TEST(Restart, QueueAndUnfinishedDownloadComeBackAndFinish) {
    Harness net;
    const std::string half = test::patternBytes(300000, 31);
    const std::string queued = test::patternBytes(40000, 32);
    ServentSetup holderSetup;
    holderSetup.shared = {{"half song.mp3", half, -1}, {"queued song.mp3", queued, -1}};
    Servent& holder = net.add(holderSetup);
    Servent& other = net.add();
    Servent& s = net.add();
    ASSERT_TRUE(net.connectByHand(2, 0));
    ASSERT_TRUE(net.connectByHand(2, 1));

    // One download at a time: the first result starts, the second waits; then none more.
    ASSERT_EQ(user::setMaxDownloads(s, "1"), 0);
    ASSERT_EQ(user::setSpeed(s, "777"), 0);
    ASSERT_EQ(user::search(s, "song"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(s).size() == 2; }, kWaitMs));
    ASSERT_EQ(user::selectResults(s, [](const user::ResultRow&) { return true; }), 2);
    ASSERT_EQ(user::downloadSelected(s), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::downloads(s).size() == 1; }, kWaitMs));
    ASSERT_EQ(user::setMaxDownloads(s, "0"), 0);
    ASSERT_EQ(user::downloads(s)[0].file, "half song.mp3");
    const std::string halfLocation = user::downloads(s)[0].location;
    const std::string queuedLocation = user::queue(s).at(0).location;

    // The user shuts the servent down in the middle of the download.
    ASSERT_TRUE(net.runUntil(
        [&] {
            return !s.app->transfers().downloads().empty() &&
                   s.app->transfers().downloads().at(0)->receivedBytes() >= 60000;
        },
        kWaitMs));
    net.stop(2);
    const size_t partial = s.box->readFile("downloads/half song.mp3").size();
    ASSERT_GE(partial, 60000u);
    ASSERT_LT(partial, half.size());

    // The net file: the hosts of its connections, newest first, then its catcher (which
    // held only the default entry), then both downloads.
    EXPECT_EQ(
        s.box->readFile("tessorin.net"),
        test::netFileWithHosts({other.hostText(), holder.hostText(), kDefaultHostCacheEntry}) +
            "half song.mp3\n" + halfLocation + "\nqueued song.mp3\n" + queuedLocation + "\n");

    ASSERT_TRUE(net.start(2));
    // Settings the user changed survive, and the view shown last is shown again.
    EXPECT_EQ(s.main().currentView(), MainWindow::kDownloadsView);
    EXPECT_EQ(user::maxDownloadsField(s), "0");
    EXPECT_EQ(s.view(MainWindow::kConfigView).text(ids::kCfgSpeed), "777");
    EXPECT_EQ(s.app->settings().inEffect(setting::ConnectionSpeed), 777);
    // Its catcher starts with the hosts it was connected to, and the default entry once.
    EXPECT_EQ(user::hostCatcher(s), (std::vector<std::string>{other.hostText(), holder.hostText(),
                                                              kDefaultHostCacheEntry}));
    // Both downloads wait in the queue, their sizes unknown.
    std::vector<user::DownloadRow> waiting = user::queue(s);
    ASSERT_EQ(waiting.size(), 2u) << describe(waiting);
    EXPECT_EQ(waiting[0].file, "half song.mp3");
    EXPECT_EQ(waiting[0].size, "?");
    EXPECT_EQ(waiting[0].location, halfLocation);
    EXPECT_EQ(waiting[1].file, "queued song.mp3");
    EXPECT_EQ(waiting[1].location, queuedLocation);
    EXPECT_TRUE(user::downloads(s).empty());

    // The user lets them run: the unfinished one asks for the rest of its file.
    ASSERT_EQ(user::setMaxDownloads(s, "4"), 0);
    std::string halfRequest;
    ASSERT_TRUE(net.runUntil(
        [&] {
            for (size_t i = 0; i < s.app->transfers().downloads().size(); ++i) {
                const std::string& r = s.app->transfers().downloads().at(i)->request();
                if (r.find("half song") != std::string::npos) halfRequest = r;
            }
            std::vector<user::DownloadRow> rows = user::downloads(s);
            return rows.size() == 2 && rows[0].status == "Complete" && rows[1].status == "Complete";
        },
        kWaitMs))
        << describe(user::downloads(s));
    EXPECT_NE(halfRequest.find("Range: bytes=" + std::to_string(partial) + "-\r\n"),
              std::string::npos)
        << halfRequest;
    EXPECT_TRUE(s.box->readFile("downloads/half song.mp3") == half);
    EXPECT_TRUE(s.box->readFile("downloads/queued song.mp3") == queued);

    // Asked for links again, it finds its old peers from the catcher.
    ASSERT_EQ(user::setKeepUp(s, "2"), 0);
    ASSERT_TRUE(net.runUntil([&] { return s.linkCount() == 2; }, kWaitMs));
    ASSERT_TRUE(net.runUntil([&] { return s.app->connections().attempts().empty(); }, kWaitMs));

    // Completed downloads are not saved; the links are.
    net.stop(2);
    std::string saved = s.box->readFile("tessorin.net");
    EXPECT_EQ(saved.substr(saved.find("\n\n") + 2), "") << saved;
    EXPECT_NE(saved.find(holder.hostText() + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(other.hostText() + "\n"), std::string::npos) << saved;
}

}  // namespace
}  // namespace tessorin
