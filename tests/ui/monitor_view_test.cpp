// The monitor view: its switch and limit, and a double click that runs the same search from
// the search view.
#include <gtest/gtest.h>

#include "application/Application.h"
#include "peer/Message.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/MonitorView.h"

namespace tessorin {
namespace {

using test::ui::iniValue;
using test::ui::UiServent;

TEST(MonitorView, TheSwitchAndTheLimitLoadAndStoreTheirValues) {
    struct Case {
        const char* ini;
        bool enabled;
        int32_t limit;
    };
    // With no keys the monitor is off and the limit is 32. A nonzero switch such as 7 counts as
    // on, and setting one key leaves the other at its default.
    const Case cases[] = {
        {"", false, 32}, {"searchmon=1\nsearchmon_num=5\n", true, 5}, {"searchmon=7\n", true, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        UiServent s(UiServent::Options{.extraIni = c.ini});
        Dialog& view = s.view(MainWindow::kMonitorView);
        EXPECT_EQ(s.app().settings().inEffect(setting::MonitorSearches), c.enabled);
        EXPECT_EQ(view.checked(ids::kMonEnable), c.enabled);
        EXPECT_EQ(s.app().settings().inEffect(setting::MonitorLimit), c.limit);
        EXPECT_EQ(view.text(ids::kMonLimit), std::to_string(c.limit));
        // Filling the field stored the limit; the switch is stored only once clicked.
        std::string ini = s.stop();
        // Holds for the empty ini as well: "32" is written although nobody typed it.
        EXPECT_EQ(iniValue(ini, "searchmon_num"), std::to_string(c.limit));
    }
    // A second servent with default settings, so the clicks below start from the switch being off.
    UiServent s;
    Dialog& view = s.view(MainWindow::kMonitorView);
    // Filled directly, so the list has two entries to lose without any search having to pass
    // through the network.
    s.app().monitorList() = {"newest", "older"};
    // Off, the line beside the switch says how to turn it on.
    EXPECT_EQ(view.text(ids::kMonHint), MonitorView::kOffHint);
    ASSERT_EQ(view.userClick(ids::kMonEnable), 0);
    EXPECT_TRUE(s.app().settings().inEffect(setting::MonitorSearches));
    EXPECT_EQ(view.text(ids::kMonHint), MonitorView::kOnHint);
    // The second click returns to off, which checks that the hint follows the switch in both
    // directions.
    ASSERT_EQ(view.userClick(ids::kMonEnable), 0);
    EXPECT_FALSE(s.app().settings().inEffect(setting::MonitorSearches));
    EXPECT_EQ(view.text(ids::kMonHint), MonitorView::kOffHint);
    EXPECT_EQ(s.app().monitorList().size(), 2u);  // switching off freezes the list, clears nothing
    // The limit of 1 is now below the two entries listed, so a list trimmed at once would show up
    // in the size check.
    ASSERT_EQ(view.userType(ids::kMonLimit, "1"), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::MonitorLimit), 1);
    EXPECT_EQ(s.app().monitorList().size(), 2u);  // trimmed only by the next search passing
    // An emptied field is accepted but stores nothing: the limit stays 1 instead of becoming 0.
    ASSERT_EQ(view.userType(ids::kMonLimit, ""), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::MonitorLimit), 1);
    std::string ini = s.stop();
    EXPECT_EQ(iniValue(ini, "searchmon"), "0");
    EXPECT_EQ(iniValue(ini, "searchmon_num"), "1");
}

// A joined peer is needed to observe the query that the double click sends out.
TEST(MonitorView, ADoubleClickSearchesForTheListedText) {
    UiServent s(UiServent::Options{.listen = true});
    auto peer = test::ui::joinAsPeer(s);
    ASSERT_NE(peer, nullptr);
    Dialog& view = s.view(MainWindow::kMonitorView);
    s.main().switchToView(MainWindow::kMonitorView);
    s.app().monitorList() = {"blue moon", "green tea"};
    // Gives the results table a row, so that the later count of 0 proves the new search cleared
    // it.
    test::addSearchResult(s.app(), "old result");
    ASSERT_EQ(view.itemCount(ids::kMonList), 2u);
    EXPECT_EQ(view.itemText(ids::kMonList, 1), "green tea");

    // No selection: nothing happens.
    view.sendCommand(ids::kMonList, Notification::DoubleClick);
    // A double click with nothing selected must not start a search, which would have switched to
    // the search view.
    EXPECT_EQ(s.main().currentView(), MainWindow::kMonitorView);

    ASSERT_EQ(view.userSelect(ids::kMonList, 1), 0);
    // Pushing to the front moves "green tea" from index 1 to 2, which is why the double click
    // below is on 2. Searching by the old index would pick "blue moon".
    s.app().monitorList().pushFront("red wine");  // a new search arrives on top
    ASSERT_EQ(view.userDoubleClick(ids::kMonList, 2), 0);
    Dialog& search = s.view(MainWindow::kSearchView);
    EXPECT_EQ(search.text(ids::kSearchQuery), "green tea");
    EXPECT_EQ(s.app().tables().results().table().rowCount(), 0);
    EXPECT_EQ(s.main().currentView(), MainWindow::kSearchView);
    EXPECT_EQ(s.main().dialog().selectedItem(ids::kMainViewList), MainWindow::kSearchView);
    auto frames = test::ui::receiveFrames(s, *peer, [](const std::vector<test::servent::Frame>& f) {
        return !f.empty() && f.back().function == kQuery;
    });
    // Guards the calls to back() below, which are undefined on an empty vector.
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.back().function, kQuery);
    // The query text starts two bytes into the payload and is read up to its terminating zero
    // byte, so anything after that is ignored.
    EXPECT_EQ(std::string(frames.back().payload.c_str() + 2), "green tea");
    EXPECT_EQ(frames.back().guid, s.app().searchSession().guid());
}

}  // namespace
}  // namespace tessorin
