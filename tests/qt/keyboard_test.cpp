// The window as a screen reader and a keyboard user meet it: every control named in the
// accessibility tree, the focus following the layout, and a whole session (join, search,
// download, open, quit) without the mouse; the window started minimised; the notice bar that
// goes with its cause; the controls readable in a dark palette. `qt.xvfb` runs these again
// under a real X server (Xvfb) that it starts itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <map>
#include <set>

#include "peer/PeerNetwork.h"
#include "qt_fixture.h"
#include "support/Harness.h"
#include "support/NetLoopback.h"
#include "transfer/QueueItem.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test::desktop {
namespace {

// The roles a screen reader announces by name: fields, lists, buttons, boxes, pictures.
bool mustBeNamed(QAccessible::Role role) {
    switch (role) {
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::Graphic:
            return true;
        default:
            return false;
    }
}

// Walks the accessibility tree below `node`: every control that must be named, with its name
// and description, keyed by its widget. Items inside lists are the lists' own business.
void collect(QAccessibleInterface* node, std::map<QObject*, QAccessibleInterface*>& found,
             std::vector<std::string>& unnamed, int depth = 0) {
    if (!node || depth > 40) return;
    const QAccessible::Role role = node->role();
    if (mustBeNamed(role)) {
        found[node->object()] = node;
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            QObject* object = node->object();
            unnamed.push_back(std::string(object ? object->metaObject()->className() : "?") +
                              " role " + std::to_string(static_cast<int>(role)));
        }
    }
    if (role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree)
        return;
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), found, unnamed, depth + 1);
}

// The dialog widget that draws `resource`.
DialogWidget* dialogOf(DesktopServent& servent, int resource) {
    if (resource == kMainWindowDialog) return servent.window().mainDialog();
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        DialogWidget* view = servent.window().viewWidget(i);
        if (view && view->dialog() && view->dialog()->layout().resource == resource) return view;
    }
    return nullptr;
}

TEST(QtAccessibility, EveryControlIsNamedInTheAccessibilityTree) {
    DesktopServent servent;
    MainWindowWidget& window = servent.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::map<QObject*, QAccessibleInterface*> found;
    for (int index = 0; index < MainWindow::kViewCount; ++index) {
        SCOPED_TRACE(index);
        servent.app().mainWindow()->switchToView(index);
        std::vector<std::string> unnamed;
        collect(QAccessible::queryAccessibleInterface(&window), found, unnamed);
        std::string text;
        for (const std::string& line : unnamed) text += line + "\n";
        EXPECT_EQ(text, "");
    }
    // Every field and list reads its name and description from the dialog data, the same the
    // web page shows.
    int fields = 0, lists = 0;
    for (const AccessibleText& entry : allAccessibleTexts()) {
        SCOPED_TRACE(entry.name);
        DialogWidget* dialog = dialogOf(servent, entry.resource);
        ASSERT_NE(dialog, nullptr);
        QWidget* widget = nullptr;
        if (entry.id != kNoControlId) {
            widget = dialog->widgetFor(entry.id);
        } else {
            widget = dialog->findChild<QWidget*>(QString::fromLatin1(entry.image));
        }
        ASSERT_NE(widget, nullptr);
        auto it = found.find(widget);
        if ((entry.resource == kSearchViewDialog &&
             (entry.id == ids::kSearchStatus || entry.id == ids::kSearchShown)) ||
            (entry.resource == kConfigViewDialog &&
             (entry.id == ids::kCfgFilesScanned || entry.id == ids::kCfgPortStatus))) {
            // Status labels: read as text, named after what they tell.
            it = found.end();
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(entry.name));
            continue;
        }
        ASSERT_NE(it, found.end()) << "not in the accessibility tree";
        // On this system a drop-down list is read by its choice and its label beside it,
        // so its own name is the widget's, not the tree's.
        if (it->second->role() == QAccessible::ComboBox) {
            EXPECT_EQ(widget->accessibleName(), QString::fromUtf8(entry.name));
        } else {
            EXPECT_EQ(it->second->text(QAccessible::Name), QString::fromUtf8(entry.name));
        }
        EXPECT_EQ(it->second->text(QAccessible::Description), QString::fromUtf8(entry.description));
        const QAccessible::Role role = it->second->role();
        if (role == QAccessible::EditableText) ++fields;
        if (role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table)
            ++lists;
    }
    EXPECT_EQ(fields, 25);
    EXPECT_EQ(lists, 8);
}

