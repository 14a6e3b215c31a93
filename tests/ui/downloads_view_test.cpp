// The downloads view driven as a user drives it: abort, clear, resume and remove, with every
// walk from the top that must not skip the row moving up after a deletion; the limit field
// and auto clear.
#include <gtest/gtest.h>

#include "application/Application.h"
#include "net/Connection.h"
#include "peer/Message.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/QueueItem.h"
#include "ui/DownloadsView.h"
#include "ui/ListRows.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::ui::iniSection;
using test::ui::UiServent;

// A tag that stands for a running transfer in a row but names nothing in `downloads`: the
// view must never act on it as if it did.
constexpr RowTag kStrayTag = 0x7ff00000;

// One wanted row of the downloads list, with the status given as the text it shows. The tag tells
// the state apart: 0 for an ended row, 1 for one that waits after a push request, another value
// for a running transfer.
struct Row {
    std::string file;
    std::string size;
    std::string status;
    std::string location;
    RowTag tag;
    bool selected;
};

class DownloadsViewTest : public ::testing::Test {
  protected:
    Dialog& view() { return s.view(MainWindow::kDownloadsView); }
    const ListViewTable& rows() { return s.app().tables().downloads().table(); }
    // The status a text shows; a text no status has stands for a running transfer, shown as
    // "40% (1.0 kB/s)".
    static DownloadStatus statusShowing(const std::string& text) {
        // Relies on the values being consecutive from 0 and on CannotWrite being the last. A
        // status added behind it would not be found and would be taken for Progress.
        for (int n = 0; n <= static_cast<int>(DownloadStatus::CannotWrite); ++n) {
            auto status = static_cast<DownloadStatus>(n);
            if (status != DownloadStatus::Progress && statusText(status) == text) return status;
        }
        return DownloadStatus::Progress;
    }
    // Fills the empty downloads list with rows, top first.
    void setRows(const std::vector<Row>& wanted) {
        ASSERT_EQ(rows().rowCount(), 0);
        // Each new row goes in at the top, so the last one wanted is added first. The test with
        // i-- > 0 lets the unsigned index count down to 0 without wrapping, and an empty vector
        // adds nothing.
        for (size_t i = wanted.size(); i-- > 0;) {
            const Row& r = wanted[i];
            test::addDownloadRow(s.app(), r.file, r.tag, statusShowing(r.status), r.location,
                                 r.size);
            DownloadList& list = s.app().transfers().downloadList();
            // The row just added is at index 0. A running row gets its figures here: 40 of 100
            // gives "40%", and the other two numbers give "1.0 kB/s".
            if (list.at(0).status == DownloadStatus::Progress)
                list.setProgress(0, measureProgress(40, 100, 1000, 1000));
        }
        // Selected only once all rows are in, since each insertion at the top shifts the indexes.
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (!wanted[i].selected) continue;
            ASSERT_EQ(view().userSetRowSelected(ids::kDlList, static_cast<int>(i), true), 0);
        }
    }
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (int i = 0; i < rows().rowCount(); ++i)
            out.push_back(rows().cellText(i, 0) + "/" + rows().cellText(i, 2));
        return out;
    }
    // A click flips the box, so it is clicked only when its state differs from the one wanted.
    void setAutoClear(bool on) {
        if (view().checked(ids::kDlAutoClear) != on) {
            ASSERT_EQ(view().userClick(ids::kDlAutoClear), 0);
        }
    }

    UiServent s;
};

TEST_F(DownloadsViewTest, CreationSetsUpBothListsAndTheLimit) {
    ASSERT_EQ(rows().columnCount(), 4);
    EXPECT_EQ(rows().columnTitle(2), "Status");
    // The last column exists with width 0: its cells hold data, but the user does not see them.
    EXPECT_EQ(rows().columnWidthPixels(3), 0);
    ASSERT_EQ(s.app().tables().queue().table().columnCount(), 3);
    EXPECT_EQ(s.app().tables().queue().table().columnTitle(2), "Location");
    EXPECT_EQ(s.app().tables().queue().table().columnWidthPixels(0), 700);
    EXPECT_EQ(s.app().settings().inEffect(setting::MaxDownloads), 4);
    EXPECT_EQ(view().text(ids::kDlMax), "4");
    EXPECT_FALSE(view().checked(ids::kDlAutoClear));
}

