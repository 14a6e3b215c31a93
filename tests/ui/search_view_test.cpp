// The search view driven as a user drives it: typing and Return, the "Search" button's
// state, the Query that goes out, sorting by a header click, queueing and streaming.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "application/Application.h"
#include "peer/Message.h"
#include "peer/PeerNetwork.h"
#include "platform/Units.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "transfer/QueueItem.h"
#include "ui/Columns.h"
#include "ui/ListRows.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/Playlist.h"
#include "ui/SearchView.h"

namespace tessorin {
namespace {

using test::servent::Frame;
using test::ui::iniSection;
using test::ui::UiServent;

// One result row as the text of its four columns. In the cases below a location reads
// address:port:index:guid, and some rows leave out or spoil the later parts on purpose.
struct Result {
    const char* file;
    const char* size;
    const char* speed;
    const char* location;
};

// Adds result rows as the local handler does: in sorted place, with running numbers as tags.
void addResults(Application& app, const std::vector<Result>& results) {
    for (const Result& r : results) test::addSearchResult(app, r.file, r.size, r.speed, r.location);
}

// Collects one column from top to bottom through cellText, so that a single comparison checks the
// order of the whole list.
std::vector<std::string> column(const ListViewTable& rows, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < rows.rowCount(); ++i) out.push_back(rows.cellText(i, c));
    return out;
}

// The text and minimum speed of a Query payload.
struct QueryText {
    uint16_t minSpeed;
    std::string text;
};
// Decodes the payload as a 16-bit speed, low byte first, followed by text up to the first zero
// byte. A payload shorter than two bytes gives speed 0 and an empty text, so a test then fails on
// the values instead of reading past the end.
QueryText readQuery(const Frame& frame) {
    QueryText q{0, {}};
    if (frame.payload.size() >= 2) {
        // Each byte passes through uint8_t because char may be signed: 0xC8 would otherwise widen
        // to a negative int and set the upper bits. The bytes 38 00 give 0x38, which is 56.
        q.minSpeed = static_cast<uint16_t>(static_cast<uint8_t>(frame.payload[0]) |
                                           static_cast<uint8_t>(frame.payload[1]) << 8);
        // A std::string keeps a zero byte behind its last character, so text without a terminator
        // still ends here, and a payload of exactly two bytes gives an empty text.
        q.text = std::string(frame.payload.c_str() + 2);
    }
    return q;
}

// Counts Query frames alone, since the peer may receive other messages too. The comparison adds 0
// or 1 for each frame.
size_t queryCount(const std::vector<Frame>& frames) {
    size_t n = 0;
    for (const Frame& f : frames) n += f.function == kQuery;
    return n;
}

// Joins a raw peer to a listening servent, so that the tests can read from the wire what the
// search view sends. A fatal failure in SetUp keeps gtest from running the test body, so peer is
// not used when the join failed.
class SearchViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer = test::ui::joinAsPeer(s);
        ASSERT_NE(peer, nullptr);
        s.main().switchToView(MainWindow::kSearchView);
    }
    Dialog& view() { return s.view(MainWindow::kSearchView); }
    // Every message the peer receives within a number of ticks.
    std::vector<Frame> framesAfterTicks(int ticks) {
        std::vector<Frame> frames;
        for (int i = 0; i < ticks; ++i) {
            s.tick();
            peer->pump();
            // One tick may bring several frames, so takeFrame is repeated until it returns false.
            Frame f;
            while (test::servent::takeFrame(peer->received(), f)) frames.push_back(f);
        }
        return frames;
    }
    // Waits for at least n Query frames rather than exactly n, so a surplus ends the wait too. The
    // exact count is left to the caller's own check.
    std::vector<Frame> untilQueries(size_t n) {
        return test::ui::receiveFrames(
            s, *peer, [n](const std::vector<Frame>& f) { return queryCount(f) >= n; });
    }

    // Declared before peer, so the peer's socket is destroyed first, while the servent still
    // exists.
    UiServent s{UiServent::Options{.listen = true}};
    std::unique_ptr<test::servent::RawSocket> peer;
};

