// The tables of the five lists: each shows its list's records, row for row, with the texts the
// user reads and the tags the views act on, after any sequence of changes; the results table
// keeps its own sort order and maps each row back to its result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Units.h"
#include "support/DownloadRecord.h"
#include "ui/Columns.h"
#include "ui/ListRows.h"
#include "ui/ListTable.h"

namespace tessorin {
namespace {

using Rows = std::vector<std::string>;

// Every row of a table as "cell|cell|...|tag".
Rows shown(const ListViewTable& table) {
    Rows out;
    for (int row = 0; row < table.rowCount(); ++row) {
        std::string line;
        for (int column = 0; column < table.columnCount(); ++column)
            line += table.cellText(row, column) + "|";
        out.push_back(line + std::to_string(table.rowTag(row)));
    }
    return out;
}

template <typename Table>
void addColumns(Table& table, std::initializer_list<const char*> titles) {
    for (const char* title : titles) table.viewTable().addColumn(title, 0);
}

TEST(ListRows, StatusTextsOfEveryStatus) {
    struct Case {
        DownloadStatus status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {DownloadStatus::Connecting, "Connecting"},
        {DownloadStatus::ConnectingPushed, "Connecting(2)"},
        {DownloadStatus::Downloading, "Downloading"},
        {DownloadStatus::Progress, "52% (205.1 kB/s)"},
        {DownloadStatus::Complete, "Complete"},
        {DownloadStatus::Error, "Error"},
        {DownloadStatus::ErrorResponse, "Error Resp"},
        {DownloadStatus::Requesting, "Requesting"},
        {DownloadStatus::NotFound, "Not Found"},
        {DownloadStatus::Busy, "Busy"},
        {DownloadStatus::CannotWrite, "Can't Write"},
    };
    const TransferProgress running = measureProgress(52, 100, 205100, 1000);
    for (const Case& c : cases) EXPECT_EQ(statusText(c.status, running), c.text);

    const TransferProgress sending = measureProgress(37, 100, 84200, 1000);
    EXPECT_EQ(statusText(UploadStatus::Connecting), "Connecting");
    EXPECT_EQ(statusText(UploadStatus::Progress, sending), "37% (84.2 kB/s)");
    EXPECT_EQ(statusText(UploadStatus::Complete, sending), "Complete");
    EXPECT_EQ(statusText(UploadStatus::Error), "Error");

    Peer peer{"10.0.0.1", 6346, PeerDirection::Outgoing, PeerState::Connecting, 5, 6, 7};
    EXPECT_EQ(infoText(peer), "Connecting");
    peer.state = PeerState::Linked;
    EXPECT_EQ(infoText(peer), "OK: 5,6,7");
    peer.state = PeerState::Refused;
    EXPECT_EQ(infoText(peer), "Not tessorin");
    EXPECT_EQ(directionText(PeerDirection::Incoming), "Incoming");
    EXPECT_EQ(directionText(PeerDirection::Outgoing), "Outgoing");
}

TEST(ListTable, DownloadsFollowEveryChange) {
    DownloadList list;
    // A record already there when the table is made is shown too.
    list.insertTop(test::downloadRecord("a.mp3", 0x1000, "10.0.0.1:6346:3:AB"));
    ListTable<DownloadRows> rows(list);
    addColumns(rows, {"File", "Size", "Status", "Location"});
    list.insertTop(test::downloadRecord("b.mp3", 0x2000, "10.0.0.2:7000:4:"));
    list.insertTop(test::downloadRecord("c.mp3", 0x3000, "10.0.0.3:6346:5:"));
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "c.mp3|10 bytes|Connecting|10.0.0.3:6346:5:|12288",
                                       "b.mp3|10 bytes|Connecting|10.0.0.2:7000:4:|8192",
                                       "a.mp3|10 bytes|Connecting|10.0.0.1:6346:3:AB|4096",
                                   }));

    list.setProgress(2, measureProgress(1000, 2500, 1000, 1000));
    list.setSize(2, "2500");
    list.setTag(1, kRowEnded);
    list.setStatus(1, DownloadStatus::Error);
    list.waitForPush(0, 77);
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "c.mp3|10 bytes|Connecting|10.0.0.3:6346:5:|1",
                                       "b.mp3|10 bytes|Error|10.0.0.2:7000:4:|0",
                                       "a.mp3|2.5 kB|40% (1.0 kB/s)|10.0.0.1:6346:3:AB|4096",
                                   }));

    // A selected row stays selected while the rows around it come and go.
    rows.viewTable().setRowSelected(2, true);
    list.remove(1);
    list.insertTop(test::downloadRecord("d.mp3", 0x4000, "10.0.0.4:6346:6:"));
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "d.mp3|10 bytes|Connecting|10.0.0.4:6346:6:|16384",
                                       "c.mp3|10 bytes|Connecting|10.0.0.3:6346:5:|1",
                                       "a.mp3|2.5 kB|40% (1.0 kB/s)|10.0.0.1:6346:3:AB|4096",
                                   }));
    EXPECT_TRUE(rows.table().isRowSelected(2));
    EXPECT_EQ(rows.recordOf(2), 2);

    list.clear();
    EXPECT_EQ(rows.table().rowCount(), 0);
    list.insertTop(test::downloadRecord("e.mp3", 0, "10.0.0.5:6346:7:"));
    EXPECT_EQ(shown(rows.table()), (Rows{"e.mp3|10 bytes|Connecting|10.0.0.5:6346:7:|0"}));
}

