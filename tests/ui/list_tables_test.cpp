// The tables of the five lists: each shows its list's records, row for row, with the texts the
// user reads and the tags the views act on, after any sequence of changes; the results table
// keeps its own sort order and maps each row back to its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/Units.h"
#include "share/SharedFileDatabase.h"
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
        // The tag is written in decimal, so a record made with tag 0x1000 ends its line in 4096.
        out.push_back(line + std::to_string(table.rowTag(row)));
    }
    return out;
}

// Works for the table of any list. The width of 0 hides the columns but does not keep their texts
// from being stored and read back.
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
    // An accepted peer has no known port, so its host cell shows the address alone, without a
    // colon or number.
    list.insertTop(Peer{"10.0.0.9", std::nullopt, PeerDirection::Incoming, PeerState::Linked, 0, 0,
                        0, 0x3000});
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "10.0.0.9|Incoming|OK: 0,0,0|12288",
                                       "refusing.example:7000|Outgoing|Connecting|8192",
                                       "peer.example:6346|Outgoing|Connecting|4096",
                                   }));

    // Peers are looked up by tag for each change, as their positions shift when others come or go.
    // Linking also replaces the host name by the address, so the Host cell changes along with the
    // Info cell.
    list.setLinked(list.findByTag(0x1000), "10.0.0.2", 6346);  // the resolved address
    list.setCounts(list.findByTag(0x3000), 12, 34, 5);
    // A refusal clears the tag by itself: the row stays for the user to read, but tag 0x2000 no
    // longer leads to it.
    list.setRefused(list.findByTag(0x2000));
    EXPECT_EQ(shown(rows.table()), (Rows{
                                       "10.0.0.9|Incoming|OK: 12,34,5|12288",
                                       "refusing.example:7000|Outgoing|Not tessorin|0",
                                       "10.0.0.2:6346|Outgoing|OK: 0,0,0|4096",
                                   }));
    // The accepted peer was on top, so the refused one moves up to row 0.
    list.remove(0);
    EXPECT_EQ(rows.table().rowCount(), 2);
    EXPECT_EQ(rows.table().cellText(0, connection_columns::kHost), "refusing.example:7000");
    list.clear();
    EXPECT_EQ(rows.table().rowCount(), 0);
}

// The location is held twice, as the text the table shows and in parsed form; building both from
// one string keeps them in agreement.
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

// A results table with every column, over its results.
struct ResultTable {
    explicit ResultTable(bool grouping) {
        results.setGrouping(grouping);
        addColumns(rows, {"File", "Size", "Speed", "Location", "Host", "Sources"});
    }
    ListViewTable& table() { return rows.viewTable(); }
    // Every row as "file|size|speed|location|host|sources|tag".
    Rows texts() { return shown(rows.table()); }

    SearchResults results;
    ListTable<ResultRows> rows{results};
};