TEST_F(SearchViewTest, ReturnStartsExactlyOneSearchEvenWhileSearchIsDisabled) {
    EXPECT_FALSE(view().enabled(ids::kSearchButton));
    ASSERT_EQ(view().userType(ids::kSearchQuery, "first song"), 0);
    EXPECT_TRUE(view().enabled(ids::kSearchButton));
    ASSERT_EQ(view().userPressReturn(ids::kSearchQuery), 0);
    EXPECT_FALSE(view().enabled(ids::kSearchButton));  // back with the next change of a field
    std::vector<Frame> frames = untilQueries(1);
    ASSERT_EQ(queryCount(frames), 1u);
    // The wait ends once the Query is in, so it is taken from the end of the collected frames.
    EXPECT_EQ(readQuery(frames.back()).text, "first song");
    EXPECT_EQ(frames.back().guid, s.app().searchSession().guid());
    EXPECT_EQ(s.app().fields().searchStatus.text(), "Searching...");

    // The button is disabled now; Return still searches, once.
    ASSERT_EQ(view().userPressReturn(ids::kSearchQuery), 0);
    frames = untilQueries(1);
    // A count of one right after the wait would not show that the search went out once. Ten more
    // ticks give a second Query time to arrive, and both batches are counted together.
    auto later = framesAfterTicks(10);
    frames.insert(frames.end(), later.begin(), later.end());
    EXPECT_EQ(queryCount(frames), 1u);
    EXPECT_EQ(readQuery(frames.front()).text, "first song");
}

// The TTL is typed into the config view and has to reach the next Query without a restart in
// between.
TEST_F(SearchViewTest, TheQueryCarriesTheMinimumSpeedAndTheOwnTtl) {
    Dialog& config = s.view(MainWindow::kConfigView);
    ASSERT_EQ(config.userType(ids::kCfgMyTtl, "3"), 0);
    ASSERT_EQ(view().userType(ids::kSearchMinSpeed, "56"), 0);
    ASSERT_EQ(view().userType(ids::kSearchQuery, std::string(300, 'q')), 0);
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);
    std::vector<Frame> frames = untilQueries(1);
    ASSERT_EQ(queryCount(frames), 1u);
    EXPECT_EQ(frames.back().ttl, 3);
    QueryText q = readQuery(frames.back());
    EXPECT_EQ(q.minSpeed, 56);
    EXPECT_EQ(q.text, std::string(255, 'q'));  // the first 255 characters
    // stop() ends the servent and gives back the settings it wrote, so this check has to come
    // last.
    EXPECT_EQ(iniSection(s.stop())["srch_minspeed"], "56");
}

// Two refused texts with different effects: one character clears the list but keeps the session's
// GUID and sends nothing, while an empty text leaves the rows alone as well.
TEST_F(SearchViewTest, AOneCharacterSearchEmptiesTheListAndSendsNothing) {
    ASSERT_EQ(view().userType(ids::kSearchQuery, "older search"), 0);
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);
    ASSERT_EQ(queryCount(untilQueries(1)), 1u);
    const Guid previous = s.app().searchSession().guid();
    // Without a row in the list, the check for an empty list would pass even if nothing had been
    // cleared.
    addResults(s.app(), {{"a.mp3", "1", "28", "127.0.0.1:1:1:"}});

    ASSERT_EQ(view().userType(ids::kSearchQuery, "a"), 0);
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);
    EXPECT_EQ(s.app().tables().results().table().rowCount(), 0);
    EXPECT_EQ(s.app().searchSession().guid(),
              previous);  // late hits of the older search still count
    EXPECT_EQ(queryCount(framesAfterTicks(10)), 0u);

    // An empty text does nothing at all, whatever sends the command.
    addResults(s.app(), {{"b.mp3", "1", "28", "127.0.0.1:1:2:"}});
    ASSERT_EQ(view().userType(ids::kSearchQuery, ""), 0);
    EXPECT_FALSE(view().enabled(ids::kSearchButton));
    // The button is disabled at this point, so the command is sent to the view directly. The row
    // has to survive because the handler itself turns down an empty text.
    view().sendCommand(ids::kSearchButton, Notification::Click);
    EXPECT_EQ(s.app().tables().results().table().rowCount(), 1);
}