TEST(ListTable, QueueShowsTheItemsInOrder) {
    DownloadQueue queue;
    ListTable<QueueRows> rows(queue);
    addColumns(rows, {"File", "Size", "Location"});
    queue.append({"a.mp3", "1", "10.0.0.1:6346:1:"});
    queue.append({"b.mp3", "?", "10.0.0.1:6346:2:"});
    queue.append({"c.mp3", "3", "10.0.0.1:6346:3:"});
    queue.remove(1);
    EXPECT_EQ(shown(rows.table()),
              (Rows{"a.mp3|1 byte|10.0.0.1:6346:1:|0", "c.mp3|3 bytes|10.0.0.1:6346:3:|0"}));
    (void)queue.takeFront();
    EXPECT_EQ(shown(rows.table()), (Rows{"c.mp3|3 bytes|10.0.0.1:6346:3:|0"}));
    queue.clear();
    EXPECT_EQ(rows.table().rowCount(), 0);
}

TEST(ListTable, UploadsFollowEveryChange) {
    UploadList list;
    ListTable<UploadRows> rows(list);
    addColumns(rows, {"File", "Host", "Status"});
    Upload first;
    first.fileName = "a.mp3";
    first.host = "10.0.0.1";
    first.tag = 0x1000;
    list.insertTop(first);
    Upload second = first;
    second.fileName = "b.mp3";
    second.tag = 0x2000;
    list.insertTop(second);
    list.setProgress(1, measureProgress(10, 100, 1000, 1000));
    list.setTag(0, 0);
    list.setStatus(0, UploadStatus::Complete);
    EXPECT_EQ(shown(rows.table()),
              (Rows{"b.mp3|10.0.0.1|Complete|0", "a.mp3|10.0.0.1|10% (1.0 kB/s)|4096"}));
    list.remove(0);
    EXPECT_EQ(shown(rows.table()), (Rows{"a.mp3|10.0.0.1|10% (1.0 kB/s)|4096"}));
}

// An attempt that links, one that is refused and an accepted peer, through every change.
TEST(ListTable, ConnectionsFollowEveryChange) {
    PeerList list;
    ListTable<ConnectionRows> rows(list);
    addColumns(rows, {"Host", "Type", "Info (S,R,D)"});
    list.insertTop(Peer{"peer.example", 6346, PeerDirection::Outgoing, PeerState::Connecting, 0, 0,
                        0, 0x1000});
    list.insertTop(Peer{"refusing.example", 7000, PeerDirection::Outgoing, PeerState::Connecting, 0,
                        0, 0, 0x2000});
    list.insertTop(Peer{"10.0.0.9", std::nullopt, PeerDirection::Incoming, PeerState::Linked, 0, 0,
                        0, 0x3000});
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "10.0.0.9|Incoming|OK: 0,0,0|12288",
                                       "refusing.example:7000|Outgoing|Connecting|8192",
                                       "peer.example:6346|Outgoing|Connecting|4096",
                                   }));

    list.setLinked(list.findByTag(0x1000), "10.0.0.2", 6346);  // the resolved address
    list.setCounts(list.findByTag(0x3000), 12, 34, 5);
    list.setRefused(list.findByTag(0x2000));
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "10.0.0.9|Incoming|OK: 12,34,5|12288",
                                       "refusing.example:7000|Outgoing|Not tessorin|0",
                                       "10.0.0.2:6346|Outgoing|OK: 0,0,0|4096",
                                   }));
    list.remove(0);
    EXPECT_EQ(rows.table().rowCount(), 2);
    EXPECT_EQ(rows.table().cellText(0, connection_columns::kHost), "refusing.example:7000");
    list.clear();
    EXPECT_EQ(rows.table().rowCount(), 0);
}

SearchResult result(const std::string& file, const std::string& size, const std::string& speed,
                    const std::string& location) {
    return SearchResult{file, size, speed, location, Location::parse(location)};
}

