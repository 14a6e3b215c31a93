#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeView>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include "platform/Process.h"
#include "qt/ListViewModel.h"
#include "qt/TransferDelegate.h"
#include "qt_fixture.h"
#include "support/NetLoopback.h"
#include "support/TransferFixtures.h"
#include "transfer/QueueItem.h"
#include "ui/Columns.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test::desktop {
namespace {

constexpr const char* kServentId = "0F3C2A9D51E04B7A8C6D2E1F0A9B8C7D";

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Sets the application's font for the life of the object.
class AppFont {
  public:
    explicit AppFont(double points) : saved_(QApplication::font()) {
        if (points <= 0) return;
        QFont font = saved_;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(saved_); }

  private:
    QFont saved_;
};

// Queues a download from the scripted server and ticks until its transfer runs.
bool startDownload(DesktopServent& servent, ScriptedHttpServer& server, const std::string& name,
                   const std::string& size = "5") {
    QueueItem item{name, size, "127.0.0.1:" + std::to_string(server.port()) + ":1:" + kServentId};
    servent.app().transfers().enqueueDownload(item);
    return waitFor([&] {
        servent.window().timerTick();
        server.pump();
        return server.requestComplete();
    });
}

// Every view, at the desktop's font, at 12 and at 15 points, at the least size and grown, keeps all
// its controls inside the window with their texts whole, and the window fits the screen's
// free area. (The scale factors 1.5 and 2 run this test again in processes of their own.)
TEST(QtLayout, EveryViewFitsAtEveryFontAndSize) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (double points : {0.0, 12.0, 15.0}) {
        SCOPED_TRACE(points == 0 ? std::string("desktop font") : std::to_string(points) + " pt");
        AppFont font(points);
        DesktopServent servent;
        MainWindowWidget& window = servent.window();
        const QSize least = window.minimumSize();
        EXPECT_LE(least.width() + kWindowFrameAllowance.width(), available.width());
        EXPECT_LE(least.height() + kWindowFrameAllowance.height(), available.height());
        EXPECT_LE(window.width() + kWindowFrameAllowance.width(), available.width());
        EXPECT_LE(window.height() + kWindowFrameAllowance.height(), available.height());
        // The font follows the desktop's: the requested size, or the largest below it at which
        // the window fits the screen.
        const double shown = window.dialogFont().pointSizeF();
        EXPECT_LE(shown, QApplication::font().pointSizeF() + 0.01);
        if (shown < QApplication::font().pointSizeF() - 0.01) {
            QFont larger = window.dialogFont();
            larger.setPointSizeF(shown + 0.25);
            DialogUnits units(larger);
            EXPECT_TRUE(units.toPixelsX(460) + kWindowFrameAllowance.width() > available.width() ||
                        units.toPixelsY(230) + kWindowFrameAllowance.height() > available.height());
        }

        auto* results = servent.widget<QTreeView>(MainWindow::kSearchView, ids::kSearchResults);
        auto* download = servent.widget<QWidget>(MainWindow::kSearchView, ids::kSearchDownload);
        ASSERT_TRUE(results && download);
        // Every control's size at the least window size, by view and template position.
        std::map<std::pair<int, size_t>, QSize> atLeast;
        for (QSize grow : {QSize(0, 0), QSize(160, 90)}) {
            SCOPED_TRACE(grow.width());
            window.resize(least + grow);
            for (int view = 0; view < MainWindow::kViewCount; ++view) {
                servent.app().mainWindow()->switchToView(view);
                EXPECT_EQ(joined(windowLayoutFaults(window)), "") << "view " << view;
                // Grown, the lists take the room both ways; buttons and check boxes keep
                // their size.
                DialogWidget& shown = servent.view(view);
                const DialogTemplate& layout = shown.dialog()->layout();
                for (size_t i = 0; i < layout.controls.size(); ++i) {
                    const ControlTemplate& control = layout.controls[i];
                    QSize size = shown.controlWidget(i)->size();
                    if (grow.isNull()) {
                        atLeast[{view, i}] = size;
                        continue;
                    }
                    QSize before = atLeast[{view, i}];
                    SCOPED_TRACE(control.id);
                    if (control.kind == ControlKind::ListView ||
                        control.kind == ControlKind::ListBox) {
                        EXPECT_GT(size.width(), before.width()) << "view " << view;
                        EXPECT_GT(size.height(), before.height()) << "view " << view;
                    }
                    const bool keepsSize = control.kind == ControlKind::CheckBox ||
                                           (control.kind == ControlKind::PushButton &&
                                            !(control.styles & kStyleLeftAligned));
                    if (keepsSize) {
                        EXPECT_EQ(size, before) << "view " << view;
                    }
                }
            }
            // The list takes the room; the buttons keep their size, at the bottom edge.
            DialogWidget& search = servent.view(MainWindow::kSearchView);
            EXPECT_EQ(results->width(),
                      search.units().toPixelsX(385) + grow.width() +
                          (search.width() - search.baseSize().width() - grow.width()));
            const ControlTemplate& button =
                *search.dialog()->layout().findControl(ids::kSearchDownload);
            const QRect atBase(search.units().toPixelsX(button.x),
                               search.units().toPixelsY(button.y),
                               search.units().toPixelsX(button.x + button.width) -
                                   search.units().toPixelsX(button.x),
                               search.units().toPixelsY(button.y + button.height) -
                                   search.units().toPixelsY(button.y));
            EXPECT_EQ(download->size(), atBase.size());
            EXPECT_EQ(search.height() - download->geometry().bottom(),
                      search.baseSize().height() - atBase.bottom());
        }
    }
}