TEST_F(DownloadsViewTest, AbortEndsTheWaitOfPushedRows) {
    for (bool autoClear : {false, true}) {
        SCOPED_TRACE(autoClear ? "auto clear" : "no auto clear");
        // Both rounds use the same servent, and setRows insists on an empty list.
        s.app().transfers().downloadList().clear();
        setAutoClear(autoClear);
        // "a" and "b" are neighbours and both selected: with auto clear, deleting "a" moves "b" to
        // index 0, where a walk that just steps on would miss it. "c" waits but is not selected,
        // "d" has already ended, and "e" has a tag that no transfer answers to; all three must
        // stay as they are.
        setRows({{"a", "1", "Requesting", "L1", 1, true},
                 {"b", "2", "Requesting", "L2", 1, true},
                 {"c", "3", "Requesting", "L3", 1, false},
                 {"d", "4", "Complete", "L4", 0, true},
                 {"e", "5", "40% (1.0 kB/s)", "L5", kStrayTag, true}});
        ASSERT_EQ(view().userClick(ids::kDlAbort), 0);
        if (autoClear) {
            EXPECT_EQ(files(),
                      (std::vector<std::string>{"c/Requesting", "d/Complete", "e/40% (1.0 kB/s)"}));
        } else {
            EXPECT_EQ(files(), (std::vector<std::string>{"a/Error", "b/Error", "c/Requesting",
                                                         "d/Complete", "e/40% (1.0 kB/s)"}));
            // An aborted wait leaves tag 0, that of an ended row, while the unselected "c" keeps
            // its 1.
            EXPECT_EQ(rows().rowTag(0), 0);
            EXPECT_EQ(rows().rowTag(1), 0);
            EXPECT_EQ(rows().rowTag(2), 1);
        }
        EXPECT_EQ(rows().rowTag(rows().rowCount() - 1), kStrayTag);
    }
}

TEST_F(DownloadsViewTest, ClearCompletedKeepsRunningAndWaitingRows) {
    // The selection plays no part here: "a" goes though unselected, "f" stays though selected. The
    // pairs "a", "b" and "d", "e" test that no row is skipped after a deletion, and "g" that the
    // walk reaches the last row.
    setRows({{"a", "1", "Complete", "", 0, false},
             {"b", "1", "Error", "", 0, true},
             {"c", "1", "40% (1.0 kB/s)", "", kStrayTag, false},
             {"d", "1", "Not Found", "", 0, false},
             {"e", "1", "Busy", "", 0, false},
             {"f", "1", "Requesting", "", 1, true},
             {"g", "1", "Can't Write", "", 0, false}});
    ASSERT_EQ(view().userClick(ids::kDlClear), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"c/40% (1.0 kB/s)", "f/Requesting"}));
}

TEST_F(DownloadsViewTest, ResumeMovesEndedRowsToTheEndOfTheQueue) {
    // An item already in the queue shows that resumed rows go behind it and not to the front.
    QueueItem waiting{"q.mp3", "?", "127.0.0.1:1:9:"};
    s.app().transfers().enqueueDownload(waiting);
    // Only rows both selected and ended are moved, whether with "Error" or "Complete". "c" and "d"
    // are selected but still active, "e" has ended but is not selected.
    setRows({{"a.mp3", "100", "Error", "127.0.0.1:1:1:AA", 0, true},
             {"b.mp3", "200", "Complete", "127.0.0.1:1:2:BB", 0, true},
             {"c.mp3", "300", "40% (1.0 kB/s)", "127.0.0.1:1:3:CC", kStrayTag, true},
             {"d.mp3", "400", "Requesting", "127.0.0.1:1:4:DD", 1, true},
             {"e.mp3", "500", "Busy", "127.0.0.1:1:5:EE", 0, false}});
    ASSERT_EQ(view().userClick(ids::kDlResume), 0);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"c.mp3/40% (1.0 kB/s)", "d.mp3/Requesting", "e.mp3/Busy"}));
    const std::vector<QueueItem>& queue = s.app().transfers().queue().items();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].fileName, "q.mp3");
    // The moved rows keep their order from the list, "a.mp3" before "b.mp3".
    EXPECT_EQ(queue[1].fileName, "a.mp3");
    EXPECT_EQ(queue[1].sizeText, "100");
    EXPECT_EQ(queue[1].location, "127.0.0.1:1:1:AA");
    EXPECT_EQ(queue[2].fileName, "b.mp3");
    const ListViewTable& queueRows = s.app().tables().queue().table();
    ASSERT_EQ(queueRows.rowCount(), 3);
    EXPECT_EQ(queueRows.cellText(2, 0), "b.mp3");
    // The unit is added for display only; the queue item itself keeps the bare number, as sizeText
    // "100" shows above.
    EXPECT_EQ(queueRows.cellText(2, 1), "200 bytes");
    EXPECT_EQ(queueRows.cellText(2, 2), "127.0.0.1:1:2:BB");
}

TEST_F(DownloadsViewTest, RemoveSelectedTakesItemsOutOfTheQueue) {
    for (const char* name : {"a", "b", "c", "d"})
        s.app().transfers().enqueueDownload(QueueItem{name, "?", "127.0.0.1:1:1:"});
    // Rows 0 and 1 are neighbours and row 3 is the last. Once the first two are gone, "d" has
    // moved from 3 to 1, so indexes noted beforehand would no longer fit.
    for (int r : {0, 1, 3}) ASSERT_EQ(view().userSetRowSelected(ids::kDlQueueList, r, true), 0);
    ASSERT_EQ(view().userClick(ids::kDlRemoveQueued), 0);
    ASSERT_EQ(s.app().transfers().queue().size(), 1u);
    EXPECT_EQ(s.app().transfers().queue().at(0).fileName, "c");
    ASSERT_EQ(s.app().tables().queue().table().rowCount(), 1);
    EXPECT_EQ(s.app().tables().queue().table().cellText(0, 0), "c");
}

