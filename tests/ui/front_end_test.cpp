// A servent without a desktop: the headless front end answers for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "application/Application.h"
#include "support/ServentBuilder.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "ui/FrontEnd.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin {
namespace {

// The front end, clock and random source are declared before the application that uses them, so
// they are destroyed after it.
TEST(HeadlessFrontEnd, ChoosesNothingRecordsOpensAndKeepsTheWindowOnMinimise) {
    test::Sandbox box;
    box.makeDir("run");
    // Set before the start so that the playlist path expected below lies inside the sandbox.
    test::ui::ScopedEnv runtime("XDG_RUNTIME_DIR", box.path("run"));
    ManualClock clock;
    ScriptedRandom random;
    HeadlessFrontEnd headless;
    test::ServentBuilder builder(box);
    std::unique_ptr<Application> owned =
        builder.settings().clock(clock).random(random).frontEnd(&headless).start();
    // A failed start ends the test here, before the pointer is dereferenced.
    ASSERT_EQ(builder.startResult(), 0);
    Application& app = *owned;
    MainWindow& main = *app.mainWindow();
    EXPECT_EQ(&main.frontEnd(), &headless);
    // 1000 * 35000 / 100000 = 350, so the share counts in hundred-thousandths of the usable width.
    EXPECT_EQ(app.tables().results().table().columnWidthPixels(0), 350);  // 35000 of 1000 pixels

    Dialog& config = main.view(MainWindow::kConfigView)->dialog();
    // Typed first so that a cancelled directory choice, which leaves "/a", differs from one that
    // empties the field.
    ASSERT_EQ(config.userType(ids::kCfgSharedDirectories, "/a"), 0);
    ASSERT_EQ(config.userClick(ids::kCfgAddDirectory), 0);
    EXPECT_EQ(config.text(ids::kCfgSharedDirectories), "/a");

    test::addSearchResult(app, "one.mp3", "", "", "127.0.0.1:6346:1:");
    Dialog& search = main.view(MainWindow::kSearchView)->dialog();
    // Streaming acts on the selected row, so the selection must come before the click.
    ASSERT_EQ(search.userSetRowSelected(ids::kSearchResults, 0, true), 0);
    ASSERT_EQ(search.userClick(ids::kSearchStream), 0);
    // Comparing the whole vector also proves there was exactly one request; process 4242 would
    // give run/tessorin-4242.m3u.
    EXPECT_EQ(
        headless.openRequests(),
        std::vector<std::string>{box.path("run/tessorin-" + std::to_string(getpid()) + ".m3u")});

    main.sizeChanged(SizeChange::Minimised);
    EXPECT_TRUE(main.dialog().visible());  // no notification area to come back from
}

// No front end is passed to the builder, so the default is recognised by its answers: a fixed
// width of 1000 and no notification area.
TEST(HeadlessFrontEnd, AServentWithoutAFrontEndUsesItsOwn) {
    test::Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    test::ServentBuilder builder(box);
    std::unique_ptr<Application> owned = builder.settings().clock(clock).random(random).start();
    ASSERT_EQ(builder.startResult(), 0);
    Application& app = *owned;
    EXPECT_EQ(app.mainWindow()->frontEnd().listUsableWidth(kSearchViewDialog, ids::kSearchResults),
              1000);
    EXPECT_FALSE(app.mainWindow()->frontEnd().hasNotificationArea());
}

}  // namespace
}  // namespace tessorin