// Tab walks each view's controls in the order they stand in the dialog data, which follows
// the layout; disabled and hidden controls are passed over.
TEST(QtAccessibility, FocusFollowsTheLayout) {
    DesktopServent servent;
    MainWindowWidget& window = servent.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int index = 0; index < MainWindow::kViewCount; ++index) {
        SCOPED_TRACE(index);
        servent.app().mainWindow()->switchToView(index);
        DialogWidget& view = servent.view(index);
        std::vector<QWidget*> order;
        for (const ControlTemplate& control : view.dialog()->layout().controls) {
            QWidget* widget = view.widgetFor(control.id);
            if (widget && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                widget->isVisible())
                order.push_back(widget);
        }
        ASSERT_GE(order.size(), 2u);
        for (size_t i = 0; i + 1 < order.size(); ++i) {
            QWidget* next = order[i]->nextInFocusChain();
            while (next && next != order[i] &&
                   !((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() &&
                     next->isVisible() && view.isAncestorOf(next)))
                next = next->nextInFocusChain();
            EXPECT_EQ(next, order[i + 1]) << "after control " << i;
        }
    }
}

// Presses Tab until `target` has the focus; false when it is never reached.
bool tabTo(QWidget& window, QWidget* target) {
    for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

void key(QWidget& window, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, k, modifiers);
}