TEST_F(DownloadsViewTest, TheMaxFieldAndAutoClearAreStored) {
    // 0 is a real limit and is stored as such.
    ASSERT_EQ(view().userType(ids::kDlMax, "0"), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::MaxDownloads), 0);
    // An emptied field leaves 0 in effect and does not bring back the initial 4.
    ASSERT_EQ(view().userType(ids::kDlMax, ""), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::MaxDownloads), 0);
    EXPECT_EQ(view().userType(ids::kDlMax, "x"), 1);
    ASSERT_EQ(view().userType(ids::kDlMax, "9"), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::MaxDownloads), 9);
    setAutoClear(true);
    EXPECT_TRUE(s.app().settings().get(setting::AutoClearDownloads));
    // Stops the servent first and then looks the settings up by their ini keys, where the ticked
    // box is stored as "1".
    auto values = iniSection(s.stop());
    EXPECT_EQ(values["maxdl"], "9");
    EXPECT_EQ(values["autocleardl"], "1");
}

TEST(DownloadsViewLimit, ZeroStopsNewDownloadsAndALargerLimitLetsThemStart) {
    UiServent s;
    test::ScriptedHttpServer server;
    // Set before the item is queued, so that no tick can start it under the initial limit of 4.
    ASSERT_EQ(s.view(MainWindow::kDownloadsView).userType(ids::kDlMax, "0"), 0);
    s.app().transfers().enqueueDownload(
        QueueItem{"f.mp3", "10", "127.0.0.1:" + std::to_string(server.port()) + ":3:"});
    // Several ticks, so that a download which merely starts late would also be noticed.
    for (int i = 0; i < 5; ++i) s.tick();
    EXPECT_EQ(s.app().transfers().queue().size(), 1u);
    EXPECT_EQ(s.app().transfers().downloads().size(), 0u);
    // The item is not queued again: raising the limit is enough for the next tick to start it.
    ASSERT_EQ(s.view(MainWindow::kDownloadsView).userType(ids::kDlMax, "1"), 0);
    s.tick();
    EXPECT_EQ(s.app().transfers().queue().size(), 0u);
    EXPECT_EQ(s.app().transfers().downloads().size(), 1u);
}

TEST(DownloadsViewRunning, AbortEndsARunningDownloadWithErrorAndNoPush) {
    // Listening and with a joined peer, so that a push would have somewhere to go; without one,
    // finding none would prove nothing.
    UiServent s(UiServent::Options{.listen = true});
    auto peer = test::ui::joinAsPeer(s);
    ASSERT_NE(peer, nullptr);
    test::ScriptedHttpServer server;
    const std::string id(32, 'A');
    s.app().transfers().enqueueDownload(
        QueueItem{"f.mp3", "1000", "127.0.0.1:" + std::to_string(server.port()) + ":3:" + id});
    const ListViewTable& rows = s.app().tables().downloads().table();
    // The scripted server moves on only when pumped, so the condition does that between ticks.
    ASSERT_TRUE(s.tickUntil([&] {
        server.pump();
        return server.requestComplete();
    }));
    // Sends 10 of the 1000 bytes announced, which keeps the transfer running instead of completing
    // it.
    server.send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x'));
    // Waits until the 10 bytes are in the file, so that the abort hits a download that is really
    // receiving.
    ASSERT_TRUE(s.tickUntil([&] {
        server.pump();
        return server.allSent() && s.box.exists("downloads/f.mp3") &&
               s.box.readFile("downloads/f.mp3").size() == 10;
    }));
    ASSERT_EQ(rows.rowCount(), 1);
    ASSERT_NE(rows.rowTag(0), 0);
    Dialog& view = s.view(MainWindow::kDownloadsView);
    ASSERT_EQ(view.userSetRowSelected(ids::kDlList, 0, true), 0);
    ASSERT_EQ(view.userClick(ids::kDlAbort), 0);
    // Row 0 can be read on each tick because auto clear is off by default, so the ended row stays
    // in the list.
    ASSERT_TRUE(s.tickUntil([&] { return rows.rowTag(0) == 0; }));
    EXPECT_EQ(rows.cellText(0, 2), "Error");
    EXPECT_TRUE(s.app().transfers().downloads().empty());
    // The condition is never met, so frames are collected up to the limit and a late push would be
    // among them.
    auto frames = test::ui::receiveFrames(
        s, *peer, [](const auto&) { return false; }, 200);
    for (const auto& f : frames) EXPECT_NE(f.function, kPush);
}

}  // namespace
}  // namespace tessorin