// The button follows the field that changed last: a speed of 5 enables it beside an empty query,
// and emptying the query disables it although the speed is still 5.
TEST_F(SearchViewTest, TheMinimumSpeedEnablesSearchOnItsOwn) {
    ASSERT_EQ(view().userType(ids::kSearchMinSpeed, "5"), 0);
    EXPECT_TRUE(view().enabled(ids::kSearchButton));
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);  // the empty text refuses itself
    EXPECT_TRUE(view().enabled(ids::kSearchButton));
    ASSERT_EQ(view().userType(ids::kSearchQuery, "x"), 0);
    ASSERT_EQ(view().userType(ids::kSearchQuery, ""), 0);
    EXPECT_FALSE(view().enabled(ids::kSearchButton));
    ASSERT_EQ(view().userType(ids::kSearchMinSpeed, ""), 0);  // no number: nothing changes
    EXPECT_FALSE(view().enabled(ids::kSearchButton));
    // The emptied field did not replace the last valid number, so 5 is what gets saved.
    EXPECT_EQ(iniSection(s.stop())["srch_minspeed"], "5");
}

TEST_F(SearchViewTest, HeaderClicksSortByNumberOrByText) {
    addResults(s.app(), {{"b.mp3", "1000", "56", "127.0.0.1:1:1:"},
                         {"C.mp3", "900", "28", "127.0.0.1:1:2:"},
                         {"a.mp3", "25000", "1000", "127.0.0.1:1:3:"},
                         {"d.mp3", "5", "33", "127.0.0.1:1:4:"}});
    ListViewTable& rows = s.app().tables().results().viewTable();
    struct Click {
        int column;
        std::vector<std::string> order;  // of that column afterwards
        int direction;
        bool numeric;
    };
    const Click clicks[] = {
        {1, {"5 bytes", "900 bytes", "1.0 kB", "25.0 kB"}, 1, true},
        {1, {"25.0 kB", "1.0 kB", "900 bytes", "5 bytes"}, -1, true},
        {0, {"a.mp3", "b.mp3", "C.mp3", "d.mp3"}, 1, false},
        {2, {"28", "33", "56", "1000"}, 1, true},
        {3, {"127.0.0.1:1:1:", "127.0.0.1:1:2:", "127.0.0.1:1:3:", "127.0.0.1:1:4:"}, 1, false},
        {3, {"127.0.0.1:1:4:", "127.0.0.1:1:3:", "127.0.0.1:1:2:", "127.0.0.1:1:1:"}, -1, false},
        {1, {"5 bytes", "900 bytes", "1.0 kB", "25.0 kB"}, 1, true},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.column);
        ASSERT_EQ(view().userClickHeader(ids::kSearchResults, c.column), 0);
        EXPECT_EQ(column(rows, c.column), c.order);
        EXPECT_EQ(rows.sortColumn, c.column);
        EXPECT_EQ(rows.sortDirection, c.direction);
        EXPECT_EQ(rows.numericSort, c.numeric);
    }
    // Rows keep their cells together while they move.
    EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"d.mp3", "C.mp3", "b.mp3", "a.mp3"}));
}

