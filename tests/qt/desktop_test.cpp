#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QValidator>
#include <csignal>

#include "peer/HostCatcher.h"
#include "platform/Process.h"
#include "qt/DialogUnits.h"
#include "qt_fixture.h"
#include "support/TransferFixtures.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test::desktop {
namespace {

// The widget class each kind of control is drawn with.
const char* expectedClass(const ControlTemplate& control) {
    switch (control.kind) {
        case ControlKind::GroupBox:
            return "QGroupBox";
        case ControlKind::Static:
            return (control.styles & kStyleHidden) ? "QWidget" : "QLabel";
        case ControlKind::Picture:
            return "QLabel";
        case ControlKind::Edit:
            return (control.styles & kStyleMultiLine) ? "QPlainTextEdit" : "QLineEdit";
        case ControlKind::PushButton:
            return "QPushButton";
        case ControlKind::CheckBox:
            return "QCheckBox";
        case ControlKind::ListBox:
            return "QListWidget";
        case ControlKind::ListView:
            return "QTreeView";
        case ControlKind::ComboBox:
            return "QComboBox";
    }
    return "?";
}

void clickListEntry(QListWidget* list, int row) {
    QRect place = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

void clickHeader(QTreeView* view, int column) {
    QHeaderView* header = view->header();
    QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
              header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Every dialog, the main window's and the six views', gets one widget per control of its
// template, of the control's kind, at its place, with the styles its behaviour needs.
TEST(QtDialogWidget, BuildsEveryControlOfEveryDialogWithItsStyles) {
    DesktopServent servent;
    std::vector<DialogWidget*> dialogs{servent.window().mainDialog()};
    for (int i = 0; i < MainWindow::kViewCount; ++i) dialogs.push_back(&servent.view(i));
    ASSERT_EQ(dialogs.size(), 7u);
    for (DialogWidget* widget : dialogs) {
        ASSERT_NE(widget->dialog(), nullptr);
        const DialogTemplate& layout = widget->dialog()->layout();
        SCOPED_TRACE(layout.resource);
        ASSERT_EQ(widget->controlCount(), layout.controls.size());
        EXPECT_EQ(widget->baseSize(), QSize(widget->units().toPixelsX(layout.width),
                                            widget->units().toPixelsY(layout.height)));
        for (size_t i = 0; i < layout.controls.size(); ++i) {
            const ControlTemplate& control = layout.controls[i];
            SCOPED_TRACE(control.id);
            QWidget* shown = widget->controlWidget(i);
            ASSERT_NE(shown, nullptr);
            EXPECT_STREQ(shown->metaObject()->className(), expectedClass(control));
            EXPECT_EQ(shown->parentWidget(), widget);
            // Labels and check boxes may widen into free room to show their whole text, and
            // the fields beside them move along their row to make that room.
            const QRect place = widget->geometry().rect(control);
            if (control.kind == ControlKind::Static || control.kind == ControlKind::CheckBox ||
                control.kind == ControlKind::Edit) {
                EXPECT_EQ(shown->y(), place.y());
                EXPECT_EQ(shown->height(), place.height());
                if (control.kind != ControlKind::Edit) {
                    EXPECT_GE(shown->width(), place.width());
                }
            } else {
                EXPECT_EQ(shown->geometry(), widget->geometry().rect(control));
            }
            EXPECT_EQ(shown->isHidden(), (control.styles & kStyleHidden) != 0);
            if (control.styles & kStyleDisabled) {
                EXPECT_FALSE(shown->isEnabled());
            }
            if (auto* edit = qobject_cast<QLineEdit*>(shown)) {
                EXPECT_EQ(edit->isReadOnly(), (control.styles & kStyleReadOnly) != 0);
                EXPECT_EQ(edit->validator() != nullptr, (control.styles & kStyleDigitsOnly) != 0);
            }
            if (auto* panel = qobject_cast<QPlainTextEdit*>(shown)) {
                EXPECT_EQ(panel->isReadOnly(), (control.styles & kStyleReadOnly) != 0);
            }
            if (auto* button = qobject_cast<QPushButton*>(shown)) {
                EXPECT_EQ(button->isDefault(), (control.styles & kStyleDefaultButton) != 0);
            }
            if (auto* list = qobject_cast<QTreeView*>(shown)) {
                EXPECT_EQ(list->selectionMode(), (control.styles & kStyleSingleSelect)
                                                     ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
                EXPECT_EQ(list->header()->sectionsClickable(),
                          (control.styles & kStyleClickableHeaders) != 0);
                ASSERT_NE(list->model(), nullptr);
                EXPECT_EQ(list->model()->columnCount(),
                          widget->dialog()->table(control.id)->columnCount());
            }
            if (control.kind == ControlKind::GroupBox && control.caption[0] != '\0') {
                EXPECT_EQ(static_cast<QGroupBox*>(shown)->title(), fromBytes(control.caption));
            }
        }
    }
    EXPECT_TRUE(servent.window().windowTitle().startsWith(QString::fromUtf8(MainWindow::kCaption)));
    auto* viewList = servent.widget<QListWidget>(-1, ids::kMainViewList);
    ASSERT_NE(viewList, nullptr);
    ASSERT_EQ(viewList->count(), MainWindow::kViewCount);
    EXPECT_EQ(viewList->item(4)->text(), QStringLiteral("   Monitor"));
}

// A click on an entry of the view list shows that view, on the placeholder, and only it.
TEST(QtMainWindow, ViewListClickShowsThatViewOnThePlaceholder) {
    DesktopServent servent;
    auto* viewList = servent.widget<QListWidget>(-1, ids::kMainViewList);
    QWidget* placeholder = servent.window().mainDialog()->widgetFor(ids::kMainViewPlaceholder);
    ASSERT_NE(viewList, nullptr);
    ASSERT_NE(placeholder, nullptr);
    for (int index :
         {MainWindow::kConfigView, MainWindow::kSearchView, MainWindow::kNetworkView,
          MainWindow::kMonitorView, MainWindow::kDownloadsView, MainWindow::kUploadsView}) {
        SCOPED_TRACE(index);
        clickListEntry(viewList, index);
        EXPECT_EQ(servent.app().mainWindow()->currentView(), index);
        EXPECT_EQ(viewList->currentRow(), index);
        for (int other = 0; other < MainWindow::kViewCount; ++other)
            EXPECT_EQ(servent.view(other).isVisible(), other == index) << other;
        EXPECT_EQ(servent.view(index).pos(), placeholder->pos());
    }
}

// Typing reaches the core as the control allows it, and a click on "Update" relistens on the
// typed port, whose status the label shows.
TEST(QtDialogWidget, TypedPortAndUpdateReachTheCore) {
    DesktopServent servent;
    servent.app().mainWindow()->switchToView(MainWindow::kConfigView);
    Dialog& config = *servent.view(MainWindow::kConfigView).dialog();
    auto* port = servent.widget<QLineEdit>(MainWindow::kConfigView, ids::kCfgPort);
    auto* update = servent.widget<QPushButton>(MainWindow::kConfigView, ids::kCfgUpdatePort);
    auto* status = servent.widget<QLabel>(MainWindow::kConfigView, ids::kCfgPortStatus);
    ASSERT_TRUE(port && update && status);

    const std::string wanted = std::to_string(freeLoopbackPort());
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    // Letters never reach a digits-only edit.
    std::string typed;
    for (char digit : wanted) typed += std::string("x") + digit;
    QTest::keyClicks(port, QString::fromStdString(typed));
    EXPECT_EQ(port->text().toStdString(), wanted);
    EXPECT_EQ(config.text(ids::kCfgPort), wanted);

    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_EQ(status->text().toStdString(), "Current port: " + wanted);
    EXPECT_EQ(servent.app().fields().portStatus.text(), "Current port: " + wanted);

    // The user's own actions on other kinds of controls, as the core takes them.
    struct Case {
        const char* what;
        int view;
        int id;
        bool disabledFirst;  // the core disables the box before the click, which then changes
                             // nothing
    };
    const Case cases[] = {
        {"a check box toggles in the core", MainWindow::kMonitorView, ids::kMonEnable, false},
        {"the throttle box takes the click", MainWindow::kConfigView, ids::kCfgThrottle, false},
        {"a disabled box refuses the click", MainWindow::kConfigView, ids::kCfgLocalDiscovery,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servent.app().mainWindow()->switchToView(c.view);
        if (c.disabledFirst) servent.view(c.view).dialog()->setEnabled(c.id, false);
        auto* box = servent.widget<QCheckBox>(c.view, c.id);
        ASSERT_NE(box, nullptr);
        const bool before = servent.view(c.view).dialog()->checked(c.id);
        const bool after = c.disabledFirst ? before : !before;
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(servent.view(c.view).dialog()->checked(c.id), after);
        EXPECT_EQ(box->isChecked(), after);
    }

    // A read-only counter takes no typing.
    servent.app().mainWindow()->switchToView(MainWindow::kNetworkView);
    auto* messages = servent.widget<QLineEdit>(MainWindow::kNetworkView, ids::kNetMessages);
    ASSERT_NE(messages, nullptr);
    std::string before = servent.app().fields().messagesReceived.text();
    QTest::keyClicks(messages, QStringLiteral("99"));
    EXPECT_EQ(servent.app().fields().messagesReceived.text(), before);
}

// Return in the address edit presses the default "Add", which dials the typed host: its row
// shows in the connection list. The host list follows the catcher, however it changes.
TEST(QtDialogWidget, ReturnPressesDefaultButtonAndListsFollowTheCore) {
    DesktopServent servent;
    servent.app().mainWindow()->switchToView(MainWindow::kNetworkView);
    auto* address = servent.widget<QLineEdit>(MainWindow::kNetworkView, ids::kNetAddress);
    auto* connections =
        servent.widget<QTreeView>(MainWindow::kNetworkView, ids::kNetConnectionList);
    auto* hosts = servent.widget<QListWidget>(MainWindow::kNetworkView, ids::kNetHostList);
    ASSERT_TRUE(address && connections && hosts);
    QTest::keyClicks(address, QStringLiteral("127.0.0.9:4321"));
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_EQ(servent.app().connections().list().size(), 1);
    ASSERT_EQ(connections->model()->rowCount(), 1);
    EXPECT_EQ(connections->model()->index(0, 0).data().toString(),
              QStringLiteral("127.0.0.9:4321"));

    HostCatcher& catcher = servent.app().hostCatcher();
    catcher.clear();
    EXPECT_EQ(hosts->count(), 0);
    catcher.append("127.0.0.5:6346");
    catcher.append("127.0.0.6:6346");
    ASSERT_EQ(hosts->count(), 2);
    EXPECT_EQ(hosts->item(1)->text(), QStringLiteral("127.0.0.6:6346"));

    // Selecting an entry and "Remove" takes it out of the catcher, and off the list.
    clickListEntry(hosts, 0);
    EXPECT_EQ(servent.view(MainWindow::kNetworkView).dialog()->selectedItem(ids::kNetHostList), 0);
    QTest::mouseClick(servent.widget<QPushButton>(MainWindow::kNetworkView, ids::kNetRemoveHost),
                      Qt::LeftButton);
    ASSERT_EQ(catcher.size(), 1u);
    ASSERT_EQ(hosts->count(), 1);
    EXPECT_EQ(hosts->item(0)->text(), QStringLiteral("127.0.0.6:6346"));
}

// Rows the core inserts, changes and deletes show in the list view, decoded as UTF-8; the
// user's selection, header clicks and column drags go into the table.
TEST(QtListView, ShowsCoreRowsAndPassesSelectionHeaderClicksAndWidthsIn) {
    DesktopServent servent;
    servent.app().mainWindow()->switchToView(MainWindow::kSearchView);
    auto* view = servent.widget<QTreeView>(MainWindow::kSearchView, ids::kSearchResults);
    ASSERT_NE(view, nullptr);
    ListViewTable& rows = servent.app().tables().results().viewTable();
    QAbstractItemModel& model = *view->model();

    struct Row {
        const char* name;
        const char* size;
    };
    const Row inserted[] = {{"b.mp3", "300"},
                            {"Gr\xC3\xB6\xC3\x9F"
                             "e.mp3",
                             "100"},
                            {"a.mp3", "200"}};
    for (const Row& row : inserted) {
        int at = rows.insertRow(rows.rowCount(), row.name, rows.rowCount() + 10);
        rows.setCellText(at, 1, row.size);
    }
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(1, 0).data().toString(), QString::fromUtf8("Größe.mp3"));
    EXPECT_EQ(model.index(2, 1).data().toString(), QStringLiteral("200"));
    rows.setCellText(2, 1, "250");
    EXPECT_EQ(model.index(2, 1).data().toString(), QStringLiteral("250"));

    // The columns keep their width settings, relative to the width the list really has.
    const int32_t defaults[] = {35000, 15000, 15000, 0, 25000, 10000};
    for (int column = 0; column < 6; ++column)
        EXPECT_NEAR(rows.columnWidthSetting(column), defaults[column], 400) << column;

    // Selecting a row with the mouse selects it in the table, and only it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(model.index(2, 0)).center());
    EXPECT_FALSE(rows.isRowSelected(0));
    EXPECT_TRUE(rows.isRowSelected(2));

    // A header click goes to the core, which sorts; the view follows, selection included.
    clickHeader(view, 1);
    EXPECT_EQ(rows.sortColumn, 1);
    EXPECT_EQ(rows.cellText(0, 0),
              "Gr\xC3\xB6\xC3\x9F"
              "e.mp3");
    EXPECT_EQ(rows.cellText(2, 0), "b.mp3");
    for (int row = 0; row < rows.rowCount(); ++row) {
        EXPECT_EQ(model.index(row, 0).data().toString(), fromBytes(rows.cellText(row, 0)));
        EXPECT_EQ(view->selectionModel()->isRowSelected(row, {}), rows.isRowSelected(row)) << row;
    }

    // A dragged column width is stored in the table.
    view->header()->resizeSection(1, 77);
    EXPECT_EQ(rows.columnWidthPixels(1), 77);

    // Deleting rows in the core empties the view.
    rows.deleteRow(0);
    EXPECT_EQ(model.rowCount(), 2);
    rows.deleteAllRows();
    EXPECT_EQ(model.rowCount(), 0);

    // Fixed headers pass no click in.
    servent.app().mainWindow()->switchToView(MainWindow::kUploadsView);
    auto* uploads = servent.widget<QTreeView>(MainWindow::kUploadsView, ids::kUpList);
    ASSERT_NE(uploads, nullptr);
    int sortColumn = servent.app().tables().uploads().table().sortColumn;
    clickHeader(uploads, 1);
    EXPECT_EQ(servent.app().tables().uploads().table().sortColumn, sortColumn);
}

// Fields the services write between ticks redraw their controls, and the timer ticks the
// servent.
TEST(QtMainWindow, BoundFieldsRedrawAndTheTimerTicksTheServent) {
    DesktopServent servent;
    auto* messages = servent.widget<QLineEdit>(MainWindow::kNetworkView, ids::kNetMessages);
    auto* panel = servent.widget<QPlainTextEdit>(-1, ids::kMainPingTotals);
    ASSERT_TRUE(messages && panel);
    servent.app().fields().messagesReceived.setText("1234");
    EXPECT_EQ(messages->text(), QStringLiteral("1234"));
    servent.app().fields().pingTotals.setText("3 hosts\r\n5 files\r\n");
    EXPECT_EQ(panel->toPlainText(), QStringLiteral("3 hosts\n5 files\n"));

    int32_t before = servent.app().TEST_statsTickCounter();
    servent.window().timer().start();
    EXPECT_TRUE(waitFor([&] { return servent.app().TEST_statsTickCounter() != before; }));
}

// What the core changes between ticks reaches the widgets through its reports alone, at
// once, also in views that are not shown: no tick runs and no event is processed here.
TEST(QtMainWindow, ChangesTheCoreMakesBetweenTicksReachTheWidgetsAtOnce) {
    DesktopServent servent;
    Application& app = servent.app();
    app.mainWindow()->switchToView(MainWindow::kConfigView);

    // A search passing through, in the monitor's list; an entry learnt by the host catcher.
    auto* monitor = servent.widget<QListWidget>(MainWindow::kMonitorView, ids::kMonList);
    auto* hosts = servent.widget<QListWidget>(MainWindow::kNetworkView, ids::kNetHostList);
    ASSERT_TRUE(monitor && hosts);
    ASSERT_FALSE(monitor->isVisible());
    app.monitorList().pushFront("green tea");
    app.monitorList().pushFront("blue moon");
    ASSERT_EQ(monitor->count(), 2);
    EXPECT_EQ(monitor->item(0)->text(), QStringLiteral("blue moon"));
    app.monitorList().popBack();
    EXPECT_EQ(monitor->count(), 1);
    const int known = hosts->count();
    app.hostCatcher().append("127.0.0.8:6346");
    ASSERT_EQ(hosts->count(), known + 1);
    EXPECT_EQ(hosts->item(known)->text(), QStringLiteral("127.0.0.8:6346"));

    // A selection the core makes in a list view.
    auto* results = servent.widget<QTreeView>(MainWindow::kSearchView, ids::kSearchResults);
    ASSERT_NE(results, nullptr);
    ListViewTable& rows = app.tables().results().viewTable();
    for (int i = 0; i < 3; ++i) test::addSearchResult(app, "r" + std::to_string(i));
    rows.setRowSelected(1, true);
    EXPECT_TRUE(results->selectionModel()->isRowSelected(1, {}));
    EXPECT_FALSE(results->selectionModel()->isRowSelected(0, {}));
    rows.setRowSelected(1, false);
    EXPECT_FALSE(results->selectionModel()->hasSelection());

    // A row that stops standing for its transfer (its tag) is drawn again: its tooltips and
    // progress bar come from what the row stands for.
    auto* downloads = servent.widget<QTreeView>(MainWindow::kDownloadsView, ids::kDlList);
    ASSERT_NE(downloads, nullptr);
    DownloadList& list = app.transfers().downloadList();
    int row = test::addDownloadRow(app, "song.mp3", kRowWaitingForPush);
    int redrawn = -1;
    QObject::connect(downloads->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { redrawn = from.row(); });
    list.setTag(row, kRowEnded);
    EXPECT_EQ(redrawn, row);
}

// The window's Close and the system's request to end run the same orderly shut-down: the
// net file is written, the widgets let go of the core, and the loop is asked to quit.
TEST(QtMainWindow, CloseAndTerminationRequestWriteTheNetFile) {
    enum class How { CloseWindow, TerminationSignal };
    for (How how : {How::CloseWindow, How::TerminationSignal}) {
        SCOPED_TRACE(how == How::CloseWindow ? "close" : "signal");
        DesktopServent servent;
        servent.app().mainWindow()->switchToView(MainWindow::kNetworkView);
        servent.app().hostCatcher().clear();
        servent.app().hostCatcher().append("127.0.0.7:5555");
        ASSERT_FALSE(servent.box.exists("tessorin.net"));

        if (how == How::CloseWindow) {
            servent.window().close();
        } else {
            platform::installTerminationHandlers();
            std::raise(SIGTERM);
            ASSERT_TRUE(platform::terminationRequested());
            servent.window().timer().start();
            EXPECT_TRUE(waitFor([&] { return servent.window().closed(); }));
            EXPECT_FALSE(platform::terminationRequested());
        }
        EXPECT_TRUE(servent.window().closed());
        EXPECT_TRUE(servent.app().quitRequested());
        EXPECT_EQ(servent.app().mainWindow(), nullptr);
        EXPECT_EQ(servent.quitCalls(), 1);
        EXPECT_EQ(servent.window().mainDialog()->dialog(), nullptr);
        EXPECT_FALSE(servent.window().isVisible());
        ASSERT_TRUE(servent.box.exists("tessorin.net"));
        EXPECT_NE(servent.box.readFile("tessorin.net").find("127.0.0.7"), std::string::npos);
        servent.app().tearDown();
    }
}

// Answers the directory chooser through the front end's seam, before it would be shown:
// records how it was set up, then accepts `chosen` or cancels when it is empty. Nothing is
// shown, so no window activation or focus can change what the dialog holds.
class ChooserAnswer {
  public:
    ChooserAnswer(QtFrontEnd& frontEnd, QString chosen)
        : frontEnd_(frontEnd), chosen_(std::move(chosen)) {
        frontEnd_.answerChooser = [this](QFileDialog& chooser) { answer(chooser); };
    }
    ~ChooserAnswer() { frontEnd_.answerChooser = nullptr; }
    ChooserAnswer(const ChooserAnswer&) = delete;
    ChooserAnswer& operator=(const ChooserAnswer&) = delete;

    int seen = 0;
    QString caption, prompt;
    QStringList preselected;
    bool directoriesOnly = false;

  private:
    void answer(QFileDialog& chooser) {
        ++seen;
        caption = chooser.windowTitle();
        prompt = chooser.labelText(QFileDialog::FileName);
        preselected = chooser.selectedFiles();
        directoriesOnly = chooser.fileMode() == QFileDialog::Directory &&
                          chooser.testOption(QFileDialog::ShowDirsOnly);
        if (chosen_.isEmpty()) {
            chooser.reject();
        } else {
            chooser.setDirectory(chosen_);
            chooser.selectFile(chosen_);
            // The dialog's own accept (protected in QFileDialog) checks the choice first.
            static_cast<QDialog&>(chooser).accept();
        }
    }
    QtFrontEnd& frontEnd_;
    QString chosen_;
};

// The download directory button opens the chooser with its texts on the present directory;
// cancel changes nothing, a choice becomes the button's text and the setting.
TEST(QtFrontEnd, DirectoryChooserPreselectsAndCancelChangesNothing) {
    DesktopServent servent;
    servent.app().mainWindow()->switchToView(MainWindow::kConfigView);
    auto* button = servent.widget<QPushButton>(MainWindow::kConfigView, ids::kCfgDownloadDirectory);
    ASSERT_NE(button, nullptr);
    Dialog& config = *servent.view(MainWindow::kConfigView).dialog();
    const std::string original = config.text(ids::kCfgDownloadDirectory);
    ASSERT_EQ(original, servent.box.downloadDir());

    struct Case {
        const char* what;
        std::string chosen;  // empty: cancel
        std::string expected;
    };
    servent.box.makeDir("other dir");
    const Case cases[] = {
        {"cancel", "", original},
        {"choose", servent.box.path("other dir"), servent.box.path("other dir")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = config.text(ids::kCfgDownloadDirectory);
        ChooserAnswer answer(servent.frontEnd, fromBytes(c.chosen));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(answer.seen, 1);
        EXPECT_EQ(answer.caption, QStringLiteral("Choose directory"));
        EXPECT_EQ(answer.prompt, QStringLiteral("Select a directory:"));
        EXPECT_EQ(answer.preselected, QStringList{fromBytes(before)});
        EXPECT_TRUE(answer.directoriesOnly);
        EXPECT_EQ(config.text(ids::kCfgDownloadDirectory), c.expected);
        EXPECT_EQ(button->text(), fromBytes(c.expected));
    }
}

// The opener is started directly with the file's absolute path as its one argument: shell
// characters in the name stay characters, and a missing opener is reported.
TEST(QtFrontEnd, OpensFilesWithTheOpenerWithoutAShell) {
    Sandbox box;
    const std::string record = box.path("args.txt");
    box.writeFile("opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    ASSERT_EQ(::chmod(box.path("opener").c_str(), 0700), 0);
    QtFrontEnd frontEnd;
    frontEnd.openProgram = fromBytes(box.path("opener"));

    struct Case {
        const char* what;
        std::string path;
        std::string argument;  // what the opener must receive
    };
    const Case cases[] = {
        {"shell characters", box.path("a b;$(echo x)`id` 'q'.m3u"),
         box.path("a b;$(echo x)`id` 'q'.m3u")},
        {"relative, option-like", "-list.m3u", QDir::currentPath().toStdString() + "/-list.m3u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(record.c_str());
        ASSERT_EQ(frontEnd.openWithDefaultApplication(c.path), 0);
        ASSERT_TRUE(waitFor([&] { return box.exists("args.txt"); }));
        EXPECT_EQ(box.readFile("args.txt"), c.argument + "\n");
    }

    frontEnd.openProgram = fromBytes(box.path("no such opener"));
    EXPECT_EQ(frontEnd.openWithDefaultApplication(box.path("x.m3u")), -1);
    EXPECT_EQ(frontEnd.openWithDefaultApplication(""), -1);
}

}  // namespace
}  // namespace tessorin::test::desktop
