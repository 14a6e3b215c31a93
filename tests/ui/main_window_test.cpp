// The main window over a real servent: the view list and "SelectedWnd", the summary panels,
// "Update", minimising into the notification area, and the order of its destruction.
#include <gtest/gtest.h>

#include "application/Application.h"
#include "peer/Message.h"
#include "peer/PeerNetwork.h"
#include "servent/StatusPanels.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"
#include "ui/View.h"

namespace tessorin {
namespace {

using test::ui::iniSection;
using test::ui::UiServent;

// Which views are shown, as a string of 0 and 1 in list order.
std::string shownViews(UiServent& s) {
    std::string shown;
    // The string has kViewCount characters, so comparing it with a six-character literal also pins
    // the number of views.
    for (int i = 0; i < MainWindow::kViewCount; ++i) shown += s.view(i).visible() ? '1' : '0';
    return shown;
}

// Runs against a freshly built servent with default options, so the texts and counts below are
// those a window has before any peer joins or transfer starts.
TEST(MainWindow, CreationBuildsTheWindowItsViewsAndItsIcon) {
    UiServent s;
    MainWindow& main = s.main();
    Dialog& d = main.dialog();
    EXPECT_EQ(d.caption(), "tessorin v0.56");
    EXPECT_TRUE(d.visible());
    EXPECT_EQ(main.classIcon(), kApplicationIcon);
    // Fatal on mismatch, because the loop below indexes six entries of the list.
    ASSERT_EQ(d.itemCount(ids::kMainViewList), 6u);
    const char* texts[] = {"tessorinNet", "Uploads", "Downloads", "Search", "   Monitor", "Config"};
    // Resource numbers follow the list order, not numeric order: Downloads is 105 and Search 104,
    // Monitor 107 and Config 106. A view's index therefore can't be computed from its resource
    // number.
    const int resources[] = {102, 103, 105, 104, 107, 106};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.itemText(ids::kMainViewList, i), texts[i]);
        EXPECT_EQ(s.view(i).layout().resource, resources[i]);
        EXPECT_TRUE(s.view(i).alive());
    }
    const TrayIcon& tray = main.trayIcon();
    EXPECT_TRUE(tray.present);
    EXPECT_EQ(tray.id, 232);
    EXPECT_EQ(tray.message, 1051);
    EXPECT_EQ(tray.icon, kApplicationIcon);
    EXPECT_EQ(tray.tip, "tessorin");
    EXPECT_TRUE(main.timerRunning());
    EXPECT_TRUE(s.app().timerRunning());
    // The summary panels are the fields the services write.
    EXPECT_EQ(d.text(ids::kMainPingTotals), s.app().fields().pingTotals.text());
    EXPECT_EQ(d.text(ids::kMainConnectionCounts), "0 tessorinNet\r\n0 uploads\r\n0 downloads\r\n");
    // Changing the statistic alone is not what is tested here: showPingTotals writes the panel,
    // and rfind with position 0 makes the check a prefix match, so the lines after the host count
    // are left free.
    s.app().stats().pingHosts = 12;
    showPingTotals(s.app());
    EXPECT_EQ(d.text(ids::kMainPingTotals).rfind("12 hosts\r\n", 0), 0u);
    // Every counter of the network view was written once at creation.
    EXPECT_EQ(s.view(MainWindow::kNetworkView).text(ids::kNetMessages), "0");
    EXPECT_EQ(s.view(MainWindow::kNetworkView).text(ids::kNetUploadCount), "0");
}

