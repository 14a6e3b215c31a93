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
#include "transfer/PartMap.h"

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

// A download in parts whose file has holes (its part map holds stretches with gaps between) and
// whose every source is out of reach falls back to a Push. The holder's connection back fetches
// only a gap, asked from 4096 bytes before it and checked against the bytes held there; each
// gap comes over the connection of its own Push. The stretches held stay as they were (the
// fixture gives them other bytes than the holder's, so that a fetch again shows). Bytes before a
// gap that differ from the holder's end the download "Error" with the map as it was.
TEST(PushRoundTrip, APushedDownloadInPartsFetchesOnlyTheGapsOfItsPartMap) {
    struct Case {
        const char* what;
        std::vector<ByteRange> held;
        bool agrees;         // the bytes held before each gap are the holder's
        int32_t uploads;     // requests the holder serves
        const char* status;  // the row's at the end
    };
    const std::vector<Case> cases = {
        {"one gap", {{0, 100'000}, {200'000, 300'000}}, true, 1, "Complete"},
        {"two gaps", {{0, 60'000}, {120'000, 180'000}, {240'000, 300'000}}, true, 2, "Complete"},
        {"a gap after bytes of another file",
         {{0, 100'000}, {200'000, 300'000}},
         false,
         1,
         "Error"},
    };
    constexpr int64_t kSize = 300'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness harness;
        test::Servent& holder = harness.add({}, {}, false);
        const std::string remote = patternBytes(kSize, 11);
        holder.box->writeFile("shared/song.mp3", remote);
        holder.box->writeFile("tessorin.ini", holder.box->readFile("tessorin.ini") +
                                                  "databasepath=" + holder.box->sharedDir() +
                                                  "\nextlist=mp3\n");
        ASSERT_TRUE(harness.start(0));
        test::Servent& downloader = harness.add();
        Application& down = *downloader.app;
        Application& hold = *holder.app;
        ASSERT_TRUE(harness.runUntil(
            [&] { return !hold.database()->scanning() && hold.database()->fileCount() == 1; },
            3000));
        connectTo(down, "127.0.0.1", static_cast<uint16_t>(holder.port));
        ASSERT_TRUE(harness.runUntil(
            [&] {
                return down.peerNetwork()->linkCount() == 1 && hold.peerNetwork()->linkCount() == 1;
            },
            3000))
            << "links " << down.peerNetwork()->linkCount() << "/"
            << hold.peerNetwork()->linkCount();

        // The held stretches: another file's bytes (a marker that a fetch again would
        // replace), the holder's in the 4096 bytes a gap after them is checked against and in
        // the 4096 a gap before them is checked against (unless the case says otherwise); the
        // gaps zero.
        std::string local(static_cast<size_t>(kSize), '\0');
        for (const ByteRange& range : c.held) {
            local.replace(range.begin, range.length(),
                          patternBytes(range.length(), 5000 + range.begin));
            if (c.agrees && range.end < kSize)
                local.replace(range.end - 4096, 4096, remote.substr(range.end - 4096, 4096));
            if (c.agrees && range.begin > 0)
                local.replace(range.begin, 4096, remote.substr(range.begin, 4096));
        }
        std::string expected = remote;
        for (const ByteRange& range : c.held)
            expected.replace(range.begin, range.length(),
                             local.substr(range.begin, range.length()));
        const std::string path = downloader.box->path("downloads/song.mp3");
        downloader.box->writeFile("downloads/song.mp3", local);
        ASSERT_TRUE(test::recordAsCreated(down, path));
        {
            PartMap& map = static_cast<DownloadMediator&>(down).downloadServices().partMap;
            platform::SystemFileSystem files;
            platform::File file;
            ASSERT_EQ(file.open(files, path, platform::OpenMode::ReadWriteExisting), 0);
            platform::FileStatus status;
            ASSERT_TRUE(file.status(status).ok());
            ASSERT_TRUE(map.record(file, path, status.identity, kSize, c.held));
        }

        // Two sources nobody reaches: the file is fetched in parts, then asked for by a Push.
        const std::string id = guidToHex(hold.clientId());
        const uint16_t first = test::refusedLoopbackPort();
        uint16_t second = test::refusedLoopbackPort();
        while (second == first) second = test::refusedLoopbackPort();
        const std::string where = "127.0.0.1:" + std::to_string(first) + ":0:" + id;
        QueueItem item = QueueItem::of("song.mp3", std::to_string(kSize), where);
        item.sources = {DownloadSource::of(where, 500),
                        DownloadSource::of("127.0.0.1:" + std::to_string(second) + ":0:" + id, 50)};
        down.transfers().queue().append(item);

        bool inParts = false;
        auto table = [&]() -> const auto& {
            return down.tables().downloads().table();
        };
        ASSERT_TRUE(harness.runUntil(
            [&] {
                const auto& running = down.transfers().downloads();
                if (!running.empty() && running.at(0)->swarm()) inParts = true;
                return table().rowCount() == 1 && table().rowTag(0) == kRowEnded &&
                       hold.transfers().uploads().empty();
            },
            10'000))
            << "rows " << table().rowCount() << ", status "
            << (table().rowCount() == 1 ? table().cellText(0, 2) : std::string("-")) << ", row tag "
            << (table().rowCount() == 1 ? table().rowTag(0) : -1) << ", downloads running "
            << down.transfers().downloads().size() << ", uploads served "
            << hold.stats().uploadCount << ", uploads running " << hold.transfers().uploads().size()
            << ", links " << down.peerNetwork()->linkCount() << "/"
            << hold.peerNetwork()->linkCount();
        EXPECT_TRUE(inParts);
        EXPECT_EQ(table().cellText(0, 2), c.status);
        EXPECT_EQ(hold.stats().uploadCount, c.uploads);
        const std::string got = downloader.box->readFile("downloads/song.mp3");
        ASSERT_EQ(got.size(), static_cast<size_t>(kSize));
        if (c.agrees) {
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(downloader.box->readFile("tessorin.parts"), "");
            continue;
        }
        // The held stretches as they were, and the map says no more than them.
        for (const ByteRange& range : c.held) {
            EXPECT_TRUE(got.substr(range.begin, range.length()) ==
                        local.substr(range.begin, range.length()));
        }
        platform::SystemFileSystem files;
        PartMap map(files, downloader.box->path("tessorin.parts"));
        platform::File file;
        ASSERT_EQ(file.open(files, path, platform::OpenMode::Read), 0);
        platform::FileStatus status;
        ASSERT_TRUE(file.status(status).ok());
        EXPECT_EQ(map.held(path, status.identity, kSize), std::optional(c.held));
    }
}

}  // namespace
}  // namespace tessorin