// A whole session at the keyboard: the host is typed and joined, a search is made, a result
// downloaded and opened, and the window quit, with no mouse event at all.
TEST(QtKeyboard, JoinSearchDownloadOpenAndQuitWithoutTheMouse) {
    Harness net;
    const std::string song = "keyboard song bytes";
    ServentSetup setup;
    setup.shared = {{"Keyboard Song.mp3", song}};
    Servent& holder = net.add(setup);
    DesktopServent servent;
    MainWindowWidget& window = servent.window();
    // The opener records what it is asked to open.
    servent.box.writeFile("opener", "#!/bin/sh\nprintf '%s' \"$1\" > \"" +
                                        servent.box.path("opened.tmp") + "\"\nmv \"" +
                                        servent.box.path("opened.tmp") + "\" \"" +
                                        servent.box.path("opened") + "\"\n");
    ASSERT_EQ(::chmod(servent.box.path("opener").c_str(), 0700), 0);
    servent.frontEnd.openProgram = fromBytes(servent.box.path("opener"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto tickUntil = [&](const std::function<bool()>& condition) {
        return waitFor(
            [&] {
                window.timerTick();
                net.tickAll();
                return condition();
            },
            10000);
    };

    // Join: Ctrl+1, the host typed into its field, Return connects.
    key(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(servent.app().mainWindow()->currentView(), MainWindow::kNetworkView);
    ASSERT_TRUE(tabTo(window, servent.view(MainWindow::kNetworkView).widgetFor(ids::kNetAddress)));
    QTest::keyClicks(QApplication::focusWidget(), fromBytes(holder.hostText()));
    key(window, Qt::Key_Return);
    ASSERT_TRUE(tickUntil([&] {
        return holder.linkCount() == 1 && servent.app().peerNetwork() &&
               servent.app().peerNetwork()->linkCount() == 1;
    }));

    // Search: Ctrl+F, the words, Return.
    key(window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(servent.app().mainWindow()->currentView(), MainWindow::kSearchView);
    ASSERT_EQ(QApplication::focusWidget(),
              servent.view(MainWindow::kSearchView).widgetFor(ids::kSearchQuery));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("keyboard song"));
    key(window, Qt::Key_Return);
    const ListViewTable& results = servent.app().tables().results().table();
    ASSERT_TRUE(tickUntil([&] { return results.rowCount() == 1; }))
        << servent.view(MainWindow::kSearchView).dialog()->text(ids::kSearchStatus) << " query '"
        << servent.view(MainWindow::kSearchView).dialog()->text(ids::kSearchQuery) << "'";

    // Download: to the results, the first row, Return.
    ASSERT_TRUE(
        tabTo(window, servent.view(MainWindow::kSearchView).widgetFor(ids::kSearchResults)));
    key(window, Qt::Key_Home);
    key(window, Qt::Key_Space);
    ASSERT_TRUE(results.isRowSelected(0));
    key(window, Qt::Key_Return);
    EXPECT_EQ(servent.app().mainWindow()->currentView(), MainWindow::kDownloadsView);
    const ListViewTable& downloads = servent.app().tables().downloads().table();
    ASSERT_TRUE(tickUntil([&] {
        return downloads.rowCount() == 1 && servent.app().transfers().downloads().empty();
    }));
    ASSERT_EQ(servent.box.readFile("downloads/Keyboard Song.mp3"), song);

    // Open: Ctrl+3 (Downloads), to the list, the row, Return.
    key(window, Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(tabTo(window, servent.view(MainWindow::kDownloadsView).widgetFor(ids::kDlList)));
    key(window, Qt::Key_Home);
    key(window, Qt::Key_Space);
    key(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return servent.box.exists("opened"); }, 10000));
    EXPECT_EQ(servent.box.readFile("opened"), servent.box.path("downloads/Keyboard Song.mp3"));

    // Quit: Ctrl+Q; nothing runs, so nothing is asked.
    key(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(window.closed());
    EXPECT_EQ(servent.quitCalls(), 1);
}

// Delete acts on a list's selection as its view's button does; each key is named in its
// button's tooltip and beside the entry of the list's menu.
TEST(QtKeyboard, DeleteAndTheKeysShownInTooltipsAndMenus) {
    DesktopServent servent;
    MainWindowWidget& window = servent.window();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    servent.app().transfers().queue().append(
        QueueItem{"waiting.mp3", "10", "127.0.0.1:6346:1:0F3C2A9D51E04B7A8C6D2E1F0A9B8C7D"});
    ASSERT_EQ(servent.app().tables().queue().table().rowCount(), 1);
    key(window, Qt::Key_3, Qt::ControlModifier);
    QWidget* queue = servent.view(MainWindow::kDownloadsView).widgetFor(ids::kDlQueueList);
    ASSERT_TRUE(tabTo(window, queue));
    key(window, Qt::Key_Home);
    key(window, Qt::Key_Space);
    ASSERT_TRUE(servent.app().tables().queue().table().isRowSelected(0));
    key(window, Qt::Key_Delete);
    EXPECT_EQ(servent.app().tables().queue().table().rowCount(), 0);

    struct Shown {
        int view;
        int button;
        int list;
        QKeySequence keys;
    };
    const Shown shown[] = {
        {MainWindow::kDownloadsView, ids::kDlAbort, ids::kDlList, QKeySequence(Qt::Key_Delete)},
        {MainWindow::kDownloadsView, ids::kDlRemoveQueued, ids::kDlQueueList,
         QKeySequence(Qt::Key_Delete)},
        {MainWindow::kUploadsView, ids::kUpKill, ids::kUpList, QKeySequence(Qt::Key_Delete)},
        {MainWindow::kNetworkView, ids::kNetRemoveConnections, ids::kNetConnectionList,
         QKeySequence(Qt::Key_Delete)},
        {MainWindow::kSearchView, ids::kSearchDownload, ids::kSearchResults,
         QKeySequence(Qt::Key_Return)},
        {MainWindow::kConfigView, ids::kCfgRescan, 0, QKeySequence(Qt::Key_F5)},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.button);
        QWidget* button = servent.view(s.view).widgetFor(s.button);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->toolTip().endsWith(
            QStringLiteral("(%1)").arg(s.keys.toString(QKeySequence::NativeText))))
            << button->toolTip().toStdString();
        if (s.list == 0) continue;
        QMenu* menu = window.listMenu(s.view, s.list);
        ASSERT_NE(menu, nullptr);
        const QString caption = fromBytes(servent.view(s.view).dialog()->text(s.button));
        bool listed = false;
        for (QAction* action : menu->actions()) {
            if (action->text() == caption) {
                listed = true;
                EXPECT_EQ(action->shortcut(), s.keys);
            }
        }
        EXPECT_TRUE(listed);
    }
    EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST(QtWindow, StartsMinimisedWhenAsked) {
    {
        DesktopServent servent({.extraIni = "startminimised=1\n", .notificationArea = true});
        ASSERT_NE(servent.window().trayIcon(), nullptr);
        EXPECT_FALSE(servent.window().isVisible());  // in the notification area
        EXPECT_TRUE(servent.app().mainWindow()->minimised());
        // The tray icon brings it back.
        servent.window().showHideAction()->trigger();
        EXPECT_TRUE(servent.window().isVisible());
    }
    {
        DesktopServent servent({.notificationArea = true});
        EXPECT_TRUE(servent.window().isVisible());
        servent.window().minimiseAtStart();  // as --minimised asks
        EXPECT_FALSE(servent.window().isVisible());
    }
    {
        DesktopServent servent({.extraIni = "startminimised=1\n", .notificationArea = false});
        EXPECT_TRUE(servent.window().isMinimized());
    }
}

// The notice of a busy port goes once the servent listens; any notice can be dismissed.
TEST(QtNotices, ANoticeGoesWithItsCauseOrWhenDismissed) {
    net::LoopbackListener holder;
    DesktopServent servent;
    Dialog& config = *servent.view(MainWindow::kConfigView).dialog();
    config.userType(ids::kCfgPort, std::to_string(holder.port()));
    config.userClick(ids::kCfgUpdatePort);
    ASSERT_FALSE(servent.window().noticeText().isEmpty());
    config.userType(ids::kCfgPort, std::to_string(freeLoopbackPort()));
    config.userClick(ids::kCfgUpdatePort);
    EXPECT_EQ(servent.window().noticeText(), QString());
    EXPECT_TRUE(servent.window().noticeBar()->isHidden());

    servent.window().showNotice(QStringLiteral("something to read"));
    auto* dismiss = servent.window().noticeBar()->findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    EXPECT_FALSE(dismiss->accessibleName().isEmpty());
    dismiss->click();
    EXPECT_TRUE(servent.window().noticeBar()->isHidden());
}

// In a dark palette the check boxes keep a visible box and the logo turns dark: the pixels
// around a check box's box and of the logo stand apart from the window.
TEST(QtTheme, ControlsStayReadableInADarkPalette) {
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(darkPalette());
    {
        DesktopServent servent;
        MainWindowWidget& window = servent.window();
        servent.app().mainWindow()->switchToView(MainWindow::kConfigView);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QColor background = darkPalette().color(QPalette::Window);
        auto contrast = [&](const QImage& image) {
            int most = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, std::abs(QColor(image.pixel(x, y)).lightness() -
                                                   background.lightness()));
            return most;
        };
        auto* box = servent.widget<QCheckBox>(MainWindow::kConfigView, ids::kCfgForceIp);
        ASSERT_NE(box, nullptr);
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage boxImage = box->grab(indicator).toImage();
        EXPECT_GE(contrast(boxImage), 100) << "the check box's box hardly shows";
        auto* logo =
            servent.view(MainWindow::kConfigView).findChild<QLabel*>(QStringLiteral("logo"));
        ASSERT_NE(logo, nullptr);
        const QImage logoImage = logo->pixmap().toImage();
        // The logo's face is dark, as the window is; its lettering light.
        const QColor middle = logoImage.pixelColor(4, logoImage.height() / 2);
        EXPECT_LT(middle.lightness(), 100);
    }
    QApplication::setPalette(saved);
}

}  // namespace
}  // namespace tessorin::test::desktop
