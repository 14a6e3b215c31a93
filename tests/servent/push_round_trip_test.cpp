#include <gtest/gtest.h>

#include "application/Application.h"
#include "peer/Guid.h"
#include "peer/PeerNetwork.h"
#include "servent/DownloadManager.h"
#include "servent/Handshake.h"
#include "share/SharedFileDatabase.h"
#include "support/Harness.h"
#include "support/ShareTree.h"
#include "support/TransferFixtures.h"

namespace tessorin {
namespace {

using test::Harness;
using test::patternBytes;

// Two servents in one process, peers of each other. The downloader cannot reach the holder
// directly (nothing listens where the location points), so it floods a Push; the holder
// connects back with "GIV", the downloader sends its request on that connection, and the
// file arrives, continuing the partial file already on disk.
TEST(PushRoundTrip, PushedDownloadResumesAndArrivesWhole) {
    Harness harness;
    test::Servent& holder = harness.add({}, {}, false);
    const std::string remote = patternBytes(60000, 11);
    holder.box->writeFile("shared/song.mp3", remote);
    holder.box->writeFile("tessorin.ini", holder.box->readFile("tessorin.ini") + "databasepath=" +
                                              holder.box->sharedDir() + "\nextlist=mp3\n");
    harness.start(0);
    test::Servent& downloader = harness.add();
    Application& down = *downloader.app;
    Application& hold = *holder.app;

    ASSERT_TRUE(harness.runUntil(
        [&] { return !hold.database()->scanning() && hold.database()->fileCount() == 1; }, 3000));
    connectTo(down, "127.0.0.1", static_cast<uint16_t>(holder.port));
    ASSERT_TRUE(harness.runUntil(
        [&] {
            return down.peerNetwork()->linkCount() == 1 && hold.peerNetwork()->linkCount() == 1;
        },
        3000));

    // 10000 bytes already here, different from the holder's, so that resuming shows.
    const std::string partial = patternBytes(10000, 999);
    downloader.box->writeFile("downloads/song.mp3", partial);
    ASSERT_TRUE(test::recordAsCreated(down, downloader.box->path("downloads/song.mp3")));
    const std::string where = "127.0.0.1:" + std::to_string(test::refusedLoopbackPort()) +
                              ":0:" + guidToHex(hold.clientId());
    down.transfers().queue().append(QueueItem{"song.mp3", "60000", where});

    bool sawWaiting = false, sawPushedStart = false;
    auto status = [&] { return down.tables().downloads().table().cellText(0, 2); };
    ASSERT_TRUE(harness.runUntil(
        [&] {
            if (down.tables().downloads().table().rowCount() != 1) return false;
            if (down.tables().downloads().table().rowTag(0) == kRowWaitingForPush)
                sawWaiting = true;
            if (status() == "Connecting(2)") sawPushedStart = true;
            return status() == "Complete" && down.tables().downloads().table().rowTag(0) == 0;
        },
        5000))
        << status();
    EXPECT_TRUE(sawWaiting);
    EXPECT_TRUE(sawPushedStart);
    EXPECT_EQ(down.tables().downloads().table().cellText(0, 1), "60.0 kB");
    EXPECT_EQ(down.tables().downloads().table().cellText(0, 3), where);
    std::string got = downloader.box->readFile("downloads/song.mp3");
    EXPECT_EQ(got.size(), remote.size());
    EXPECT_TRUE(got == partial + remote.substr(10000));
    EXPECT_EQ(down.stats().downloadCount, 2);  // the direct attempt and the pushed one
    EXPECT_EQ(hold.stats().uploadCount, 1);
    ASSERT_TRUE(harness.runUntil([&] { return hold.transfers().uploads().empty(); }, 3000));
    ASSERT_EQ(hold.tables().uploads().table().rowCount(), 1);
    EXPECT_EQ(hold.tables().uploads().table().cellText(0, 2), "Complete");
}

}  // namespace
}  // namespace tessorin