// The type and size filters choose among the rows found, at once, for the rows there and
// for those that arrive later; the Query on the wire stays what the user typed.
TEST_F(SearchViewTest, FiltersShowTheMatchingRowsLiveWithoutANewSearch) {
    const ListViewTable& rows = s.app().tables().results().table();
    auto files = [&rows] { return column(rows, result_columns::kFile); };
    using Files = std::vector<std::string>;
    // Sorted by name (the first start's order), so the rows' order is plain to read.
    ASSERT_EQ(rows.sortColumn, result_columns::kFile);
    ASSERT_EQ(rows.sortDirection, 1);
    addResults(s.app(), {{"a.mp3", "3000000", "28", "127.0.0.1:1:1:"},
                         {"b.MKV", "700000000", "28", "127.0.0.1:1:2:"},
                         {"c.zip", "2999999", "28", "127.0.0.1:1:3:"},
                         {"d.OGG", "5000001", "28", "127.0.0.1:1:4:"},
                         {"README", "900", "28", "127.0.0.1:1:5:"}});
    ASSERT_EQ(view().userType(ids::kSearchQuery, "some words"), 0);
    EXPECT_EQ(view().text(ids::kSearchShown), "");
    EXPECT_EQ(view().itemText(ids::kSearchType, 0), "Any");
    EXPECT_EQ(view().itemCount(ids::kSearchType), 5u);
    EXPECT_EQ(view().itemText(ids::kSearchMinUnit, 1), "MB");
    EXPECT_EQ(view().selectedItem(ids::kSearchMinUnit), 1);
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);  // a.mp3

    struct Step {
        const char* what;
        int id;             // the control the user changes
        const char* typed;  // typed into an edit, else the entry chosen
        int chosen;
        Files shown;
        const char* count;
    };
    const Step steps[] = {
        {"audio", ids::kSearchType, nullptr, 1, {"a.mp3", "d.OGG"}, "2 of 5 shown"},
        {"at least 3 MB", ids::kSearchMinSize, "3", 0, {"a.mp3", "d.OGG"}, "2 of 5 shown"},
        {"at most 5 MB", ids::kSearchMaxSize, "5", 0, {"a.mp3"}, "1 of 5 shown"},
        {"any kind", ids::kSearchType, nullptr, 0, {"a.mp3"}, "1 of 5 shown"},
        {"at most 5 GB",
         ids::kSearchMaxUnit,
         nullptr,
         2,
         {"a.mp3", "b.MKV", "d.OGG"},
         "3 of 5 shown"},
        {"at least 3 kB",
         ids::kSearchMinUnit,
         nullptr,
         0,
         {"a.mp3", "b.MKV", "c.zip", "d.OGG"},
         "4 of 5 shown"},
        // a.mp3 was shown, and selected, up to here.
        {"other", ids::kSearchType, nullptr, 4, {}, "0 of 5 shown"},
        {"no lower bound", ids::kSearchMinSize, "", 0, {"README"}, "1 of 5 shown"},
        {"archives", ids::kSearchType, nullptr, 3, {"c.zip"}, "1 of 5 shown"},
        {"no upper bound, any", ids::kSearchMaxSize, "", 0, {"c.zip"}, "1 of 5 shown"},
        {"every row",
         ids::kSearchType,
         nullptr,
         0,
         {"a.mp3", "b.MKV", "c.zip", "d.OGG", "README"},
         ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.typed) {
            ASSERT_EQ(view().userType(step.id, step.typed), 0);
        } else {
            ASSERT_EQ(view().userSelect(step.id, step.chosen), 0);
        }
        EXPECT_EQ(files(), step.shown);
        EXPECT_EQ(view().text(ids::kSearchShown), step.count);
        // The selected row keeps its selection while it stays shown.
        if (!step.shown.empty() && step.shown.front() == "a.mp3" && step.count[0] != '\0') {
            EXPECT_TRUE(rows.isRowSelected(0));
        }
    }
    // Once hidden, a row comes back unselected: nothing acts on a row the user cannot see.
    EXPECT_FALSE(rows.isRowSelected(0));
    // A drop-down always holds a choice.
    EXPECT_EQ(view().userSelect(ids::kSearchType, -1), 1);
    EXPECT_EQ(view().userSelect(ids::kSearchType, 5), 1);

    // Results that arrive under a filter take their sorted place when they pass it.
    ASSERT_EQ(view().userSelect(ids::kSearchType, 2), 0);  // video
    addResults(s.app(), {{"e.avi", "1", "28", "127.0.0.1:1:6:"},
                         {"aa.mp3", "1", "28", "127.0.0.1:1:7:"},
                         {"ab.webm", "1", "28", "127.0.0.1:1:8:"}});
    EXPECT_EQ(files(), (Files{"ab.webm", "b.MKV", "e.avi"}));
    EXPECT_EQ(view().text(ids::kSearchShown), "3 of 8 shown");
    // Each row still leads to its own result.
    for (int row = 0; row < rows.rowCount(); ++row) {
        EXPECT_EQ(s.app().searchResults().at(s.app().tables().results().recordOf(row)).fileName,
                  rows.cellText(row, result_columns::kFile));
    }

    // A search under a filter asks the network what was typed, nothing more.
    ASSERT_EQ(view().userType(ids::kSearchMinSize, "1"), 0);
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);
    std::vector<Frame> frames = untilQueries(1);
    ASSERT_EQ(queryCount(frames), 1u);
    EXPECT_EQ(readQuery(frames.back()).text, "some words");
    EXPECT_EQ(readQuery(frames.back()).minSpeed, 0);
    EXPECT_EQ(frames.back().payload.size(), 2 + std::string("some words").size() + 1);
    // The new search emptied the list; the filter stays for its results.
    EXPECT_EQ(view().text(ids::kSearchShown), "0 of 0 shown");
    addResults(s.app(), {{"big.mkv", "2000000", "28", "127.0.0.1:1:9:"},
                         {"small.mkv", "20", "28", "127.0.0.1:1:10:"}});
    EXPECT_EQ(files(), (Files{"big.mkv"}));
}