// The results arrive in one order and are shown in the sort order in force when each arrives:
// by name, by size as numbers (descending), by speed, by location; a re-sort orders all of
// them again. Each row shows its own result, and its tag is the result's number.
TEST(ListTable, ResultsAreShownInTheirSortOrder) {
    SearchResults results;
    ListTable<ResultRows> rows(results);
    addColumns(rows, {"File", "Size", "Speed", "Location", "Host"});
    ListViewTable& table = rows.viewTable();
    auto files = [&] {
        Rows out;
        for (int row = 0; row < table.rowCount(); ++row) out.push_back(table.cellText(row, 0));
        return out;
    };

    results.add(result("b.mp3", "300", "56", "10.0.0.2:6346:1:"));
    results.add(result("A.mp3", "1000", "28", "10.0.0.3:6346:2:"));
    results.add(result("c.mp3", "20", "100", "10.0.0.1:6346:3:"));
    EXPECT_EQ(files(), (Rows{"A.mp3", "b.mp3", "c.mp3"}));  // names, case folded

    table.sortColumn = result_columns::kSize;
    table.numericSort = true;
    table.sortDirection = -1;
    table.sortRows();
    EXPECT_EQ(files(), (Rows{"A.mp3", "b.mp3", "c.mp3"}));  // 1000, 300, 20
    results.add(result("d.mp3", "500", "64", "10.0.0.4:6346:4:"));
    EXPECT_EQ(files(), (Rows{"A.mp3", "d.mp3", "b.mp3", "c.mp3"}));
    // Sizes sort by their bytes, not by what they show: "1.0 MB" before "1.0 kB".
    results.add(result("g.mp3", "999950", "64", "10.0.0.9:7000:7:"));
    EXPECT_EQ(files(), (Rows{"g.mp3", "A.mp3", "d.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(table.cellText(0, result_columns::kSize), "1.0 MB");
    EXPECT_EQ(table.cellText(1, result_columns::kSize), "1.0 kB");
    table.sortDirection = 1;
    table.sortRows();
    EXPECT_EQ(files(), (Rows{"c.mp3", "b.mp3", "d.mp3", "A.mp3", "g.mp3"}));
    results.clear();
    results.add(result("b.mp3", "300", "56", "10.0.0.2:6346:1:"));
    results.add(result("A.mp3", "1000", "28", "10.0.0.3:6346:2:"));
    results.add(result("c.mp3", "20", "100", "10.0.0.1:6346:3:"));
    results.add(result("d.mp3", "500", "64", "10.0.0.4:6346:4:"));

    table.sortColumn = result_columns::kSpeed;
    table.sortDirection = 1;
    table.sortRows();
    EXPECT_EQ(files(), (Rows{"A.mp3", "b.mp3", "d.mp3", "c.mp3"}));  // 28, 56, 64, 100
    results.add(result("e.mp3", "1", "60", "10.0.0.0:6346:5:"));
    EXPECT_EQ(files(), (Rows{"A.mp3", "b.mp3", "e.mp3", "d.mp3", "c.mp3"}));

    table.sortColumn = result_columns::kLocation;
    table.numericSort = false;
    results.add(result("f.mp3", "2", "1", "10.0.0.25:6346:6:"));  // placed among unsorted rows
    table.sortRows();
    EXPECT_EQ(files(), (Rows{"e.mp3", "c.mp3", "f.mp3", "b.mp3", "A.mp3", "d.mp3"}));
    EXPECT_EQ(shown(table)[0], "e.mp3|1 byte|60|10.0.0.0:6346:5:|10.0.0.0:6346|4");
    EXPECT_EQ(shown(table)[2], "f.mp3|2 bytes|1|10.0.0.25:6346:6:|10.0.0.25:6346|5");

    // The Host column: the source's address and port.
    table.sortColumn = result_columns::kHost;
    table.sortDirection = -1;
    table.sortRows();
    EXPECT_EQ(files(), (Rows{"d.mp3", "A.mp3", "b.mp3", "f.mp3", "c.mp3", "e.mp3"}));
    for (int row = 0; row < table.rowCount(); ++row) {
        const SearchResult& shownResult = results.at(rows.recordOf(row));
        EXPECT_EQ(table.rowTag(row), rows.recordOf(row));
        EXPECT_EQ(shown(table)[static_cast<size_t>(row)],
                  shownResult.fileName + "|" + shownSize(shownResult.sizeText) + "|" +
                      shownResult.speedText + "|" + shownResult.locationText + "|" +
                      shownResult.location.host + ":6346|" + std::to_string(rows.recordOf(row)));
    }

    results.clear();
    EXPECT_EQ(table.rowCount(), 0);
    results.add(result("g.mp3", "1", "1", "10.0.0.1:6346:7:"));
    EXPECT_EQ(shown(table), (Rows{"g.mp3|1 byte|1|10.0.0.1:6346:7:|10.0.0.1:6346|0"}));
}

}  // namespace
}  // namespace tessorin