// The window opens at the size and place it had when it closed, but never larger than the
// screen's free area nor smaller than its layout.
TEST(QtWindow, RemembersItsPlaceWithinTheScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    std::string ini;
    {
        DesktopServent servent;
        QSize least = servent.window().minimumSize();
        servent.window().resize(least + QSize(30, 20));
        servent.window().move(available.topLeft() + QPoint(7, 9));
        servent.window().close();
        servent.app().tearDown();
        ini = servent.box.readFile("tessorin.ini");
        EXPECT_NE(ini.find("wnd_width=" + std::to_string(least.width() + 30)), std::string::npos)
            << ini;
        EXPECT_NE(ini.find("wnd_height=" + std::to_string(least.height() + 20)), std::string::npos);
    }
    struct Case {
        const char* what;
        std::string ini;
        bool remembered;
    };
    const Case cases[] = {
        {"as it was", "wnd_left=20\nwnd_top=30\nwnd_width=%W\nwnd_height=%H\n", true},
        {"too large for the screen", "wnd_left=0\nwnd_top=0\nwnd_width=90000\nwnd_height=90000\n",
         false},
        {"smaller than its layout", "wnd_width=10\nwnd_height=10\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopServent probe;
        const QSize least = probe.window().minimumSize();
        std::string text = c.ini;
        auto put = [&text](const std::string& key, int value) {
            size_t at = text.find(key);
            if (at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
        };
        put("%W", least.width() + 30);
        put("%H", least.height() + 20);
        DesktopServent servent({.extraIni = text});
        MainWindowWidget& window = servent.window();
        EXPECT_GE(window.width(), least.width());
        EXPECT_GE(window.height(), least.height());
        EXPECT_LE(window.width() + kWindowFrameAllowance.width(), available.width());
        EXPECT_LE(window.height() + kWindowFrameAllowance.height(), available.height());
        // What was remembered comes back where the screen has room for it (a small screen at
        // a large scale may not).
        const QRect remembered(QPoint(20, 30), least + QSize(30, 20) + kWindowFrameAllowance);
        if (c.remembered && available.contains(remembered)) {
            EXPECT_EQ(window.size(), least + QSize(30, 20));
            EXPECT_EQ(window.pos(), QPoint(20, 30));
        }
    }
}

// Two copies are told apart: the caption and the tray tip carry the listening port and a
// settings directory that is not the default one; the tip counts links and transfers.
TEST(QtWindow, CaptionAndTrayTipCarryThePortAndTheSettingsDirectory) {
    DesktopServent listening({.listen = true});
    const QString title = listening.window().windowTitle();
    EXPECT_TRUE(title.startsWith(QString::fromUtf8(MainWindow::kCaption))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("port %1").arg(listening.port())))
        << title.toStdString();
    // The sandbox is not where a servent keeps its settings by default.
    EXPECT_TRUE(title.endsWith(fromBytes(listening.box.root()))) << title.toStdString();
    EXPECT_TRUE(listening.window().trayToolTip().endsWith(
        QStringLiteral("\n0 links, 0 downloads, 0 uploads")));

    DesktopServent quiet;
    EXPECT_TRUE(quiet.window().windowTitle().contains(QStringLiteral("not listening")));
    EXPECT_NE(quiet.window().windowTitle(), title);
}

// The tray menu's Hide puts the window into the notification area, Show brings it back in
// front, and Quit closes it as the window's Close does.
TEST(QtTray, MenuHidesShowsAndQuits) {
    DesktopServent servent({.notificationArea = true});
    MainWindowWidget& window = servent.window();
    ASSERT_NE(window.trayIcon(), nullptr);
    EXPECT_EQ(window.trayIcon()->contextMenu(), window.trayMenu());
    MainWindow& core = *servent.app().mainWindow();

    emit window.trayMenu()->aboutToShow();
    EXPECT_EQ(window.showHideAction()->text(), QStringLiteral("Hide"));
    window.showHideAction()->trigger();
    EXPECT_FALSE(core.dialog().visible());
    EXPECT_FALSE(window.isVisible());

    emit window.trayMenu()->aboutToShow();
    EXPECT_EQ(window.showHideAction()->text(), QStringLiteral("Show"));
    int before = core.foregroundRequests();
    window.showHideAction()->trigger();
    EXPECT_TRUE(core.dialog().visible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(core.foregroundRequests(), before + 1);

    window.quitAction()->trigger();
    EXPECT_TRUE(window.closed());
    EXPECT_EQ(servent.quitCalls(), 1);
    EXPECT_TRUE(servent.box.exists("tessorin.net"));
}

// Close by the user while a transfer runs asks once, and a refusal keeps everything running;
// "don't ask again" is stored. The tray's Quit asks too. A termination signal never asks.
TEST(QtQuit, AsksWhileTransfersRunAndNeverOnSignals) {
    enum class How { Close, TrayQuit, Signal, SessionEnd, AskedNotToAsk };
    struct Case {
        const char* what;
        How how;
        std::vector<MainWindowWidget::QuitAnswer> answers;
        int asked;
        bool storesDontAsk;
    };
    const Case cases[] = {
        {"close, refused, then accepted", How::Close, {{false, false}, {true, true}}, 2, true},
        {"tray quit", How::TrayQuit, {{true, false}}, 1, false},
        {"signal", How::Signal, {}, 0, false},
        {"session end", How::SessionEnd, {}, 0, false},
        {"told not to ask", How::AskedNotToAsk, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopServent servent({.extraIni = c.how == How::AskedNotToAsk ? "askquit=0\n" : ""});
        MainWindowWidget& window = servent.window();
        ScriptedHttpServer server;
        ASSERT_TRUE(startDownload(servent, server, "running.bin"));
        ASSERT_EQ(servent.app().transfers().downloads().size(), 1u);

        std::vector<int> asked;
        size_t next = 0;
        window.askQuit = [&](int running) {
            asked.push_back(running);
            return next < c.answers.size() ? c.answers[next++] : MainWindowWidget::QuitAnswer{};
        };
        switch (c.how) {
            case How::Close:
                window.close();
                EXPECT_FALSE(window.closed());
                EXPECT_TRUE(window.isVisible());
                EXPECT_EQ(servent.app().transfers().downloads().size(), 1u);
                window.close();
                break;
            case How::TrayQuit:
                window.quitAction()->trigger();
                break;
            case How::Signal:
                platform::installTerminationHandlers();
                std::raise(SIGTERM);
                window.timerTick();
                break;
            case How::SessionEnd:
                window.sessionEnding();
                break;
            case How::AskedNotToAsk:
                window.close();
                break;
        }
        EXPECT_TRUE(window.closed());
        EXPECT_EQ(static_cast<int>(asked.size()), c.asked);
        for (int running : asked) EXPECT_EQ(running, 1);
        servent.app().tearDown();
        std::string ini = servent.box.readFile("tessorin.ini");
        EXPECT_EQ(ini.find("askquit=0") != std::string::npos,
                  c.storesDontAsk || c.how == How::AskedNotToAsk)
            << ini;
    }
}

// A download that completes or fails is announced, unless the setting turns it off; the
// finished file opens from the list by double click and from the context menu.
TEST(QtDownloads, EndsAreAnnouncedAndTheFileOpensFromTheList) {
    struct Case {
        const char* what;
        std::string ini;
        bool complete;
        std::vector<QString> titles;
        bool unwritable = false;  // the download folder's path leads through a file
        QString text = QStringLiteral("song.ogg");  // how the notification's text begins
    };
    const Case cases[] = {
        {"complete", "", true, {QStringLiteral("Download complete")}},
        {"failed", "", false, {QStringLiteral("Download failed")}},
        {"turned off", "notifydl=0\n", true, {}},
        {"cannot write",
         "",
         false,
         {QStringLiteral("Download failed")},
         true,
         QStringLiteral("song.ogg: Can't Write (%1)")
             .arg(QString::fromLocal8Bit(std::strerror(ENOTDIR)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopServent servent({.extraIni = c.ini});
        if (c.unwritable) {
            ASSERT_EQ(::rmdir(servent.box.downloadDir().c_str()), 0);
            servent.box.writeFile("downloads", "not a folder");
        }
        MainWindowWidget& window = servent.window();
        // The opener records what it is asked to open, one file per start.
        servent.box.makeDir("opened");
        const std::string record = servent.box.path("opened") + "/$$";
        servent.box.writeFile("opener", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record +
                                            ".tmp\"\nmv \"" + record + ".tmp\" \"" + record +
                                            "\"\n");
        auto opened = [&servent] {
            std::set<std::string> paths;
            QDir directory(fromBytes(servent.box.path("opened")));
            for (const QString& name : directory.entryList(QDir::Files)) {
                if (name.endsWith(QStringLiteral(".tmp"))) continue;
                paths.insert(servent.box.readFile("opened/" + name.toStdString()));
            }
            return paths;
        };
        ASSERT_EQ(::chmod(servent.box.path("opener").c_str(), 0700), 0);
        servent.frontEnd.openProgram = fromBytes(servent.box.path("opener"));
        int notified = 0;
        window.notify = [&](const MainWindowWidget::Notification&) { ++notified; };

        ScriptedHttpServer server;
        if (c.unwritable) {
            // Ends before anything is asked of the holder.
            servent.app().transfers().enqueueDownload(
                QueueItem{"song.ogg", "5",
                          "127.0.0.1:" + std::to_string(server.port()) + ":1:" + kServentId});
        } else {
            ASSERT_TRUE(startDownload(servent, server, "song.ogg"));
        }
        if (c.complete) {
            server.send("HTTP 200 OK\r\nContent-length: 5\r\n\r\nhello");
        } else if (!c.unwritable) {
            server.send("HTTP 404 Not Found\r\n\r\n");
        }
        server.closeWhenSent();
        const ListViewTable& rows = servent.app().tables().downloads().table();
        ASSERT_TRUE(waitFor([&] {
            server.pump();
            window.timerTick();
            return servent.app().transfers().downloads().size() == 0 && rows.rowCount() == 1;
        }));
        ASSERT_EQ(window.notifications().size(), c.titles.size());
        EXPECT_EQ(notified, static_cast<int>(c.titles.size()));
        for (size_t i = 0; i < c.titles.size(); ++i) {
            EXPECT_EQ(window.notifications()[i].title, c.titles[i]);
            EXPECT_TRUE(window.notifications()[i].text.startsWith(c.text))
                << window.notifications()[i].text.toStdString();
        }
        if (!c.complete) {
            EXPECT_EQ(window.downloadedFile(0).empty(), false);
            continue;
        }
        const std::string file = window.downloadedFile(0);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(servent.box.readFile(file.substr(servent.box.root().size() + 1)), "hello");

        // Double click on the finished row opens the file itself.
        servent.app().mainWindow()->switchToView(MainWindow::kDownloadsView);
        auto* list = servent.widget<QTreeView>(MainWindow::kDownloadsView, ids::kDlList);
        ASSERT_NE(list, nullptr);
        QRect cell = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_TRUE(waitFor([&] { return !opened().empty(); }));
        EXPECT_EQ(opened(), std::set<std::string>{file});

        // The context menu: Open, Open containing folder, then the view's own buttons.
        QMenu* menu = window.listMenu(MainWindow::kDownloadsView, ids::kDlList);
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text();
        EXPECT_EQ(texts, (QStringList{"Open", "Open containing folder", "Resume selected",
                                      "Abort selected", "Clear completed"}));
        menu->actions().at(1)->trigger();
        const std::string folder = file.substr(0, file.rfind('/'));
        EXPECT_TRUE(waitFor([&] { return opened().count(folder) == 1; }));
        // "Clear completed" from the menu acts as the button does.
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Clear completed")) action->trigger();
        EXPECT_EQ(rows.rowCount(), 0);
    }
}

// The Status cells of running transfers are drawn as bars behind the core's text, with the
// rate and the time left as a tooltip, all from the download's record; sizes get a grouped
// tooltip; the text stays the core's.
TEST(QtTransfers, ProgressAndSizesReadFromTheRecords) {
    // In the list: the cell's text is the core's, the tooltips come from the running transfer.
    DesktopServent servent;
    ScriptedHttpServer server;
    ASSERT_TRUE(startDownload(servent, server, "big.bin", "100000"));
    server.send("HTTP 200 OK\r\nContent-length: 100000\r\n\r\n" + std::string(40000, 'x'));
    const ListViewTable& rows = servent.app().tables().downloads().table();
    ASSERT_TRUE(waitFor([&] {
        server.pump();
        servent.clock.advanceMs(1100);
        servent.window().timerTick();
        return servent.app().transfers().downloadList().at(0).status == DownloadStatus::Progress;
    }));
    auto* list = servent.widget<QTreeView>(MainWindow::kDownloadsView, ids::kDlList);
    ASSERT_NE(list, nullptr);
    auto* delegate = dynamic_cast<ProgressDelegate*>(list->itemDelegateForColumn(2));
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->barPercent(0),
              servent.app().transfers().downloadList().at(0).progress.percent);
    EXPECT_EQ(delegate->barPercent(1), std::nullopt);  // no such row
    QModelIndex status = list->model()->index(0, 2);
    EXPECT_EQ(status.data().toString(), fromBytes(rows.cellText(0, 2)));
    EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().contains(QStringLiteral("of 100.0 kB")))
        << status.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_EQ(list->model()->index(0, 1).data(Qt::ToolTipRole).toString(),
              QStringLiteral("100,000 bytes (100.0 kB)"));
    // Drawing the bar works on a real paint.
    QPixmap picture = list->grab();
    EXPECT_FALSE(picture.isNull());
    // A row that could not write its file says why in the Status cell's tooltip.
    DownloadList& downloads = servent.app().transfers().downloadList();
    downloads.setStatus(0, DownloadStatus::CannotWrite);
    downloads.setWriteError(0, ENOSPC);
    EXPECT_EQ(status.data().toString(), QStringLiteral("Can't Write"));
    EXPECT_EQ(status.data(Qt::ToolTipRole).toString(),
              QStringLiteral("Can't Write: %1").arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
}

// A grouped result row lists its hosts with their speeds in the Host and Sources cells'
// tooltips, and a download row names the source it uses in its File cell's, from the records.
TEST(QtTransfers, SourcesOfARowAreItsTooltip) {
    DesktopServent servent;
    test::addSearchResult(servent.app(), "song.mp3", "100", "56", "127.0.0.2:6346:1:");
    test::addSearchResult(servent.app(), "song.mp3", "100", "300", "127.0.0.3:7000:4:");
    auto* list = servent.widget<QTreeView>(MainWindow::kSearchView, ids::kSearchResults);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, result_columns::kHost).data().toString(),
              QStringLiteral("2 hosts"));
    const QString sources = QStringLiteral("127.0.0.3:7000  300 kbps\n127.0.0.2:6346  56 kbps");
    EXPECT_EQ(list->model()->index(0, result_columns::kHost).data(Qt::ToolTipRole).toString(),
              sources);
    EXPECT_EQ(list->model()->index(0, result_columns::kSources).data(Qt::ToolTipRole).toString(),
              sources);

    Download download;
    download.fileName = "song.mp3";
    download.sizeText = "100";
    download.sources = servent.app().searchResults().at(0).sources;
    download.source = 1;
    download.locationText = download.sources[1].locationText;
    download.location = download.sources[1].location;
    servent.app().transfers().downloadList().insertTop(download);
    auto* downloads = servent.widget<QTreeView>(MainWindow::kDownloadsView, ids::kDlList);
    ASSERT_NE(downloads, nullptr);
    EXPECT_EQ(downloads->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("From 127.0.0.2:6346 (source 2 of 2)"));
}

// Errors the user must see reach the window's notice bar: settings that cannot be saved, a
// player that cannot be started, a port another program holds.
TEST(QtNotices, OpenerFailureAndBusyPortAreShown) {
    {
        const std::string warning =
            "tessorin: the profile directory /nowhere cannot be written: nothing will be saved";
        DesktopServent unsaved({.profileWarning = warning});
        EXPECT_EQ(unsaved.window().noticeText(), fromBytes(warning));
        EXPECT_FALSE(unsaved.window().noticeBar()->isHidden());
        EXPECT_EQ(joined(windowLayoutFaults(unsaved.window())), "");
    }
    // A port held by someone else.
    net::LoopbackListener holder;
    DesktopServent servent;
    // The busy port is typed into the view and applied, as a user would.
    Dialog& config = *servent.view(MainWindow::kConfigView).dialog();
    config.userType(ids::kCfgPort, std::to_string(holder.port()));
    config.userClick(ids::kCfgUpdatePort);
    EXPECT_TRUE(
        servent.window().noticeText().contains(QStringLiteral("Port %1").arg(holder.port())))
        << servent.window().noticeText().toStdString();
    EXPECT_TRUE(servent.window().noticeBar()->isVisible());
    EXPECT_EQ(joined(windowLayoutFaults(servent.window())), "");

    // "Stream selected files" with an opener that cannot be started.
    servent.frontEnd.openProgram = fromBytes(servent.box.path("no such player"));
    int row = test::addSearchResult(servent.app(), "song.mp3", "100", "",
                                    std::string("127.0.0.1:6346:3:") + kServentId);
    servent.app().tables().results().viewTable().setRowSelected(row, true);
    servent.view(MainWindow::kSearchView).dialog()->userClick(ids::kSearchStream);
    EXPECT_TRUE(servent.window().noticeText().contains(QStringLiteral("no such player")))
        << servent.window().noticeText().toStdString();

    // An opener that starts but fails, as one does that finds no player for the playlist.
    servent.box.writeFile("failing opener", "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(::chmod(servent.box.path("failing opener").c_str(), 0700), 0);
    servent.frontEnd.openProgram = fromBytes(servent.box.path("failing opener"));
    servent.view(MainWindow::kSearchView).dialog()->userClick(ids::kSearchStream);
    EXPECT_TRUE(waitFor([&] {
        return servent.window().noticeText().contains(QStringLiteral("exit status 3"));
    })) << servent.window().noticeText().toStdString();
}

}  // namespace
}  // namespace tessorin::test::desktop