// Results of the same file (the name as the local search compares names: ASCII letters
// without case, every other byte exactly; the same size) form one row that shows how many
// hosts hold it, the best speed and the best source's location; each row remembers every
// source, best first.
TEST(ListTable, ResultsOfOneFileFormOneRow) {
    struct Case {
        const char* what;
        std::vector<SearchResult> arrivals;
        Rows grouped;  // file|size|speed|location|host|sources|tag, sorted by name
    };
    const std::vector<Case> cases = {
        {"same name, different size: apart",
         {result("a.mp3", "100", "56", "10.0.0.1:6346:1:"),
          result("a.mp3", "101", "56", "10.0.0.2:6346:1:")},
         {"a.mp3|100 bytes|56|10.0.0.1:6346:1:|10.0.0.1:6346|1|0",
          "a.mp3|101 bytes|56|10.0.0.2:6346:1:|10.0.0.2:6346|1|1"}},
        {"ASCII case folded, the first name kept",
         {result("Song.MP3", "100", "28", "10.0.0.1:6346:1:"),
          result("song.mp3", "100", "56", "10.0.0.2:6346:4:"),
          result("SONG.mp3", "100", "56", "10.0.0.3:7000:9:")},
         {"Song.MP3|100 bytes|56|10.0.0.2:6346:4:|3 hosts|3|0"}},
        {"other bytes exactly: an umlaut's case or a blank is a different name",
         {result("\xC3\x96l.mp3", "5", "1", "10.0.0.1:6346:1:"),
          result("\xC3\xB6l.mp3", "5", "1", "10.0.0.2:6346:1:"),
          result("\xC3\x96l .mp3", "5", "1", "10.0.0.3:6346:1:")},
         {"\xC3\x96l .mp3|5 bytes|1|10.0.0.3:6346:1:|10.0.0.3:6346|1|2",
          "\xC3\x96l.mp3|5 bytes|1|10.0.0.1:6346:1:|10.0.0.1:6346|1|0",
          "\xC3\xB6l.mp3|5 bytes|1|10.0.0.2:6346:1:|10.0.0.2:6346|1|1"}},
        {"one host sending the file twice counts once",
         {result("x.ogg", "9", "30", "10.0.0.1:6346:1:AB"),
          result("x.ogg", "9", "30", "10.0.0.1:6346:1:AB"),
          result("x.ogg", "9", "90", "10.0.0.1:6346:2:AB"),
          result("x.ogg", "9", "10", "10.0.0.1:7000:1:CD")},
         {"x.ogg|9 bytes|90|10.0.0.1:6346:2:AB|2 hosts|2|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultTable grouped(true);
        for (const SearchResult& r : c.arrivals) grouped.results.add(r);
        EXPECT_EQ(grouped.texts(), c.grouped);
        EXPECT_EQ(grouped.results.arrivalCount(), c.arrivals.size());
    }

    // The row remembers every source, fastest first, those of one speed as they came.
    ResultTable grouped(true);
    for (const SearchResult& r : cases[3].arrivals) grouped.results.add(r);
    const SearchResult& row = grouped.results.at(0);
    Rows sources;
    for (const DownloadSource& source : row.sources)
        sources.push_back(source.location.host + ":" + std::to_string(source.location.port) + ":" +
                          std::to_string(source.location.fileIndex) + ":" +
                          source.location.serventId + " " + std::to_string(source.speed));
    EXPECT_EQ(sources,
              (Rows{"10.0.0.1:6346:2:AB 90", "10.0.0.1:6346:1:AB 30", "10.0.0.1:7000:1:CD 10"}));
    EXPECT_EQ(row.hostCount, 2);
    EXPECT_EQ(sourcesText(row),
              "10.0.0.1:6346  90 kbps\n10.0.0.1:6346  30 kbps\n10.0.0.1:7000  10 kbps");
}

// With grouping off every result is a row of its own, exactly as it always was (the Sources
// cell stays empty); turning grouping on and off during a search makes the rows again from
// everything that arrived, the same as if it had been so from the start.
TEST(ListTable, GroupingOffShowsEveryResultAsItCame) {
    const std::vector<std::vector<SearchResult>> cases = {
        {},
        {result("a.mp3", "100", "56", "10.0.0.1:6346:1:")},
        {result("a.mp3", "100", "56", "10.0.0.1:6346:1:"),
         result("a.mp3", "100", "56", "10.0.0.1:6346:1:"),
         result("A.MP3", "100", "99", "10.0.0.2:7000:3:0123456789ABCDEF0123456789ABCDEF"),
         result("a.mp3", "200", "-1", "10.0.0.3:6346:1:"), result("", "0", "", ":6346:0:")},
    };
    for (const std::vector<SearchResult>& arrivals : cases) {
        SCOPED_TRACE(arrivals.size());
        ResultTable ungrouped(false);
        for (const SearchResult& r : arrivals) ungrouped.results.add(r);
        // What each result has always shown, by name and then in the order it came.
        Rows expected;
        for (size_t i = 0; i < arrivals.size(); ++i) {
            const SearchResult& r = arrivals[i];
            expected.push_back(r.fileName + "|" + shownSize(r.sizeText) + "|" + r.speedText + "|" +
                               r.locationText + "|" + r.location.host + ":" +
                               std::to_string(r.location.port) + "||" + std::to_string(i));
        }
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return searchFoldedName(a.substr(0, a.find('|'))) <
                   searchFoldedName(b.substr(0, b.find('|')));
        });
        EXPECT_EQ(ungrouped.texts(), expected);

        ResultTable grouped(true);
        for (const SearchResult& r : arrivals) grouped.results.add(r);
        const Rows groupedRows = grouped.texts();
        grouped.results.setGrouping(false);
        EXPECT_EQ(grouped.texts(), expected);
        grouped.results.setGrouping(true);
        EXPECT_EQ(grouped.texts(), groupedRows);
    }
}

