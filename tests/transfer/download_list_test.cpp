// The downloads list as a model: the rules the download service decides by come from the
// status alone, and the table is always the records' projection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Columns.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadQueue.h"
#include "transfer/UploadList.h"

namespace tessorin {
namespace {

// Every status with its text and the three rules: it holds a download slot while the row
// waits; a transfer that ends with it falls back to a Push; it means the file is whole (not
// restored at the next start, cleared by "autocleardl").
TEST(DownloadStatus, TextsAndRulesOfEveryStatus) {
    struct Case {
        DownloadStatus status;
        const char* text;
        bool holdsSlot;
        bool pushes;
        bool complete;
    };
    const std::vector<Case> cases = {
        {DownloadStatus::Connecting, "Connecting", false, false, false},
        {DownloadStatus::ConnectingPushed, "Connecting(2)", false, false, false},
        {DownloadStatus::Downloading, "Downloading", false, false, false},
        {DownloadStatus::Progress, "52% (205.1k/s)", false, false, false},
        {DownloadStatus::Complete, "Complete", false, false, true},
        {DownloadStatus::Error, "Error", false, false, false},
        {DownloadStatus::ErrorResponse, "Error Resp", false, false, false},
        {DownloadStatus::Requesting, "Requesting", true, true, false},
        {DownloadStatus::NotFound, "Not Found", false, false, false},
        {DownloadStatus::Busy, "Busy", false, false, false},
        {DownloadStatus::CannotWrite, "Can't Write", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(statusText(c.status, "52% (205.1k/s)"), c.text);
        EXPECT_EQ(holdsDownloadSlot(c.status), c.holdsSlot);
        EXPECT_EQ(fallsBackToPush(c.status), c.pushes);
        EXPECT_EQ(isComplete(c.status), c.complete);
    }
    // A progress text is shown only while the status is Progress.
    EXPECT_EQ(statusText(DownloadStatus::Error, "52% (205.1k/s)"), "Error");
}

// The texts of every row of a table, column by column, with the tag: "file|size|status|loc|tag".
std::vector<std::string> shown(const ListViewTable& table) {
    std::vector<std::string> out;
    for (int row = 0; row < table.rowCount(); ++row) {
        std::string line;
        for (int column = 0; column < table.columnCount(); ++column) {
            line += table.cellText(row, column) + "|";
        }
        out.push_back(line + std::to_string(table.rowTag(row)));
    }
    return out;
}

Download download(const std::string& file, RowTag tag, const std::string& location) {
    Download d;
    d.fileName = file;
    d.sizeText = "10";
    d.locationText = location;
    d.location = Location::parse(location);
    d.tag = tag;
    return d;
}

TEST(DownloadList, TheTableShowsTheRecordsAfterEveryChange) {
    DownloadList list;
    ListViewTable& table = list.viewTable();
    for (const char* title : {"File", "Size", "Status", "Location"}) table.addColumn(title, 0);
    static_assert(download_columns::kCount == 4);

    list.insertTop(download("a.mp3", 0x1000, "10.0.0.1:6346:3:AB"));
    list.insertTop(download("b.mp3", 0x2000, "10.0.0.2:7000:4:"));
    EXPECT_EQ(shown(table), (std::vector<std::string>{
                                "b.mp3|10|Connecting|10.0.0.2:7000:4:|8192",
                                "a.mp3|10|Connecting|10.0.0.1:6346:3:AB|4096",
                            }));
    EXPECT_EQ(list.at(0).location.port, 7000);
    EXPECT_EQ(list.at(1).location.serventId, "AB");

    list.setStatus(1, DownloadStatus::Progress, "40% (1.0k/s)");
    list.setSize(1, "2500");
    list.setTag(0, kRowEnded);
    list.setStatus(0, DownloadStatus::Error);
    EXPECT_EQ(shown(table), (std::vector<std::string>{
                                "b.mp3|10|Error|10.0.0.2:7000:4:|0",
                                "a.mp3|2500|40% (1.0k/s)|10.0.0.1:6346:3:AB|4096",
                            }));
    EXPECT_EQ(list.findByTag(0x1000), 1);
    EXPECT_EQ(list.findByTag(0x3000), -1);

    list.waitForPush(1, 1234);
    EXPECT_TRUE(list.at(1).waitingForPush());
    EXPECT_EQ(list.at(1).pushSince, 1234u);
    EXPECT_EQ(table.rowTag(1), kRowWaitingForPush);

    list.remove(0);
    EXPECT_EQ(shown(table), (std::vector<std::string>{
                                "a.mp3|2500|40% (1.0k/s)|10.0.0.1:6346:3:AB|1",
                            }));
    // Rows outside the list change nothing.
    list.setStatus(5, DownloadStatus::Complete);
    list.remove(-1);
    EXPECT_EQ(list.size(), 1);
    list.clear();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(list.empty());
}

TEST(DownloadQueue, TheTableShowsTheItemsInOrder) {
    DownloadQueue queue;
    for (const char* title : {"File", "Size", "Location"}) queue.viewTable().addColumn(title, 0);
    queue.append({"a.mp3", "1", "10.0.0.1:6346:1:"});
    queue.append({"b.mp3", "?", "10.0.0.1:6346:2:"});
    queue.append({"c.mp3", "3", "10.0.0.1:6346:3:"});
    queue.remove(1);
    queue.remove(7);  // nothing there
    EXPECT_EQ(shown(queue.table()), (std::vector<std::string>{"a.mp3|1|10.0.0.1:6346:1:|0",
                                                              "c.mp3|3|10.0.0.1:6346:3:|0"}));
    QueueItem first = queue.takeFront();
    EXPECT_EQ(first.fileName, "a.mp3");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().fileName, "c.mp3");
    EXPECT_EQ(queue.table().cellText(0, queue_columns::kFile), "c.mp3");
}

TEST(UploadList, StatusTextsAndTheTableFollowTheRecords) {
    EXPECT_EQ(statusText(UploadStatus::Connecting), "Connecting");
    EXPECT_EQ(statusText(UploadStatus::Progress, "37% (84.2k/s)"), "37% (84.2k/s)");
    EXPECT_EQ(statusText(UploadStatus::Complete, "37% (84.2k/s)"), "Complete");
    EXPECT_EQ(statusText(UploadStatus::Error), "Error");

    UploadList list;
    for (const char* title : {"File", "Host", "Status"}) list.viewTable().addColumn(title, 0);
    Upload first;
    first.fileName = "a.mp3";
    first.host = "10.0.0.1";
    first.tag = 0x1000;
    list.insertTop(first);
    Upload second = first;
    second.fileName = "b.mp3";
    second.tag = 0x2000;
    list.insertTop(second);
    list.setStatus(1, UploadStatus::Progress, "10% (1.0k/s)");
    list.setTag(0, 0);
    list.setStatus(0, UploadStatus::Complete);
    EXPECT_EQ(shown(list.table()), (std::vector<std::string>{"b.mp3|10.0.0.1|Complete|0",
                                                             "a.mp3|10.0.0.1|10% (1.0k/s)|4096"}));
    EXPECT_TRUE(list.at(0).ended());
    EXPECT_EQ(list.findByTag(0x1000), 1);
    list.remove(0);
    EXPECT_EQ(list.table().rowCount(), 1);
    EXPECT_EQ(list.at(0).fileName, "a.mp3");
}

}  // namespace
}  // namespace tessorin