// A file asked for again is not queued twice: a download or queue row of it is selected and the
// status line says where it is; one already here (a finished row, or a file of its name and
// size in the download folder) is offered to Open; a download that failed, and a file of the
// same name but another size, are asked for as new.
TEST_F(SearchViewTest, DownloadAgainSaysWhereTheFileIsAndOpensOneAlreadyHere) {
    const std::string folder = s.box.downloadDir() + "/";
    s.box.writeFile("downloads/done.mp3", "abc");
    s.box.writeFile("downloads/here.mp3", "here");
    s.box.writeFile("downloads/here (1).mp3", "the other");  // an older download, renamed
    s.box.writeFile("downloads/other.mp3", "12");            // another size: another file
    addResults(s.app(), {{"queued.mp3", "1", "28", "127.0.0.1:1:1:"},
                         {"running.mp3", "2", "28", "127.0.0.1:1:2:"},
                         {"done.mp3", "3", "28", "127.0.0.1:1:3:"},
                         {"failed.mp3", "4", "28", "127.0.0.1:1:4:"},
                         {"running.mp3", "5", "28", "127.0.0.1:1:5:"},  // another file
                         {"here.mp3", "9", "28", "127.0.0.1:1:6:"},
                         {"other.mp3", "3", "28", "127.0.0.1:1:7:"},
                         {"gone.mp3", "5", "28", "127.0.0.1:1:8:"}});
    // A finished download whose file the user has removed since.
    test::addDownloadRow(s.app(), "gone.mp3", kRowEnded, DownloadStatus::Complete, "", "5");
    s.app().transfers().downloadList().setLocalPath(0, folder + "gone.mp3");
    test::addDownloadRow(s.app(), "failed.mp3", kRowEnded, DownloadStatus::Error, "", "4");
    test::addDownloadRow(s.app(), "done.mp3", kRowEnded, DownloadStatus::Complete, "", "3");
    s.app().transfers().downloadList().setLocalPath(0, folder + "done.mp3");
    test::addDownloadRow(s.app(), "running.mp3", 0x5000, DownloadStatus::Connecting, "", "2");
    s.app().transfers().enqueueDownload(QueueItem::of("queued.mp3", "1", "127.0.0.1:1:1:"));
    const ListViewTable& results = s.app().tables().results().table();
    struct Case {
        const char* file;
        const char* size;
        std::string status;  // the status line afterwards
        bool queued;
        int view;          // the view shown afterwards
        std::string open;  // what Open opens; empty: Open is disabled
    };
    const Case cases[] = {
        {"queued.mp3", "1", "Already in the queue: queued.mp3", false, MainWindow::kDownloadsView,
         ""},
        {"running.mp3", "2", "Already downloading: running.mp3", false, MainWindow::kDownloadsView,
         ""},
        {"done.mp3", "3", "Already downloaded: " + folder + "done.mp3", false,
         MainWindow::kSearchView, folder + "done.mp3"},
        {"here.mp3", "9", "Already downloaded: " + folder + "here (1).mp3", false,
         MainWindow::kSearchView, folder + "here (1).mp3"},
        {"failed.mp3", "4", "", true, MainWindow::kDownloadsView, ""},
        {"running.mp3", "5", "", true, MainWindow::kDownloadsView, ""},
        {"other.mp3", "3", "", true, MainWindow::kDownloadsView, ""},
        {"gone.mp3", "5", "", true, MainWindow::kDownloadsView, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.size);
        s.main().switchToView(MainWindow::kSearchView);
        s.app().fields().searchStatus.setText("");
        for (int row = 0; row < results.rowCount(); ++row) {
            const SearchResult& r =
                s.app().searchResults().at(s.app().tables().results().recordOf(row));
            const bool pick = r.fileName == c.file && r.sizeText == c.size;
            ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, row, pick), 0);
        }
        const size_t before = s.app().transfers().queue().size();
        ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
        EXPECT_EQ(s.app().transfers().queue().size(), before + (c.queued ? 1 : 0));
        EXPECT_EQ(s.app().fields().searchStatus.text(), c.status);
        EXPECT_EQ(s.main().currentView(), c.view);
        EXPECT_EQ(view().enabled(ids::kSearchOpen), !c.open.empty());
        s.frontEnd.opened.clear();
        view().sendCommand(ids::kSearchOpen, Notification::Click);
        EXPECT_EQ(s.frontEnd.opened,
                  c.open.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.open});
    }
    // A new search leaves nothing to open.
    s.main().switchToView(MainWindow::kSearchView);
    for (int row = 0; row < results.rowCount(); ++row)
        ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, row, false), 0);
    for (int row = 0; row < results.rowCount(); ++row) {
        if (s.app().searchResults().at(s.app().tables().results().recordOf(row)).fileName ==
            "done.mp3") {
            ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, row, true), 0);
        }
    }
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    EXPECT_TRUE(view().enabled(ids::kSearchOpen));
    ASSERT_EQ(view().userType(ids::kSearchQuery, "new words"), 0);
    ASSERT_EQ(view().userClick(ids::kSearchButton), 0);
    EXPECT_FALSE(view().enabled(ids::kSearchOpen));
    // The rows of the files already there are selected.
    const ListViewTable& downloads = s.app().tables().downloads().table();
    EXPECT_TRUE(s.app().tables().queue().table().isRowSelected(0));
    EXPECT_TRUE(downloads.isRowSelected(0));   // running.mp3
    EXPECT_TRUE(downloads.isRowSelected(1));   // done.mp3
    EXPECT_FALSE(downloads.isRowSelected(2));  // failed.mp3
    EXPECT_FALSE(downloads.isRowSelected(3));  // gone.mp3
}

