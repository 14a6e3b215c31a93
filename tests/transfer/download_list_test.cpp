// The downloads list, the queue and the uploads list as models: the rules the download
// service decides by come from the status alone, and every change leaves the records as meant
// and reports itself, once, at the row it touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DownloadRecord.h"
#include "support/RecordChanges.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadQueue.h"
#include "transfer/UploadList.h"

namespace tessorin {
namespace {

using Log = std::vector<std::string>;

// Every status with the three rules: it holds a download slot while the row waits; a transfer
// that ends with it falls back to a Push; it means the file is whole (not restored at the next
// start, cleared by "autocleardl").
TEST(DownloadStatus, RulesOfEveryStatus) {
    struct Case {
        DownloadStatus status;
        bool holdsSlot;
        bool pushes;
        bool complete;
    };
    // Requesting alone holds a slot and falls back to a Push, and Complete alone counts as whole.
    // The loop checks just what this table lists, so a new status goes unchecked until it has a
    // row here.
    const std::vector<Case> cases = {
        {DownloadStatus::Connecting, false, false, false},
        {DownloadStatus::ConnectingPushed, false, false, false},
        {DownloadStatus::Downloading, false, false, false},
        {DownloadStatus::Progress, false, false, false},
        {DownloadStatus::Complete, false, false, true},
        {DownloadStatus::Error, false, false, false},
        {DownloadStatus::ErrorResponse, false, false, false},
        {DownloadStatus::Requesting, true, true, false},
        {DownloadStatus::NotFound, false, false, false},
        {DownloadStatus::Busy, false, false, false},
        {DownloadStatus::CannotWrite, false, false, false},
    };
    for (const Case& c : cases) {
        // The expectations below are shared by all rows of the table, so the status number in the
        // trace is what tells which row failed.
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(holdsDownloadSlot(c.status), c.holdsSlot);
        EXPECT_EQ(fallsBackToPush(c.status), c.pushes);
        EXPECT_EQ(isComplete(c.status), c.complete);
    }
}

TEST(DownloadList, RecordsAndTheirChangeReports) {
    DownloadList list;
    test::RecordChanges changes(list);

    EXPECT_EQ(list.insertTop(test::downloadRecord("a.mp3", 0x1000, "10.0.0.1:6346:3:AB")), 0);
    EXPECT_EQ(list.insertTop(test::downloadRecord("b.mp3", 0x2000, "10.0.0.2:7000:4:")), 0);
    EXPECT_EQ(changes.take(), (Log{"inserted 0", "inserted 0"}));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).fileName, "b.mp3");
    EXPECT_EQ(list.at(0).location.port, 7000);
    EXPECT_EQ(list.at(1).location.serventId, "AB");
    EXPECT_EQ(list.at(1).status, DownloadStatus::Connecting);

    const TransferProgress running = measureProgress(1000, 2500, 1000, 1000);
    list.setProgress(1, running);
    list.setSize(1, "2500");
    list.setLocalPath(1, "/downloads/a.mp3");
    list.setLocalPath(1, "/downloads/a.mp3");  // the same path: no change to report
    list.setProgress(0, running);
    list.setTag(0, kRowEnded);
    list.setStatus(0, DownloadStatus::Error);
    EXPECT_EQ(changes.take(),
              (Log{"changed 1", "changed 1", "changed 1", "changed 0", "changed 0", "changed 0"}));
    EXPECT_EQ(list.at(1).status, DownloadStatus::Progress);
    EXPECT_EQ(list.at(1).progress, running);
    EXPECT_EQ(list.at(1).sizeText, "2500");
    EXPECT_EQ(list.at(1).localPath, "/downloads/a.mp3");
    EXPECT_TRUE(list.at(0).ended());
    EXPECT_EQ(list.at(0).status, DownloadStatus::Error);
    EXPECT_EQ(list.at(0).progress, TransferProgress{});  // kept only while it runs
    EXPECT_EQ(list.findByTag(0x1000), 1);
    EXPECT_EQ(list.findByTag(0x3000), -1);

    list.waitForPush(1, 1234);
    EXPECT_EQ(changes.take(), (Log{"changed 1"}));
    EXPECT_TRUE(list.at(1).waitingForPush());
    EXPECT_EQ(list.at(1).pushSince, 1234u);

    list.remove(0);
    EXPECT_EQ(changes.take(), (Log{"removed 0"}));
    EXPECT_EQ(list.at(0).fileName, "a.mp3");
    // Rows outside the list change nothing and report nothing.
    list.setStatus(5, DownloadStatus::Complete);
    list.setSize(-1, "1");
    list.setTag(1, 7);
    list.waitForPush(3, 1);
    list.remove(-1);
    list.remove(1);
    EXPECT_EQ(changes.take(), Log{});
    EXPECT_EQ(list.size(), 1);
    list.clear();
    EXPECT_EQ(changes.take(), (Log{"cleared"}));
    EXPECT_TRUE(list.empty());
}

