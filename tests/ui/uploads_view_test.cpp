// The uploads view over a real servent: "Kill selected" on a running upload, "Clear
// completed" and auto clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>

#include "application/Application.h"
#include "share/SharedFileDatabase.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/UploadsView.h"

namespace tessorin {
namespace {

using test::ui::UiServent;

constexpr RowTag kStrayTag = 0x7ff00000;

// A shared file far larger than what the sockets can hold, so that an upload of it runs
// until someone ends it. Sparse: nothing is written to disk.
void makeLargeSharedFile(test::Sandbox& box, const std::string& name) {
    int fd = ::open(box.path("shared/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
}

TEST(UploadsView, ClearCompletedRemovesEveryEndedRowAndNothingElse) {
    UiServent s;
    const ListViewTable& rows = s.app().tables().uploads().table();
    ASSERT_EQ(rows.columnCount(), 3);
    EXPECT_EQ(rows.columnTitle(1), "Host");
    const struct {
        const char* file;
        UploadStatus status;
        RowTag tag;
    } wanted[] = {{"a", UploadStatus::Complete, 0},
                  {"b", UploadStatus::Error, 0},
                  {"c", UploadStatus::Connecting, kStrayTag},
                  {"d", UploadStatus::Error, 0}};
    // Each row goes on top: the last one first.
    UploadList& list = s.app().transfers().uploadList();
    for (size_t i = std::size(wanted); i-- > 0;) {
        int row = test::addUploadRow(s.app(), wanted[i].file, wanted[i].tag);
        list.setStatus(row, wanted[i].status);
    }
    Dialog& view = s.view(MainWindow::kUploadsView);
    // "Kill selected" on ended rows and on a tag that names no upload does nothing.
    for (int r = 0; r < 4; ++r) ASSERT_EQ(view.userSetRowSelected(ids::kUpList, r, true), 0);
    ASSERT_EQ(view.userClick(ids::kUpKill), 0);
    EXPECT_EQ(rows.rowCount(), 4);
    ASSERT_EQ(view.userClick(ids::kUpClear), 0);
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.cellText(0, 0), "c");
}

TEST(UploadsView, KillSelectedEndsARunningUploadWithError) {
    for (bool autoClear : {false, true}) {
        SCOPED_TRACE(autoClear ? "auto clear" : "no auto clear");
        UiServent s(UiServent::Options{.listen = true});
        Dialog& uploads = s.view(MainWindow::kUploadsView);
        if (autoClear) {
            ASSERT_EQ(uploads.userClick(ids::kUpAutoClear), 0);
        }
        makeLargeSharedFile(s.box, "big.mp3");
        ASSERT_EQ(s.view(MainWindow::kConfigView).userClick(ids::kCfgRescan), 0);
        ASSERT_TRUE(s.tickUntil([&] { return s.app().database()->fileCount() == 1; }));
        std::string path;
        ASSERT_EQ(s.app().database()->fileAt(0, path), 0);
        ASSERT_EQ(path, s.box.path("shared/big.mp3"));

        test::LoopbackClient client(static_cast<uint16_t>(s.port()));
        ASSERT_TRUE(client.write("GET /get/0/big.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n"));
        const ListViewTable& rows = s.app().tables().uploads().table();
        // The client reads nothing, so the upload cannot finish.
        ASSERT_TRUE(s.tickUntil(
            [&] { return rows.rowCount() == 1 && rows.cellText(0, 2) != "Connecting"; }));
        for (int i = 0; i < 5; ++i) s.tick();
        ASSERT_EQ(rows.rowCount(), 1);
        ASSERT_NE(rows.rowTag(0), 0);
        EXPECT_EQ(rows.cellText(0, 0), "big.mp3");

        ASSERT_EQ(uploads.userSetRowSelected(ids::kUpList, 0, true), 0);
        ASSERT_EQ(uploads.userClick(ids::kUpKill), 0);
        EXPECT_EQ(rows.rowCount(), 1);  // the row is settled by the upload manager, not here
        ASSERT_TRUE(s.tickUntil([&] { return s.app().transfers().uploads().empty(); }));
        if (autoClear) {
            EXPECT_EQ(rows.rowCount(), 0);
        } else {
            ASSERT_EQ(rows.rowCount(), 1);
            EXPECT_EQ(rows.rowTag(0), 0);
            EXPECT_EQ(rows.cellText(0, 2), "Error");
        }
        EXPECT_EQ(test::ui::iniValue(s.stop(), "autoclearul"), autoClear ? "1" : "<none>");
    }
}

}  // namespace
}  // namespace tessorin