// The valid indexes are 0 to 5. "6" is one past the end, "-1" is below the start and "abc" is no
// number; all three, like a missing key, fall back to view 0.
TEST(MainWindow, StartsWithTheViewLastShown) {
    struct Case {
        const char* stored;  // nullptr: no such key
        int shown;
    };
    const Case cases[] = {{nullptr, 0}, {"3", 3},  {"5", 5},  {"0", 0},
                          {"6", 0},     {"-1", 0}, {"abc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        UiServent::Options options;
        // For nullptr the line is left out altogether, which differs from writing the key with an
        // empty value.
        if (c.stored) options.extraIni = std::string("SelectedWnd=") + c.stored + "\n";
        UiServent s(options);
        EXPECT_EQ(s.main().currentView(), c.shown);
        EXPECT_EQ(s.main().dialog().selectedItem(ids::kMainViewList), c.shown);
        std::string expected(6, '0');
        // For a stored "3" this gives "000100": exactly one view is visible, and it is the one the
        // list has selected.
        expected[c.shown] = '1';
        EXPECT_EQ(shownViews(s), expected);
        EXPECT_EQ(s.view(c.shown).x(), 73);
        EXPECT_EQ(s.view(c.shown).y(), 0);
        // Has to come last, since stop() ends the servent and yields the settings text. The index
        // written is the one in effect, so a stored "6" comes back as "0".
        EXPECT_EQ(iniSection(s.stop())["SelectedWnd"], std::to_string(c.shown));
    }
}

// Entry 3 is the search view, so the result added here belongs to the view that gets hidden and
// shown again. Both ways of switching are covered: a user's selection in the list and a direct
// switchToView call.
TEST(MainWindow, SwitchingViewsHidesTheOldOneAndKeepsEverything) {
    UiServent s(UiServent::Options{.extraIni = "SelectedWnd=3\n"});
    test::addSearchResult(s.app(), "song.mp3");
    // Counts what a front end would redraw.
    int windowChanges = 0;
    // Subscribed after start-up, so the changes made while the window was built are not counted
    // and zero is the right starting value.
    Subscription events = s.view(3).windowChanged().subscribe([&] { ++windowChanges; });

    // A click on the entry already shown changes nothing.
    EXPECT_EQ(s.main().dialog().userSelect(ids::kMainViewList, 3), 0);
    EXPECT_EQ(windowChanges, 0);
    EXPECT_EQ(shownViews(s), "000100");

    EXPECT_EQ(s.main().dialog().userSelect(ids::kMainViewList, 5), 0);
    EXPECT_EQ(shownViews(s), "000001");
    EXPECT_EQ(s.main().currentView(), 5);
    EXPECT_EQ(s.main().dialog().userSelect(ids::kMainViewList, 3), 0);
    EXPECT_EQ(shownViews(s), "000100");
    const ListViewTable& results = s.app().tables().results().table();
    ASSERT_EQ(results.rowCount(), 1);  // the results survive the switch
    EXPECT_EQ(results.cellText(0, 0), "song.mp3");

    // A switch made by code has to move the list's selection as well, or the highlighted entry and
    // the visible view would disagree.
    s.main().switchToView(MainWindow::kDownloadsView);
    EXPECT_EQ(shownViews(s), "001000");
    EXPECT_EQ(s.main().dialog().selectedItem(ids::kMainViewList), 2);
    EXPECT_EQ(iniSection(s.stop())["SelectedWnd"], "2");
}

// With a notification area, minimising hides the window; without one it must stay visible, as
// there would be no icon to bring it back. The minimised flag is set in both cases.
TEST(MainWindow, MinimisingHidesIntoTheNotificationAreaWhereThereIsOne) {
    for (bool area : {true, false}) {
        SCOPED_TRACE(area ? "notification area" : "none");
        UiServent s(UiServent::Options{.notificationArea = area});
        MainWindow& main = s.main();
        main.sizeChanged(SizeChange::Minimised);
        EXPECT_TRUE(main.minimised());
        EXPECT_EQ(main.dialog().visible(), !area);
        EXPECT_TRUE(main.timerRunning());  // the servent keeps working
        // Neither a right press nor the release of the left button restores the window. Reacting
        // to the release too would count one click twice.
        main.trayNotification(TrayMouseEvent::RightButtonDown);
        main.trayNotification(TrayMouseEvent::LeftButtonUp);
        EXPECT_EQ(main.dialog().visible(), !area);
        EXPECT_EQ(main.foregroundRequests(), 0);
        main.trayNotification(TrayMouseEvent::LeftButtonDown);
        EXPECT_TRUE(main.dialog().visible());
        EXPECT_FALSE(main.minimised());
        EXPECT_EQ(main.foregroundRequests(), 1);

        // Second way back, without the icon: an unrelated size change leaves the minimised state
        // alone, and Restored ends it without a tray click.
        main.sizeChanged(SizeChange::Minimised);
        main.sizeChanged(SizeChange::Other);
        EXPECT_TRUE(main.minimised());
        main.sizeChanged(SizeChange::Restored);
        EXPECT_TRUE(main.dialog().visible());
        EXPECT_FALSE(main.minimised());
    }
}

// The host is put into the catcher first, so finding it in the net file shows that the save
// happened during the close, with the catcher's contents still intact.
TEST(MainWindow, CloseSavesTheNetFileBeforeAnyViewGoes) {
    UiServent s;
    s.app().hostCatcher().append("127.0.0.1:7001");
    // Looks at the net file at the moment the first view is destroyed.
    std::optional<std::string> seen;
    // Runs inside closeMainWindow below. The test on seen keeps the first reading, so a later
    // write could not hide a save that came too late.
    Subscription probe = s.view(0).destroyed().subscribe([&] {
        if (!seen) seen = s.box.readFile("tessorin.net");
    });
    // Without this check, a file left from start-up could be mistaken for the one written on
    // closing.
    ASSERT_FALSE(s.box.exists("tessorin.net"));
    s.app().closeMainWindow();
    // Fatal, because the next line dereferences seen, which stays empty if the view's destroyed
    // signal never fires.
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(seen->find("127.0.0.1:7001\n"), std::string::npos) << *seen;
    EXPECT_TRUE(s.app().quitRequested());
    EXPECT_EQ(s.app().mainWindow(), nullptr);
    EXPECT_FALSE(s.app().timerRunning());
    s.app().tearDown();
    EXPECT_TRUE(s.box.exists("tessorin.ini"));
}

TEST(MainWindow, UpdatePingsTheNetworkFromTheButton) {
    UiServent s(UiServent::Options{.listen = true});
    auto peer = test::ui::joinAsPeer(s);
    ASSERT_NE(peer, nullptr);
    // Collects frames from the peer's side until at least n of them are pings; other kinds of
    // frame may arrive in between and are not counted.
    auto pings = [&](size_t n) {
        return test::ui::receiveFrames(s, *peer,
                                       [n](const std::vector<test::servent::Frame>& frames) {
                                           size_t count = 0;
                                           for (const auto& f : frames)
                                               count += f.function == kPing;
                                           return count >= n;
                                       });
    };
    ASSERT_EQ(s.main().dialog().userClick(ids::kMainUpdate), 0);
    auto frames = pings(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().function, kPing);
    // The ping must carry the guid of the servent's current ping session, and the ttl in effect in
    // the settings rather than a fixed number.
    EXPECT_EQ(frames.back().guid, s.app().pingSession().guid());
    EXPECT_EQ(frames.back().ttl, s.app().settings().inEffect(setting::MyTtl));
}

}  // namespace
}  // namespace tessorin