// A download whose file cannot be written ends "Can't Write" with the system's reason on the
// typed record, in the row's tooltip and on the status line: here the download folder's path
// leads through a file, so the file cannot be made there whoever runs the test.
TEST_F(SearchViewTest, ACantWriteCarriesTheSystemsReason) {
    ASSERT_EQ(::rmdir(s.box.downloadDir().c_str()), 0);
    s.box.writeFile("downloads", "not a folder");
    addResults(s.app(), {{"song.mp3", "3", "28", "127.0.0.1:1:1:"}});
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    const DownloadList& rows = s.app().transfers().downloadList();
    ASSERT_TRUE(s.tickUntil([&] { return rows.size() == 1 && rows.at(0).ended(); }));
    const Download& failed = rows.at(0);
    EXPECT_EQ(failed.status, DownloadStatus::CannotWrite);
    EXPECT_EQ(failed.writeError, ENOTDIR);
    EXPECT_EQ(s.app().tables().downloads().table().cellText(0, download_columns::kStatus),
              "Can't Write");
    EXPECT_EQ(statusToolTip(failed), std::string("Can't Write: ") + std::strerror(ENOTDIR));
    EXPECT_EQ(s.app().fields().searchStatus.text(),
              std::string("Can't Write song.mp3: ") + std::strerror(ENOTDIR));
    // Asked for again, it fails again and says so again.
    s.app().fields().searchStatus.setText("");
    s.main().switchToView(MainWindow::kSearchView);
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    ASSERT_TRUE(s.tickUntil([&] { return rows.size() == 2 && rows.at(0).ended(); }));
    EXPECT_EQ(s.app().fields().searchStatus.text(),
              std::string("Can't Write song.mp3: ") + std::strerror(ENOTDIR));
}

TEST_F(SearchViewTest, DownloadSelectedQueuesInListOrderAndShowsTheDownloads) {
    addResults(s.app(), {{"a.mp3", "1", "28", "127.0.0.1:1:1:"},
                         {"b.mp3", "2", "28", "127.0.0.1:1:2:"},
                         {"c.mp3", "3", "28", "127.0.0.1:1:3:"},
                         {"d.mp3", "4", "28", "127.0.0.1:1"}});
    // Nothing selected: nothing queued, the view stays.
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    EXPECT_TRUE(s.app().transfers().queue().empty());
    EXPECT_EQ(s.main().currentView(), MainWindow::kSearchView);

    for (int r : {3, 0, 2}) ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, r, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    const std::vector<QueueItem>& queue = s.app().transfers().queue().items();
    ASSERT_EQ(queue.size(), 3u);
    const char* expected[][3] = {{"a.mp3", "1", "127.0.0.1:1:1:"},
                                 {"c.mp3", "3", "127.0.0.1:1:3:"},
                                 {"d.mp3", "4", "127.0.0.1:1"}};
    const ListViewTable& queueRows = s.app().tables().queue().table();
    ASSERT_EQ(queueRows.rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue[i].fileName, expected[i][0]);
        EXPECT_EQ(queue[i].sizeText, expected[i][1]);
        EXPECT_EQ(queue[i].location, expected[i][2]);
        EXPECT_EQ(queueRows.cellText(i, 0), expected[i][0]);
        EXPECT_EQ(queueRows.cellText(i, 1), shownSize(expected[i][1]));
        EXPECT_EQ(queueRows.cellText(i, 2), expected[i][2]);
    }
    EXPECT_EQ(s.main().currentView(), MainWindow::kDownloadsView);
    EXPECT_EQ(s.main().dialog().selectedItem(ids::kMainViewList), MainWindow::kDownloadsView);

    // A double click asks for the selection again: queued already, nothing is queued twice.
    ASSERT_EQ(view().userDoubleClick(ids::kSearchResults, 0), 0);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(s.app().fields().searchStatus.text().rfind("Already in the queue: ", 0), 0u);
}

