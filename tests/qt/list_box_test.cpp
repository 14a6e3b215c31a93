#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <deque>
#include <string>
#include <vector>

#include "model/TextList.h"
#include "qt_fixture.h"
#include "ui/MainWindow.h"

namespace tessorin::test::desktop {
namespace {

std::vector<QString> entriesOf(const QListWidget& list) {
    std::vector<QString> entries;
    for (int i = 0; i < list.count(); ++i) entries.push_back(list.item(i)->text());
    return entries;
}

std::vector<QString> textsOf(const TextList& texts) {
    std::vector<QString> entries;
    for (const std::string& text : texts) entries.push_back(fromBytes(text));
    return entries;
}

// Every entry is one line of the list's font high, as the widget sizes them.
bool oneLineEach(const QListWidget& list) {
    const int line = QFontMetrics(list.font()).height();
    for (int i = 0; i < list.count(); ++i) {
        if (list.item(i)->sizeHint().height() != line) return false;
    }
    return true;
}

// The monitor's list box applies each change of the list it shows as it is reported: after
// every report, between ticks, it holds the list's entries in their order, each one line
// high, and its selection stays on the selected entry while others come and go around it.
TEST(QtListBox, EachReportedChangeLeavesTheEntriesOfTheList) {
    DesktopServent servent;
    Application& app = servent.app();
    TextList& searches = app.monitorList();
    auto* list = servent.widget<QListWidget>(MainWindow::kMonitorView, ids::kMonList);
    ASSERT_NE(list, nullptr);
    Dialog& dialog = *servent.view(MainWindow::kMonitorView).dialog();

    // Subscribed after the dialog, so heard after the widget applied the change.
    int reports = 0;
    std::vector<std::string> faults;
    Subscription check = searches.changed().subscribe([&](const TextListChange&) {
        ++reports;
        if (entriesOf(*list) != textsOf(searches) || !oneLineEach(*list))
            faults.push_back("after report " + std::to_string(reports));
    });

    searches.assign({"alpha", "bravo", "charlie"});
    searches.pushFront("front");                // front
    searches.insert(2, "middle");               // middle
    searches.pushBack("back");                  // back
    searches.insert(99, "clamped back");        // past the end: at the end
    searches.remove(0);                         // front
    searches.remove(3);                         // middle
    searches.popBack();                         // back
    searches.remove(99);                        // outside: no report
    searches.insert(1, "caf\xC3\xA9 au lait");  // UTF-8
    searches.assign({"reset one", "reset two"});
    searches.pushFront("after reset");
    searches.clear();
    searches.pushBack("only");
    EXPECT_EQ(reports, 13);
    EXPECT_EQ(faults, std::vector<std::string>{});

    // The selection follows its entry when entries are inserted and removed before it, and
    // is gone with it.
    searches.assign({"one", "two", "three"});
    ASSERT_EQ(dialog.userSelect(ids::kMonList, 1), 0);
    searches.pushFront("zero");
    EXPECT_EQ(dialog.selectedItem(ids::kMonList), 2);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), QStringLiteral("two"));
    searches.remove(0);
    searches.remove(0);
    EXPECT_EQ(dialog.selectedItem(ids::kMonList), 0);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), QStringLiteral("two"));
    searches.remove(0);
    EXPECT_EQ(dialog.selectedItem(ids::kMonList), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// A list scrolled down stays where it is when entries come in below what it shows, and
// when the last entry goes.
TEST(QtListBox, ScrollPositionHoldsWhenEntriesChangeBelowTheView) {
    DesktopServent servent;
    Application& app = servent.app();
    app.mainWindow()->switchToView(MainWindow::kMonitorView);
    auto* list = servent.widget<QListWidget>(MainWindow::kMonitorView, ids::kMonList);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    std::deque<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back("search " + std::to_string(i));
    app.monitorList().assign(texts);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 100; }));
    bar->setValue(100);
    const int value = bar->value();
    const QString top = list->itemAt(2, 2)->text();
    const int bottom = list->row(list->itemAt(2, list->viewport()->height() - 2));
    ASSERT_LT(bottom, 250);

    app.monitorList().pushBack("new below");
    app.monitorList().insert(static_cast<size_t>(bottom) + 20, "new further down");
    app.monitorList().popBack();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 100 && list->itemAt(2, 2) != nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), value);
    EXPECT_EQ(list->itemAt(2, 2)->text(), top);
    EXPECT_EQ(entriesOf(*list), textsOf(app.monitorList()));
}

}  // namespace
}  // namespace tessorin::test::desktop