// A download that knows several sources shows the one in use and goes back to the queue with
// all of them, best first; one of a single location goes back with that location alone.
TEST(DownloadList, SourcesOfARowAndTheItemThatAsksAgain) {
    DownloadList list;
    test::RecordChanges changes(list);
    Download known = test::downloadRecord("a.mp3", 0x1000, "10.0.0.1:6346:3:AB");
    known.sources = {DownloadSource::of("10.0.0.1:6346:3:AB", 900),
                     DownloadSource::of("10.0.0.2:7000:8:CD", 300),
                     DownloadSource::of("10.0.0.3:6346:1:", 50)};
    list.insertTop(known);
    list.insertTop(test::downloadRecord("b.mp3", 0x2000, "10.0.0.9:6346:4:"));
    changes.take();
    EXPECT_TRUE(list.at(1).hasNextSource());
    EXPECT_FALSE(list.at(0).hasNextSource());

    list.useSource(1, 2);
    list.useSource(1, 3);  // no such source
    list.useSource(0, 0);  // a row without sources keeps its location
    EXPECT_EQ(changes.take(), (Log{"changed 1"}));
    EXPECT_EQ(list.at(1).source, 2u);
    EXPECT_EQ(list.at(1).locationText, "10.0.0.3:6346:1:");
    EXPECT_EQ(list.at(1).location.host, "10.0.0.3");
    EXPECT_FALSE(list.at(1).hasNextSource());
    EXPECT_EQ(list.at(0).locationText, "10.0.0.9:6346:4:");

    const QueueItem again = queueItemAgain(list.at(1));
    EXPECT_EQ(again.fileName, "a.mp3");
    EXPECT_EQ(again.sizeText, "10");
    EXPECT_EQ(again.location, "10.0.0.1:6346:3:AB");  // from the best again
    ASSERT_EQ(again.sources.size(), 3u);
    EXPECT_EQ(again.sources[1].location.port, 7000);
    EXPECT_EQ(again.sources[1].speed, 300u);
    const QueueItem single = queueItemAgain(list.at(0));
    EXPECT_EQ(single.location, "10.0.0.9:6346:4:");
    EXPECT_TRUE(single.sources.empty());
    EXPECT_EQ(sourceIndexOf(again.sources, "10.0.0.2:7000:8:CD"), 1u);
    EXPECT_EQ(sourceIndexOf(again.sources, "10.0.0.2:7000:8:"), 3u);
}

TEST(DownloadQueue, ItemsInOrderAndTheirChangeReports) {
    DownloadQueue queue;
    test::RecordChanges changes(queue);
    // Items join at the tail, so the reported rows count up 0, 1, 2, unlike the lists, where each
    // insert reports row 0.
    queue.append({"a.mp3", "1", "10.0.0.1:6346:1:"});
    queue.append({"b.mp3", "?", "10.0.0.1:6346:2:"});
    queue.append({"c.mp3", "3", "10.0.0.1:6346:3:"});
    // Takes out b.mp3 from the middle, and c.mp3 closes the gap as row 1.
    queue.remove(1);
    queue.remove(7);  // nothing there
    EXPECT_EQ(changes.take(), (Log{"inserted 0", "inserted 1", "inserted 2", "removed 1"}));
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.at(1).fileName, "c.mp3");
    // The queue keeps the location as plain text.
    EXPECT_EQ(queue.at(1).location, "10.0.0.1:6346:3:");

    // Taking the front item hands it over and removes it in one call, which reports itself like
    // any removal at row 0.
    QueueItem first = queue.takeFront();
    EXPECT_EQ(first.fileName, "a.mp3");
    EXPECT_EQ(first.sizeText, "1");
    EXPECT_EQ(changes.take(), (Log{"removed 0"}));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().fileName, "c.mp3");
    queue.clear();
    EXPECT_EQ(changes.take(), (Log{"cleared"}));
    EXPECT_TRUE(queue.empty());
}

TEST(UploadList, RecordsAndTheirChangeReports) {
    UploadList list;
    test::RecordChanges changes(list);
    Upload first;
    first.fileName = "a.mp3";
    first.host = "10.0.0.1";
    first.tag = 0x1000;
    list.insertTop(first);
    Upload second = first;
    second.fileName = "b.mp3";
    second.tag = 0x2000;
    list.insertTop(second);
    const TransferProgress running = measureProgress(10, 100, 1000, 1000);
    list.setProgress(1, running);
    list.setProgress(0, running);
    list.setTag(0, 0);
    list.setStatus(0, UploadStatus::Complete);
    list.setStatus(2, UploadStatus::Error);  // no such row
    EXPECT_EQ(changes.take(), (Log{"inserted 0", "inserted 0", "changed 1", "changed 0",
                                   "changed 0", "changed 0"}));
    EXPECT_TRUE(list.at(0).ended());
    EXPECT_EQ(list.at(0).status, UploadStatus::Complete);
    EXPECT_EQ(list.at(0).progress, TransferProgress{});
    EXPECT_EQ(list.at(1).progress, running);
    EXPECT_EQ(list.findByTag(0x1000), 1);
    list.remove(0);
    EXPECT_EQ(changes.take(), (Log{"removed 0"}));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).fileName, "a.mp3");
}

}  // namespace
}  // namespace tessorin