// Results of one file are one row by default; downloading it queues one item that starts
// with the fastest source and knows every other, best first. The "Group by file" box turns
// grouping off (a row per result, downloaded from its own location alone) and is kept.
TEST_F(SearchViewTest, AGroupedRowDownloadsOnceKnowingEverySource) {
    EXPECT_TRUE(view().checked(ids::kSearchGroup));
    addResults(s.app(), {{"song.mp3", "5000", "28", "127.0.0.2:6346:1:"},
                         {"Song.mp3", "5000", "900", "127.0.0.3:6346:7:"},
                         {"song.mp3", "5000", "56", "127.0.0.4:7000:2:"},
                         {"other.mp3", "10", "28", "127.0.0.2:6346:3:"}});
    const ListViewTable& rows = s.app().tables().results().table();
    ASSERT_EQ(column(rows, result_columns::kFile),
              (std::vector<std::string>{"other.mp3", "song.mp3"}));
    EXPECT_EQ(column(rows, result_columns::kHost),
              (std::vector<std::string>{"127.0.0.2:6346", "3 hosts"}));
    EXPECT_EQ(column(rows, result_columns::kSources), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(column(rows, result_columns::kSpeed), (std::vector<std::string>{"28", "900"}));

    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 1, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchDownload), 0);
    const std::vector<QueueItem>& queue = s.app().transfers().queue().items();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].location, "127.0.0.2:6346:3:");
    EXPECT_TRUE(queue[0].sources.empty());  // one source: its location alone, as ever
    EXPECT_EQ(queue[1].fileName, "song.mp3");
    EXPECT_EQ(queue[1].location, "127.0.0.3:6346:7:");
    std::vector<std::string> sources;
    for (const DownloadSource& source : queue[1].sources)
        sources.push_back(source.locationText + " " + std::to_string(source.speed));
    EXPECT_EQ(sources, (std::vector<std::string>{"127.0.0.3:6346:7: 900", "127.0.0.4:7000:2: 56",
                                                 "127.0.0.2:6346:1: 28"}));

    ASSERT_EQ(view().userClick(ids::kSearchGroup), 0);
    EXPECT_FALSE(view().checked(ids::kSearchGroup));
    EXPECT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(column(rows, result_columns::kSources), (std::vector<std::string>(4, "")));
    EXPECT_EQ(iniSection(s.stop())["srch_group"], "0");
}

class StreamTest : public SearchViewTest {
  protected:
    void SetUp() override {
        SearchViewTest::SetUp();
        s.box.makeDir("run");
        name = "run/tessorin-" + std::to_string(getpid()) + ".m3u";
        path = s.box.path(name);
    }
    test::ui::ScopedEnv runtime{"XDG_RUNTIME_DIR", s.box.path("run")};
    std::string name;  // the playlist, inside the sandbox
    std::string path;
};

TEST_F(StreamTest, StreamingWritesOneLinkPerSelectedResultAndOpensThePlaylist) {
    EXPECT_EQ(SearchView::playlistPath(), path);
    addResults(s.app(),
               {{"one.mp3", "1", "28", "10.1.2.3:6346:17:00112233445566778899AABBCCDDEEFF"},
                {"skip.mp3", "2", "28", "10.1.2.3:6346"},
                {"two words.mp3", "3", "28", "127.0.0.2:70000:5:"}});
    for (int r : {0, 1, 2}) ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, r, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);
    EXPECT_EQ(s.box.readFile(name),
              "#EXTM3U\n"
              "http://10.1.2.3:6346/get/17/one.mp3\n"
              "http://127.0.0.2:4464/get/5/two words.mp3\n");
    EXPECT_EQ(s.frontEnd.opened, std::vector<std::string>{path});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);  // private to the user
    // The playlist goes with the run.
    s.stop();
    EXPECT_FALSE(s.box.exists(name));
}