// Grouped rows sort by every column; a row whose sort cell changes as a source joins it moves
// to its place, still selected, while a change elsewhere leaves it where it is.
TEST(ListTable, GroupedRowsSortByEveryColumnAndMoveWhenTheyChange) {
    ResultTable grouped(true);
    ListViewTable& table = grouped.table();
    auto files = [&] {
        Rows out;
        for (int row = 0; row < table.rowCount(); ++row) out.push_back(table.cellText(row, 0));
        return out;
    };
    SearchResults& results = grouped.results;
    results.add(result("b.mp3", "300", "56", "10.0.0.2:6346:1:"));
    results.add(result("a.mp3", "1000", "28", "10.0.0.3:6346:2:"));
    results.add(result("c.mp3", "20", "100", "10.0.0.1:6346:3:"));
    results.add(result("a.mp3", "1000", "200", "10.0.0.9:6346:2:"));
    results.add(result("a.mp3", "1000", "10", "10.0.0.8:6346:2:"));
    results.add(result("b.mp3", "300", "5", "10.0.0.7:6346:1:"));
    // a: 3 hosts, best 200; b: 2 hosts, best 56; c: 1 host, 100.
    struct Case {
        int column;
        bool numeric;
        int direction;
        Rows order;
    };
    const std::vector<Case> cases = {
        {result_columns::kFile, false, -1, {"c.mp3", "b.mp3", "a.mp3"}},
        {result_columns::kSize, true, 1, {"c.mp3", "b.mp3", "a.mp3"}},
        {result_columns::kSpeed, true, 1, {"b.mp3", "c.mp3", "a.mp3"}},
        {result_columns::kLocation, false, 1, {"c.mp3", "b.mp3", "a.mp3"}},
        {result_columns::kHost,
         false,
         1,
         {"c.mp3", "b.mp3", "a.mp3"}},  // "10.0.0.1:6346", "2 hosts", "3 hosts"
        {result_columns::kSources, true, -1, {"a.mp3", "b.mp3", "c.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        table.sortColumn = c.column;
        table.numericSort = c.numeric;
        table.sortDirection = c.direction;
        table.sortRows();
        EXPECT_EQ(files(), c.order);
    }

    // By Sources, descending: c gains two hosts and moves to the top, keeping its selection.
    table.setRowSelected(2, true);
    results.add(result("c.mp3", "20", "1", "10.0.0.5:6346:3:"));
    EXPECT_EQ(files(), (Rows{"a.mp3", "b.mp3", "c.mp3"}));  // 2 hosts: after b, which came first
    results.add(result("c.mp3", "20", "1", "10.0.0.6:6346:3:"));
    EXPECT_EQ(files(), (Rows{"a.mp3", "c.mp3", "b.mp3"}));
    EXPECT_TRUE(table.isRowSelected(1));
    EXPECT_FALSE(table.isRowSelected(0) || table.isRowSelected(2));
    EXPECT_EQ(table.cellText(1, result_columns::kHost), "3 hosts");
    // A slower source of b changes nothing it sorts by: b stays, its cells as they were.
    const Rows before = grouped.texts();
    results.add(result("b.mp3", "300", "1", "10.0.0.2:6346:9:"));
    EXPECT_EQ(grouped.texts(), before);
    EXPECT_EQ(results.at(0).sources.size(), 3u);
    for (int row = 0; row < table.rowCount(); ++row)
        EXPECT_EQ(results.at(grouped.rows.recordOf(row)).fileName, table.cellText(row, 0));
}

// 4,096 results of 512 files from eight hosts each, arriving interleaved as hits from many
// servents do, make 512 rows of eight hosts, in sort order, each tagged with its own number.
TEST(ListTable, ResultsArrivingInGroupsOfEightMake512Rows) {
    ResultTable grouped(true);
    ListViewTable& table = grouped.table();
    table.sortColumn = result_columns::kSpeed;
    table.numericSort = true;
    table.sortDirection = -1;
    for (int host = 0; host < 8; ++host) {
        for (int file = 0; file < 512; ++file) {
            const std::string name =
                (host % 2 ? "Track " : "track ") + std::to_string(file) + ".mp3";
            grouped.results.add(result(
                name, std::to_string(1000 + file), std::to_string((file * 7 + host * 13) % 500),
                "10.0.1." + std::to_string(host + 1) + ":6346:" + std::to_string(file) + ":"));
        }
    }
    ASSERT_EQ(table.rowCount(), 512);
    EXPECT_EQ(grouped.results.arrivalCount(), 4096u);
    std::set<RowTag> tags;
    for (int row = 0; row < table.rowCount(); ++row) {
        const SearchResult& r = grouped.results.at(grouped.rows.recordOf(row));
        EXPECT_EQ(r.hostCount, 8);
        ASSERT_EQ(r.sources.size(), 8u);
        EXPECT_EQ(table.cellText(row, result_columns::kSources), "8");
        EXPECT_EQ(table.cellText(row, result_columns::kSpeed), std::to_string(r.sources[0].speed));
        if (row > 0) {
            EXPECT_GE(std::stoi(table.cellText(row - 1, result_columns::kSpeed)),
                      std::stoi(table.cellText(row, result_columns::kSpeed)));
        }
        tags.insert(table.rowTag(row));
    }
    EXPECT_EQ(tags.size(), 512u);
    EXPECT_EQ(*tags.rbegin(), 511u);
}

}  // namespace
}  // namespace tessorin