TEST_F(StreamTest, NothingToStreamLeavesAnEmptyPlaylistAndOpensNothing) {
    addResults(s.app(), {{"skip.mp3", "2", "28", "10.1.2.3:6346:-4:"}});
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);  // nothing selected
    EXPECT_TRUE(s.box.exists(name));
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);  // a negative index
    EXPECT_EQ(s.box.readFile(name), "#EXTM3U\n");
    EXPECT_TRUE(s.frontEnd.opened.empty());
}

TEST_F(StreamTest, APlantedLinkIsReplacedNotFollowed) {
    s.box.writeFile("victim", "keep me");
    ASSERT_EQ(symlink(s.box.path("victim").c_str(), path.c_str()), 0);
    addResults(s.app(), {{"one.mp3", "1", "28", "127.0.0.1:6346:1:"}});
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);
    EXPECT_EQ(s.box.readFile("victim"), "keep me");
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(s.box.readFile(name), "#EXTM3U\nhttp://127.0.0.1:6346/get/1/one.mp3\n");
    EXPECT_EQ(s.frontEnd.opened.size(), 1u);
}

TEST_F(StreamTest, APlaylistThatCannotBeWrittenOpensNothing) {
    s.box.makeDir(name);  // a directory stands in the way
    addResults(s.app(), {{"one.mp3", "1", "28", "127.0.0.1:6346:1:"}});
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);
    EXPECT_TRUE(s.frontEnd.opened.empty());
}

TEST_F(StreamTest, APlaylistTheDiskHasNoRoomForOpensNothingAndKeepsTheOldOne) {
    s.box.writeFile(name, "http://127.0.0.1:6346/get/9/old.mp3\n");
    s.files.fail(test::FaultyFileSystem::Call::Write, ENOSPC, "tessorin-");
    addResults(s.app(), {{"one.mp3", "1", "28", "127.0.0.1:6346:1:"}});
    ASSERT_EQ(view().userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kSearchStream), 0);
    EXPECT_EQ(s.files.failures(test::FaultyFileSystem::Call::Write), 1);
    EXPECT_TRUE(s.frontEnd.opened.empty());
    EXPECT_EQ(s.box.readFile(name), "http://127.0.0.1:6346/get/9/old.mp3\n");
}

TEST(SearchViewState, SortStateAndColumnWidthsSurviveARestart) {
    std::string ini;
    {
        UiServent s(UiServent::Options{.usableWidth = 500});
        ListViewTable& rows = s.app().tables().results().viewTable();
        ASSERT_EQ(rows.columnCount(), 6);
        EXPECT_EQ(rows.columnWidthPixels(0), 175);
        EXPECT_EQ(rows.columnWidthPixels(3), 0);    // Location is hidden at first
        EXPECT_EQ(rows.columnWidthPixels(4), 125);  // Host is shown
        EXPECT_EQ(rows.sortColumn, 0);
        EXPECT_EQ(rows.sortDirection, 1);
        EXPECT_FALSE(rows.numericSort);
        rows.setColumnWidthPixels(3, 100);  // the user drags it open
        Dialog& view = s.view(MainWindow::kSearchView);
        ASSERT_EQ(view.userClickHeader(ids::kSearchResults, 2), 0);
        ASSERT_EQ(view.userClickHeader(ids::kSearchResults, 2), 0);
        auto values = iniSection(ini = s.stop());
        EXPECT_EQ(values["srlv_c1w"], "35000");
        EXPECT_EQ(values["srlv_c5w"], "25000");
        EXPECT_EQ(values["srlv_c4w"], "20000");
        EXPECT_EQ(values["srlv_sc"], "2");
        EXPECT_EQ(values["srlv_sm"], "-1");
    }
    UiServent again(UiServent::Options{.wholeIni = ini, .usableWidth = 500});
    ListViewTable& rows = again.app().tables().results().viewTable();
    EXPECT_EQ(rows.columnWidthPixels(3), 100);
    EXPECT_EQ(rows.sortColumn, 2);
    EXPECT_EQ(rows.sortDirection, -1);
    EXPECT_TRUE(rows.numericSort);
}

}  // namespace
}  // namespace tessorin
