/*
 * Puts the core's main window on the desktop as one top-level Qt window, with notices,
 * notifications, a tray icon, shortcuts and list menus around it. The main dialog and its views
 * are drawn by DialogWidgets; user actions go into the core, and its reports come back through
 * subscriptions and handlers that redraw the title, tray tip and notice bar. A timer drives the
 * core by calling its turn(), and also notices requests to quit. The ways to quit end in
 * closeWindow(), which runs once and sets closed_, the flag that later callbacks check before
 * touching the core.
 */
#include "qt/MainWindowWidget.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeView>
#include <cstring>

#ifdef TESSORIN_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include "application/Application.h"
#include "net/Listener.h"
#include "peer/PeerNetwork.h"
#include "platform/Process.h"
#include "qt/DialogWidget.h"
#include "qt/ListViewModel.h"
#include "qt/QtFrontEnd.h"
#include "qt/TransferDelegate.h"
#include "servent/DownloadManager.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"
#include "ui/Columns.h"
#include "ui/ListRows.h"
#include "ui/Units.h"
#include "ui/View.h"

namespace tessorin {

namespace {

// Marks a coordinate that was not remembered; placeOnScreen() centres the window when either left
// or top holds it.
constexpr int kNotSet = setting::kWindowPlaceNotSet;

// The length is passed on, so a zero byte inside the text does not end it early. The same holds
// for toBytes() in the other direction.
QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toBytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A download row that has ended with the whole file.
bool endedComplete(const DownloadList& downloads, int row) {
    // Callers pass rows from double clicks and from loops over a table, so a row outside the list
    // is answered with false instead of being read.
    if (row < 0 || row >= downloads.size()) return false;
    const Download& download = downloads.at(row);
    return download.ended() && isComplete(download.status);
}

// Null comes back when the dialog or the control is missing, when the control is no tree view, or
// when its model is of another type. The last step is a dynamic_cast because ListViewModel has no
// Q_OBJECT macro, which qobject_cast needs.
ListViewModel* modelOf(DialogWidget* dialog, int id) {
    auto* view = dialog ? qobject_cast<QTreeView*>(dialog->widgetFor(id)) : nullptr;
    return view ? dynamic_cast<ListViewModel*>(view->model()) : nullptr;
}

// The buttons of a view that act on one of its lists, in the order they are drawn.
struct ListButtons {
    int view;
    int list;
    // A 0 fills an unused place; listMenu() skips it.
    std::array<int, 3> buttons;
};
// The keys of a list: Delete and Return press a button of its view (0: none).
struct ListKeys {
    int view;
    int list;
    int deleteButton;
    int returnButton;
};
// The downloads list has 0 for Return because installShortcuts() gives that key its own handler
// there, which opens a finished file and presses no button.
constexpr ListKeys kListKeys[] = {
    {MainWindow::kNetworkView, ids::kNetConnectionList, ids::kNetRemoveConnections, 0},
    {MainWindow::kNetworkView, ids::kNetHostList, ids::kNetRemoveHost, ids::kNetConnect},
    {MainWindow::kUploadsView, ids::kUpList, ids::kUpKill, 0},
    {MainWindow::kDownloadsView, ids::kDlList, ids::kDlAbort, 0},
    {MainWindow::kDownloadsView, ids::kDlQueueList, ids::kDlRemoveQueued, 0},
    {MainWindow::kSearchView, ids::kSearchResults, 0, ids::kSearchDownload},
};

// The shortcut a button answers to, as its tooltip and the list menus show it.
struct ButtonKey {
    int view;
    int button;
    const char* keys;
};
// These entries are text for tooltips and menus and install no key. The keys that act on lists
// come from kListKeys, and F5 is set in installShortcuts(), so a key changed in one place must be
// changed in the other as well.
constexpr ButtonKey kButtonKeys[] = {
    {MainWindow::kNetworkView, ids::kNetRemoveConnections, "Delete"},
    {MainWindow::kNetworkView, ids::kNetRemoveHost, "Delete"},
    {MainWindow::kNetworkView, ids::kNetConnect, "Return"},
    {MainWindow::kNetworkView, ids::kNetAdd, "Return"},
    {MainWindow::kUploadsView, ids::kUpKill, "Delete"},
    {MainWindow::kDownloadsView, ids::kDlAbort, "Delete"},
    {MainWindow::kDownloadsView, ids::kDlRemoveQueued, "Delete"},
    {MainWindow::kSearchView, ids::kSearchButton, "Return"},
    {MainWindow::kSearchView, ids::kSearchDownload, "Return"},
    {MainWindow::kConfigView, ids::kCfgRescan, "F5"},
};

// Null means the button has no key; listMenu() then shows its entry without one.
const char* buttonKeys(int view, int button) {
    for (const ButtonKey& key : kButtonKeys) {
        if (key.view == view && key.button == button) return key.keys;
    }
    return nullptr;
}

// A list without an entry here, such as the host list, gets an empty menu, for which listMenu()
// returns null, so nothing pops up. The downloads list gets two more entries from listMenu()
// itself.
constexpr ListButtons kListButtons[] = {
    {MainWindow::kNetworkView, ids::kNetConnectionList, {ids::kNetRemoveConnections, 0, 0}},
    {MainWindow::kUploadsView, ids::kUpList, {ids::kUpKill, ids::kUpClear, 0}},
    {MainWindow::kDownloadsView, ids::kDlList, {ids::kDlResume, ids::kDlAbort, ids::kDlClear}},
    {MainWindow::kDownloadsView, ids::kDlQueueList, {ids::kDlRemoveQueued, 0, 0}},
    {MainWindow::kSearchView, ids::kSearchResults, {ids::kSearchDownload, ids::kSearchStream, 0}},
};

// The directory a servent keeps its files in when not told otherwise: beside the program,
// or the profile directory of an installed one.
bool isDefaultSettingsDirectory(const QString& directory) {
    // The canonical path resolves the link to the real program file, and is empty when that fails,
    // in which case this test is passed over. The comparison is of plain strings, so the directory
    // must come in as a clean absolute path.
    QString own = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!own.isEmpty() && QFileInfo(own).absolutePath() == directory) return true;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, as the base directory convention has it, and the
    // .config directory in the home directory is used instead.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/tessorin")) == directory;
}

// With a home of /home/u, the path /home/u/data becomes ~/data, while /home/user2/data stays whole
// because the character after the home path must be a slash. A home of / is left out, since every
// absolute path begins with it.
QString withHomeShort(const QString& path) {
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QLatin1String("/") &&
        (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

}  // namespace

// Draws the icon when asked, so no image file has to be found at run time. The letter's rectangle
// is 30 high and centred at 15, one pixel above the middle of the disc at 16. QPixmap needs the
// GUI application to exist first.
QIcon applicationIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2a, 0x4d, 0x7a));
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 32, 30), Qt::AlignCenter, QStringLiteral("t"));
    return QIcon(pixmap);
}

QFont MainWindowWidget::fittedFont(const QFont& base, const DialogTemplate& layout, QSize room) {
    QFont font = base;
    // A font sized in pixels reports -1 points. The search then counts down from 9, but the first
    // pass still measures the base font as it was given.
    double points = base.pointSizeF() > 0 ? base.pointSizeF() : 9.0;
    // Smaller in steps of a quarter point until the template fits; never below 3 points.
    for (int step = 0; step < 200 && points > 3.0; ++step) {
        DialogUnits units(font);
        if (units.toPixelsX(layout.width) <= room.width() &&
            units.toPixelsY(layout.height) <= room.height())
            break;
        points -= 0.25;
        font.setPointSizeF(points);
    }
    return font;
}

// Builds from the inside out: the hooks first, then the dialogs, the notice bar, the subscriptions
// and the tray, and last the window's place and the timer. The order matters, since showNotice()
// needs the bar and its label, and showWindowState() needs the main dialog.
MainWindowWidget::MainWindowWidget(Application& app, QtFrontEnd& frontEnd)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      app_(app),
      frontEnd_(frontEnd) {
    // The default ends the event loop; closeWindow() calls it as its last step.
    onQuit = [] { QCoreApplication::quit(); };
    askQuit = [this](int running) {
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(MainWindow::kCaption),
                        QStringLiteral("%1 transfers are running. Quit anyway?").arg(running),
                        QMessageBox::Yes | QMessageBox::No, this);
        // Return on the untouched box keeps the program running, and an answer other than Yes
        // counts as a refusal. exec() runs an event loop of its own, so timerTick() goes on while
        // the question is open.
        box.setDefaultButton(QMessageBox::No);
        auto* dontAsk = new QCheckBox(QStringLiteral("Don't ask again"), &box);
        box.setCheckBox(dontAsk);
        QuitAnswer answer;
        answer.quit = box.exec() == QMessageBox::Yes;
        answer.dontAskAgain = dontAsk->isChecked();
        return answer;
    };
    notify = [this](const Notification& message) {
        // A file name is a peer's text: shown as plain text, its markup escaped wherever the
        // notification service would render it (a live link or image from a peer otherwise).
        if (tray_ && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
            // The tray icon carries the message when it is there, and the return below keeps the
            // notification service from showing it a second time. The last argument is a time in
            // milliseconds, so the message asks for 8 seconds.
            tray_->showMessage(message.title, notificationBody(message.text, serviceMarkup_ == 1),
                               windowIcon(), 8000);
            return;
        }
#ifdef TESSORIN_HAVE_DBUS
        // The desktop's notification service, when the session has one; nothing otherwise.
        // Until it has said whether it renders markup, the text goes escaped.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The order and the types of these arguments are fixed by the notification interface. The
        // 0 must be unsigned to match its signature, and asks for a new notification instead of
        // replacing an earlier one.
        call << QStringLiteral("tessorin") << 0u << QStringLiteral("tessorin") << message.title
             << notificationBody(message.text, serviceMarkup_ != 0) << QStringList()
             << QVariantMap() << 8000;
        // Sent without waiting for a reply, so a slow or absent service does not hold up the
        // window; a failed call goes unnoticed here.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
#endif
    };
#ifdef TESSORIN_HAVE_DBUS
    // Whether the session's notification service renders markup in a body, asked once without
    // waiting for the answer.
    QDBusMessage capabilities = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    // The window is the watcher's parent and the receiver of its signal, so an answer that comes
    // after the window has gone does not reach the lambda.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(capabilities, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<QStringList> reply = *done;
                // An error or a timeout leaves serviceMarkup_ as it was, that is, with the
                // question still open.
                if (!reply.isError())
                    serviceMarkup_ = reply.value().contains(QStringLiteral("body-markup")) ? 1 : 0;
                done->deleteLater();
            });
#endif
    setWindowIcon(applicationIcon());
    // Without a core window there is nothing to draw. Setting closed_ makes the methods that test
    // it return early, and since the constructor ends here, no timer and no subscription is
    // started.
    if (!app_.mainWindow()) {
        closed_ = true;
        return;
    }
    MainWindow& core = *app_.mainWindow();
    const DialogTemplate& mainLayout = core.dialog().layout();

    // The desktop's font, made smaller where the window would not fit the screen at it.
    font_ = frontEnd_.windowFont();
    (void)mainLayout;

    // The main dialog is this window's child and the views are children of the main dialog. A
    // view's position is therefore in the main dialog's coordinates, which placeParts() relies on
    // when it measures from the placeholder's corner.
    mainDialog_ = new DialogWidget(core.dialog(), &frontEnd_, this, &font_);
    // The views sit above the main dialog's controls, at the place their Dialogs give.
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        // A view the core does not have gets no widget, which is why users of viewWidget() test
        // for null.
        if (View* view = core.view(i))
            views_[i] = new DialogWidget(view->dialog(), &frontEnd_, mainDialog_, &font_);
    }

    // The notice bar: errors the user must see, until dismissed.
    notice_ = new QWidget(this);
    notice_->setObjectName(QStringLiteral("noticeBar"));
    notice_->setAutoFillBackground(true);
    QPalette noticeColours = notice_->palette();
    // Background and text colours are set together, so that the text stays readable when a dark
    // desktop theme would give light letters.
    noticeColours.setColor(QPalette::Window, QColor(0xff, 0xf1, 0xc4));
    noticeColours.setColor(QPalette::WindowText, QColor(0x3a, 0x2a, 0x00));
    notice_->setPalette(noticeColours);
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(6, 3, 3, 3);
    noticeLabel_ = new QLabel(notice_);
    // Messages contain paths and system error texts; as plain text, characters that look like
    // markup are shown as they stand.
    noticeLabel_->setTextFormat(Qt::PlainText);
    noticeLabel_->setWordWrap(true);
    noticeLabel_->setFont(font_);
    noticeLayout->addWidget(noticeLabel_, 1);
    auto* dismiss = new QToolButton(notice_);
    dismiss->setText(QStringLiteral("\u00d7"));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAutoRaise(true);
    noticeLayout->addWidget(dismiss);
    dismiss->setAccessibleName(QStringLiteral("Dismiss the notice"));
    connect(dismiss, &QToolButton::clicked, this, [this] { hideNotice(); });
    notice_->hide();

    mainDialog_->onWindowChanged = [this] { showWindowState(); };
    if (DialogWidget* search = viewWidget(MainWindow::kSearchView)) {
        // The core writes the bare status text and this decorator adds the waiting time.
        // timerTick() asks for a redraw as the seconds go by, which arrives here with fromCore
        // false.
        search->setTextDecorator(ids::kSearchStatus, [this](const QString& text, bool fromCore) {
            return searchStatusText(text, fromCore);
        });
    }
    installListHelpers();
    installShortcuts();
    // The caption names the port; the tray tip counts links and transfers: both follow the
    // reports of the port status and of the three lists those stand in.
    titleSources_.push_back(
        app_.fields().portStatus.changed().subscribe([this](const std::string&) { showTitle(); }));
    const ListTables& tables = app_.tables();
    // Pointers, because an initializer list cannot hold references. The three tables report single
    // cell changes too, so showTitle() is called often and compares texts before it touches the
    // window.
    for (const ListViewTable* list : std::initializer_list<const ListViewTable*>{
             &tables.connections().table(), &tables.downloads().table(), &tables.uploads().table()})
        titleSources_.push_back(
            list->changed().subscribe([this](const TableChange&) { showTitle(); }));

    // What the servent reports that the user must see or hear of.
    frontEnd_.onError = [this](const QString& message) {
        showNotice(message);
        // Set after showNotice(), which resets the cause to Other. openFile() looks for this cause
        // to take down a failure that a new try has overtaken.
        noticeCause_ = NoticeCause::Opener;
    };
    frontEnd_.events.onDownloadEnded = [this](const std::string& name, DownloadStatus status,
                                              bool waitingForPush, int writeError) {
        downloadEnded(name, status, waitingForPush, writeError);
    };
    frontEnd_.events.onListening = [this](uint16_t port, int error) {
        // busyPortShown_ keeps a port that fails again and again from bringing back a notice the
        // user has dismissed: failing twice on 6000 shows one notice, while failing, listening and
        // failing again shows two.
        if (port != 0 && error != 0 && busyPortShown_ != port) {
            busyPortShown_ = port;
            showNotice(QStringLiteral("Port %1 cannot be opened (%2): other servents cannot "
                                      "connect to this one. Choose another port in Config.")
                           .arg(port)
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
            noticeCause_ = NoticeCause::Port;
        } else if (error == 0) {
            busyPortShown_ = -1;
            // Listening again (or not at all, port 0): the port's notice has no cause left.
            if (noticeCause_ == NoticeCause::Port) hideNotice();
        }
    };
    // A listener that had failed before the handler above was set is reported now through the same
    // event, so this must stay below the handler.
    if (app_.listener() && app_.listener()->port() != 0 && app_.listener()->error() != 0)
        frontEnd_.events.listening(app_.listener()->port(), app_.listener()->error());
    // The bar holds one message, so this warning takes the place of a port notice shown just
    // before.
    if (!app_.profileWarning().empty()) showNotice(fromBytes(app_.profileWarning()));
    if (app_.settings().isOpen()) {
        // Settings that cannot be saved are told now, not after the window has gone.
        QFileInfo settings(fromBytes(app_.settings().filePath()));
        QFileInfo directory(settings.absolutePath());
        // A settings file that does not exist yet is no obstacle by itself; the directory's write
        // permission, tested next, decides then. With an existing file both must be writable.
        bool writable = settings.exists()
                            ? ::access(settings.absoluteFilePath().toLocal8Bit(), W_OK) == 0
                            : true;
        writable = writable && ::access(directory.absoluteFilePath().toLocal8Bit(), W_OK) == 0;
        if (!writable && app_.profileWarning().empty()) {
            showNotice(QStringLiteral("The settings cannot be saved: %1 is not writable.")
                           .arg(settings.absoluteFilePath()));
        }
    }

    // The tray icon's menu exists even where there is no tray, so that its actions can be
    // reached and tried.
    trayMenu_ = new QMenu(this);
    showHide_ = trayMenu_->addAction(QStringLiteral("Hide"));
    trayMenu_->addSeparator();
    quit_ = trayMenu_->addAction(QStringLiteral("Quit"));
    // Shown in the menu; the window's own Ctrl+Q shortcut does the work.
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Limited to the menu widget so that it does not compete with the window's own Ctrl+Q. Qt
    // treats two active shortcuts with the same keys as ambiguous and would trigger neither.
    quit_->setShortcutContext(Qt::WidgetShortcut);
    quit_->setShortcutVisibleInContextMenu(true);
    connect(showHide_, &QAction::triggered, this, [this] {
        if (closed_ || !app_.mainWindow()) return;
        Dialog& dialog = app_.mainWindow()->dialog();
        // The same test sets the entry's text when the menu opens, so the word shown and the
        // action taken agree. Change both together.
        if (dialog.visible() && !app_.mainWindow()->minimised()) {
            // Into the notification area, as minimising does.
            app_.mainWindow()->sizeChanged(SizeChange::Minimised);
        } else {
            app_.mainWindow()->trayNotification(TrayMouseEvent::LeftButtonDown);
        }
        showWindowState();
    });
    connect(quit_, &QAction::triggered, this, [this] { requestQuit(); });
    connect(trayMenu_, &QMenu::aboutToShow, this, [this] {
        bool shown = app_.mainWindow() && app_.mainWindow()->dialog().visible() &&
                     !app_.mainWindow()->minimised();
        showHide_->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });

    // Without an icon in the core or a notification area on the desktop tray_ stays unset.
    // Notifications then leave by the other way, and minimiseAtStart() uses the ordinary minimised
    // state.
    const TrayIcon& icon = core.trayIcon();
    if (icon.present && frontEnd_.hasNotificationArea()) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setContextMenu(trayMenu_);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (closed_ || !app_.mainWindow()) return;
                    switch (reason) {
                        case QSystemTrayIcon::Trigger:
                            app_.mainWindow()->trayNotification(TrayMouseEvent::LeftButtonDown);
                            break;
                        case QSystemTrayIcon::DoubleClick:
                            app_.mainWindow()->trayNotification(TrayMouseEvent::LeftDoubleClick);
                            break;
                        // Qt opens the context menu by itself; the core is still told of the
                        // click.
                        case QSystemTrayIcon::Context:
                            app_.mainWindow()->trayNotification(TrayMouseEvent::RightButtonDown);
                            break;
                        default:
                            break;
                    }
                });
        tray_->show();
    }
    // The session's end shuts down at once, without asking.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { sessionEnding(); });

    if (app_.settings().isOpen()) {
        // Where the settings live is fixed for the run; the caption names it unless it is
        // the default place.
        QString directory = QFileInfo(fromBytes(app_.settings().filePath())).absolutePath();
        if (!isDefaultSettingsDirectory(directory))
            settingsDirectoryShown_ = withHomeShort(directory);
    }
    // The least size goes first because placeOnScreen() takes minimumSize() as its lower limit.
    setMinimumSize(leastSize());
    placeOnScreen();
    showTitle();

    // Qt's default coarse timer may drift by some percent of its interval, and this one paces the
    // core's turns.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(MainWindow::kTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, [this] { timerTick(); });
    timer_.start();
    showWindowState();
    // Comes after showWindowState(), which would otherwise bring the minimised window back to its
    // normal state.
    if (app_.settings().get(setting::StartMinimised)) minimiseAtStart();
}

void MainWindowWidget::minimiseAtStart() {
    if (closed_ || !app_.mainWindow()) return;
    if (tray_) {
        // Into the notification area, as minimising does; the tray icon brings it back.
        app_.mainWindow()->sizeChanged(SizeChange::Minimised);
        showWindowState();
    } else {
        // With no tray icon to click, a hidden window could not be called back, so it stays in the
        // window list. changeEvent() passes the new state on to the core.
        showMinimized();
    }
}

// The handlers capture this window while the front end lives on, so they are taken away here.
// closeWindow() has done the same in an ordinary shutdown; doing it twice does no harm.
MainWindowWidget::~MainWindowWidget() {
    timer_.stop();
    titleSources_.clear();
    frontEnd_.onError = nullptr;
    frontEnd_.events.onDownloadEnded = nullptr;
    frontEnd_.events.onListening = nullptr;
}

// Null stands both for an index out of range and for a view that does not exist, so callers need
// one test.
DialogWidget* MainWindowWidget::viewWidget(int index) const {
    if (index < 0 || index >= MainWindow::kViewCount) return nullptr;
    return views_[static_cast<size_t>(index)];
}

QSize MainWindowWidget::leastSize() const {
    QSize least = mainDialog_ ? mainDialog_->baseSize() : QSize(1, 1);
    // isHidden() and not isVisible(), because a child of a window not yet shown counts as
    // invisible even after its own show(). A notice raised during construction must already count
    // here. With a base of 600 by 400 and a bar of 30, the result is 600 by 430.
    if (notice_ && !notice_->isHidden())
        least.rheight() += notice_->heightForWidth(least.width()) > 0
                               ? notice_->heightForWidth(least.width())
                               : notice_->sizeHint().height();
    return least;
}

// Shares the window between the dialog above and the notice bar at the foot, then sizes the views.
// It must run after a change of the window's size or of the bar, and sets only the views' sizes;
// their positions are left to their own Dialogs.
void MainWindowWidget::placeParts() {
    if (!mainDialog_) return;
    int noticeHeight = 0;
    if (notice_ && !notice_->isHidden()) {
        noticeHeight = notice_->heightForWidth(width());
        if (noticeHeight <= 0) noticeHeight = notice_->sizeHint().height();
        notice_->setGeometry(0, height() - noticeHeight, width(), noticeHeight);
    }
    // In a window too low for both, the dialog keeps its base height and reaches under the bar, so
    // its controls are not squeezed below the template's size.
    const QSize area(width(), std::max(height() - noticeHeight, mainDialog_->baseSize().height()));
    mainDialog_->setGeometry(QRect(QPoint(0, 0), area));
    // The views take everything right of and below the placeholder's corner.
    QWidget* placeholder = mainDialog_->widgetFor(ids::kMainViewPlaceholder);
    QPoint corner = placeholder ? placeholder->pos() : QPoint(0, 0);
    // ...less the margin the templates leave between a view and the window's edges.
    const QSize base = mainDialog_->baseSize();
    for (DialogWidget* view : views_) {
        if (!view) continue;
        // With a base of 600 by 400, a corner at (100, 20) and a view of 490 by 370, the margin is
        // 10 by 10. In an area of 800 by 500 the view becomes 690 by 470. A view larger than its
        // room would give a negative margin, which is raised to 0.
        QSize margin = (base - QSize(corner.x(), corner.y()) - view->baseSize()).expandedTo({0, 0});
        view->resize(area.width() - corner.x() - margin.width(),
                     area.height() - corner.y() - margin.height());
    }
}

void MainWindowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts();
}

void MainWindowWidget::placeOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Where no screen is known, a huge area stands in, so the limits below change nothing.
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 100000, 100000);
    QSize frame = kWindowFrameAllowance;
    QSize least = minimumSize();
    QSize wanted = least;
    int left = kNotSet;
    int top = kNotSet;
    if (Settings& settings = app_.settings(); settings.isOpen()) {
        int width = settings.get(setting::WindowWidth);
        int height = settings.get(setting::WindowHeight);
        // Width and height count as a pair: if either is not positive, the window opens at its
        // least size.
        if (width > 0 && height > 0) wanted = QSize(width, height).expandedTo(least);
        left = settings.get(setting::WindowLeft);
        top = settings.get(setting::WindowTop);
    }
    // Never larger than the free area of the screen; never smaller than the layout needs.
    wanted = wanted.boundedTo(area.size() - frame).expandedTo(least);
    resize(wanted);
    QRect place(QPoint(left, top), wanted + frame);
    // The rectangle includes the allowance for the window frame and must lie wholly inside the
    // free area; a window remembered partly outside it is centred too.
    if (left == kNotSet || top == kNotSet || !area.contains(place)) {
        // Centred, as the template asks, when nothing was remembered or it is off the screen.
        place.moveCenter(area.center());
        // A window larger than the screen would start above or left of the area when centred.
        // Holding its top left corner inside keeps the title bar within reach.
        place.moveTopLeft(
            QPoint(std::max(area.left(), place.left()), std::max(area.top(), place.top())));
    }
    move(place.topLeft());
    // Until this is set rememberPlace() saves nothing, so a window that was not placed cannot
    // overwrite the remembered values.
    placed_ = true;
}

void MainWindowWidget::rememberPlace() {
    Settings& settings = app_.settings();
    if (!settings.isOpen() || !placed_) return;
    // pos() counts the frame while width() and height() do not, which matches the move() and
    // resize() calls that placeOnScreen() makes with these values.
    settings.set(setting::WindowLeft, pos().x());
    settings.set(setting::WindowTop, pos().y());
    settings.set(setting::WindowWidth, width());
    settings.set(setting::WindowHeight, height());
}

// Joins the caption, the port and, when it is worth naming, the settings directory. A caption
// followed by port 6000 and ~/data reads as three parts parted by dashes. Once the Dialog has
// gone, the fixed caption serves instead of the core's.
QString MainWindowWidget::titleText() const {
    QString title = QString::fromUtf8(MainWindow::kCaption);
    if (mainDialog_ && mainDialog_->dialog()) title = fromBytes(mainDialog_->dialog()->caption());
    if (app_.listener() && app_.listener()->port() != 0) {
        title += QStringLiteral(" \u2013 port %1").arg(app_.listener()->port());
    } else {
        title += QStringLiteral(" \u2013 not listening");
    }
    if (!settingsDirectoryShown_.isEmpty())
        title += QStringLiteral(" \u2013 ") + settingsDirectoryShown_;
    return title;
}

QString MainWindowWidget::trayToolTip() const {
    // Without a peer network the tip reports 0 links.
    size_t links = app_.peerNetwork() ? app_.peerNetwork()->linkCount() : 0;
    return titleText() + QStringLiteral("\n%1 links, %2 downloads, %3 uploads")
                             .arg(links)
                             .arg(app_.transfers().downloads().size())
                             .arg(app_.transfers().uploads().size());
}

void MainWindowWidget::showTitle() {
    if (closed_) return;
    QString title = titleText();
    // Many reports lead here and few change the text, so the window and the tray icon are written
    // to only when their text differs from the last one shown.
    if (title != shownTitle_) {
        shownTitle_ = title;
        setWindowTitle(title);
    }
    QString tip = trayToolTip();
    if (tip != shownTip_) {
        shownTip_ = tip;
        if (tray_) tray_->setToolTip(tip);
    }
}

// The core's Dialog decides whether the window is seen, and this makes the Qt window agree. It
// runs on the Dialog's reports and after tray menu actions, and can be called at any time without
// effect when both agree already.
void MainWindowWidget::showWindowState() {
    if (closed_ || !mainDialog_ || !mainDialog_->dialog()) return;
    Dialog& dialog = *mainDialog_->dialog();
    showTitle();
    if (!dialog.visible()) {
        if (isVisible()) hide();
        return;
    }
    // A window already on the screen is left alone, so a mere move or new caption reported by the
    // core does not raise it or take the keyboard focus.
    if (!isVisible() || isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    }
}

// Also keeps the state of the wait: another text than the searching one ends it, which stops the
// redraws made by timerTick().
QString MainWindowWidget::searchStatusText(const QString& text, bool fromCore) {
    static const QString kSearching = QStringLiteral("Searching...");
    if (text != kSearching) {
        searchWaiting_ = false;
        return text;
    }
    // The core writes "Searching..." once per search and the count once results come; until
    // then the line tells how long the search has gone unanswered, and why when it cannot be
    // answered at all.
    if (fromCore || !searchWaiting_) {
        searchWaiting_ = true;
        searchStartTick_ = app_.clock().tickCount();
    }
    if (!app_.peerNetwork() || app_.peerNetwork()->linkCount() == 0)
        return QStringLiteral("No results: not connected to the tessorinNet");
    uint32_t seconds = searchSeconds();
    if (seconds < kSearchPatienceSeconds)
        return QStringLiteral("Searching... no results yet (%1 s)").arg(seconds);
    return QStringLiteral("No results so far (%1 s)").arg(seconds);
}

uint32_t MainWindowWidget::searchSeconds() const {
    // Milliseconds are cut to whole seconds: 2999 gives 2 and 3000 gives 3. timerTick() compares
    // this value to see whether the line needs a redraw.
    return (app_.clock().tickCount() - searchStartTick_) / 1000;
}

// Replaces whatever the bar showed. The cause is set back to Other first, so a caller with a
// particular cause must set noticeCause_ after this call.
void MainWindowWidget::showNotice(const QString& message) {
    if (closed_ || !notice_) return;
    noticeCause_ = NoticeCause::Other;
    noticeLabel_->setText(message);
    noticeLabel_->setToolTip(message);
    bool wasHidden = notice_->isHidden();
    notice_->show();
    notice_->raise();
    // The bar adds to the least height. The window grows only when the bar was hidden and the room
    // is too small; placeParts() is still called for a longer message that changes the bar's
    // height without a resize.
    QSize least = leastSize();
    setMinimumSize(least);
    if (wasHidden && height() < least.height()) resize(width(), least.height());
    placeParts();
}

// The cause is cleared even when the bar is already hidden. Only the minimum size goes back, so a
// window that had grown for the notice keeps its height.
void MainWindowWidget::hideNotice() {
    noticeCause_ = NoticeCause::Other;
    if (closed_ || !notice_ || notice_->isHidden()) return;
    notice_->hide();
    setMinimumSize(leastSize());
    placeParts();
}

QWidget* MainWindowWidget::noticeBar() const {
    return notice_;
}

QString notificationBody(const QString& text, bool markupRendered) {
    // Escaping makes a service that renders markup show the text as it was given. For one that
    // does not, the escapes themselves would appear, so the text stays untouched.
    return markupRendered ? text.toHtmlEscaped() : text;
}

// A dismissed notice leaves its text in the label, so the bar's state is asked first and a hidden
// bar gives an empty string.
QString MainWindowWidget::noticeText() const {
    return notice_ && !notice_->isHidden() ? noticeLabel_->text() : QString();
}

// Drops what needs no message before building one: a closed window, settings not open, a download
// that will go on, or notifications switched off.
void MainWindowWidget::downloadEnded(const std::string& name, DownloadStatus status,
                                     bool waitingForPush, int writeError) {
    if (closed_ || !app_.settings().isOpen()) return;
    // A Push went out: the download waits for the other servent to call back; not the end yet.
    if (waitingForPush || retriesLater(status)) return;
    if (!app_.settings().get(setting::NotifyDownloads)) return;
    Notification message;
    if (isComplete(status)) {
        message.title = QStringLiteral("Download complete");
        message.text = fromBytes(name);
    } else {
        message.title = QStringLiteral("Download failed");
        message.text = QStringLiteral("%1: %2").arg(fromBytes(name), fromBytes(statusText(status)));
        // writeError is a system error number, with 0 for none; its text is added in brackets
        // after the status.
        if (writeError != 0)
            message.text +=
                QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(writeError)));
    }
    // Recorded before the hook runs, so the message is kept even when notify is empty.
    notifications_.push_back(message);
    if (notify) notify(message);
}

// The functions installed here keep no copy of a record. They look it up by row when Qt asks, and
// check the range each time, because the lists change while the view is open.
void MainWindowWidget::installListHelpers() {
    DialogWidget* downloads = viewWidget(MainWindow::kDownloadsView);
    DialogWidget* uploads = viewWidget(MainWindow::kUploadsView);
    DialogWidget* search = viewWidget(MainWindow::kSearchView);

    // Progress bars behind the Status cells, and what a cell's text cannot say as tooltips,
    // from the lists' records (a row's index is its record's).
    if (ListViewModel* model = modelOf(downloads, ids::kDlList)) {
        auto* view = qobject_cast<QTreeView*>(downloads->widgetFor(ids::kDlList));
        auto progressOf = [this](int row) -> std::optional<TransferProgress> {
            const DownloadList& list = app_.transfers().downloadList();
            // Only a running transfer has a progress to show; other states and rows out of range
            // give an empty value.
            if (row < 0 || row >= list.size() || list.at(row).status != DownloadStatus::Progress)
                return std::nullopt;
            return list.at(row).progress;
        };
        // A view does not take ownership of a column's delegate, so the view is passed as its
        // parent to have it deleted along with it.
        view->setItemDelegateForColumn(download_columns::kStatus,
                                       new ProgressDelegate(progressOf, view));
        model->extraData = [this](int row, int column, int role) -> QVariant {
            const DownloadList& list = app_.transfers().downloadList();
            if (role != Qt::ToolTipRole || row < 0 || row >= list.size()) return {};
            if (column == download_columns::kSize)
                return fromBytes(sizeToolTip(list.at(row).sizeText));
            if (column == download_columns::kFile)
                return fromBytes(downloadSourceText(list.at(row)));
            if (column != download_columns::kStatus) return {};
            std::string tip = statusToolTip(list.at(row));
            // An empty text becomes an invalid QVariant, which tells Qt that the cell has no
            // tooltip.
            return tip.empty() ? QVariant() : QVariant(fromBytes(tip));
        };
    }
    if (ListViewModel* model = modelOf(downloads, ids::kDlQueueList)) {
        model->extraData = [this](int row, int column, int role) -> QVariant {
            const DownloadQueue& queue = app_.transfers().queue();
            if (role != Qt::ToolTipRole || column != queue_columns::kSize || row < 0 ||
                static_cast<size_t>(row) >= queue.size())
                return {};
            return fromBytes(sizeToolTip(queue.at(row).sizeText));
        };
    }
    if (ListViewModel* model = modelOf(uploads, ids::kUpList)) {
        auto* view = qobject_cast<QTreeView*>(uploads->widgetFor(ids::kUpList));
        auto progressOf = [this](int row) -> std::optional<TransferProgress> {
            const UploadList& list = app_.transfers().uploadList();
            if (row < 0 || row >= list.size() || list.at(row).status != UploadStatus::Progress)
                return std::nullopt;
            return list.at(row).progress;
        };
        view->setItemDelegateForColumn(upload_columns::kStatus,
                                       new ProgressDelegate(progressOf, view));
        // progressOf is captured by copy because the local one ends with this block, while the
        // model keeps its function. The tooltip and the bar thus draw on the same test for a
        // running upload.
        model->extraData = [progressOf](int row, int column, int role) -> QVariant {
            if (role != Qt::ToolTipRole || column != upload_columns::kStatus) return {};
            std::optional<TransferProgress> progress = progressOf(row);
            return progress ? fromBytes(progressToolTip(*progress)) : QVariant();
        };
    }
    if (ListViewModel* model = modelOf(search, ids::kSearchResults)) {
        model->extraData = [this](int row, int column, int role) -> QVariant {
            if (role != Qt::ToolTipRole) return {};
            const SearchResults& results = app_.searchResults();
            // A search row is not used as its record's index, unlike in the transfer lists;
            // recordOf() gives the record, and both numbers are checked before the result is read.
            int record = app_.tables().results().recordOf(row);
            if (row < 0 || row >= app_.tables().results().table().rowCount() || record < 0 ||
                record >= results.size())
                return {};
            if (column == result_columns::kHost || column == result_columns::kSources)
                return fromBytes(sourcesText(results.at(record)));
            if (column != result_columns::kSize) return {};
            return fromBytes(sizeToolTip(results.at(record).sizeText));
        };
    }

    // Context menus and the double click that opens a finished download.
    for (int index = 0; index < MainWindow::kViewCount; ++index) {
        DialogWidget* view = viewWidget(index);
        if (!view) continue;
        view->onListContextMenu = [this, index](int id, QPoint at) {
            // popup() returns at once, so the menu must outlast this call; listMenu_ holds it
            // until the next one is made.
            if (QMenu* menu = listMenu(index, id)) menu->popup(at);
        };
    }
    if (downloads) {
        downloads->onListDoubleClick = [this](int id, int row) {
            // True takes the double click away from the Dialog. A row that is not finished, or has
            // no file path, gives false and goes on to the Dialog.
            return id == ids::kDlList && openCompletedDownload(row);
        };
    }
}

void MainWindowWidget::installShortcuts() {
    // The shortcut is owned by the widget it is set on, and the context decides where the focus
    // must be for it to work.
    auto onKeys = [this](const QKeySequence& keys, QWidget* on, Qt::ShortcutContext context,
                         std::function<void()> run) {
        auto* shortcut = new QShortcut(keys, on);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, std::move(run));
    };
    // Goes through the same userClick() as a click on the button, so the key leads to the core's
    // own behaviour. The widget is looked up when the key is pressed, since the Dialog may be gone
    // by then.
    auto press = [this](int view, int button) {
        DialogWidget* target = viewWidget(view);
        if (!closed_ && target && target->dialog()) target->dialog()->userClick(button);
    };
    // Ctrl+1 to Ctrl+6: the views in the order of the view list.
    for (int index = 0; index < MainWindow::kViewCount; ++index) {
        // Qt's codes for the digit keys are consecutive, so index 0 gives Ctrl+1 and index 2 gives
        // Ctrl+3.
        onKeys(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + index)), this,
               Qt::WindowShortcut, [this, index] { showView(index); });
    }
    if (QWidget* list = mainDialog_->widgetFor(ids::kMainViewList))
        list->setToolTip(QStringLiteral("Ctrl+1 to Ctrl+6 show the views"));
    // Ctrl+F: to the search field, its text selected for a new search.
    onKeys(QKeySequence::Find, this, Qt::WindowShortcut, [this] {
        showView(MainWindow::kSearchView);
        DialogWidget* search = viewWidget(MainWindow::kSearchView);
        if (auto* query =
                search ? qobject_cast<QLineEdit*>(search->widgetFor(ids::kSearchQuery)) : nullptr) {
            query->setFocus(Qt::ShortcutFocusReason);
            query->selectAll();
        }
    });
    if (DialogWidget* search = viewWidget(MainWindow::kSearchView)) {
        if (QWidget* query = search->widgetFor(ids::kSearchQuery))
            query->setToolTip(QStringLiteral("Words to search for (Ctrl+F)"));
    }
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_Q), this, Qt::WindowShortcut, [this] { requestQuit(); });
    // Set on the window, so it presses the Config view's button whichever view is in front.
    onKeys(QKeySequence(Qt::Key_F5), this, Qt::WindowShortcut,
           [press] { press(MainWindow::kConfigView, ids::kCfgRescan); });
    // Delete and Return on a list act on its selection as the view's buttons do.
    for (const ListKeys& keys : kListKeys) {
        DialogWidget* view = viewWidget(keys.view);
        QWidget* list = view ? view->widgetFor(keys.list) : nullptr;
        if (!list) continue;
        if (keys.deleteButton != 0) {
            // Bound to the list alone: with the focus in a text field, Delete still edits the text
            // there. Return below is limited in the same way.
            onKeys(QKeySequence(Qt::Key_Delete), list, Qt::WidgetShortcut,
                   [press, keys] { press(keys.view, keys.deleteButton); });
        }
        if (keys.returnButton != 0) {
            // Qt tells the main Return key from the Enter key of the number pad, so both are
            // bound.
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
                onKeys(QKeySequence(key), list, Qt::WidgetShortcut,
                       [press, keys] { press(keys.view, keys.returnButton); });
        }
    }
    // Return on the downloads list opens the first selected download that has its whole file.
    if (DialogWidget* downloads = viewWidget(MainWindow::kDownloadsView)) {
        if (QWidget* list = downloads->widgetFor(ids::kDlList)) {
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                onKeys(QKeySequence(key), list, Qt::WidgetShortcut, [this] {
                    const ListViewTable& table = app_.tables().downloads().table();
                    for (int row = 0; row < table.rowCount(); ++row) {
                        // A selected row that cannot be opened does not end the search; the loop
                        // goes on to the next selected one and opens at most one file.
                        if (table.isRowSelected(row) && openCompletedDownload(row)) return;
                    }
                });
            }
        }
    }
    // Every button with a key says so in its tooltip.
    for (const ButtonKey& key : kButtonKeys) {
        DialogWidget* view = viewWidget(key.view);
        QWidget* button = view ? view->widgetFor(key.button) : nullptr;
        // The button's text is read once, here, and the key is written as the platform names it.
        // For F5 the tooltip is the text followed by (F5).
        if (button && view->dialog())
            button->setToolTip(QStringLiteral("%1 (%2)").arg(
                fromBytes(view->dialog()->text(key.button)),
                QKeySequence(QString::fromLatin1(key.keys)).toString(QKeySequence::NativeText)));
    }
}

void MainWindowWidget::showView(int index) {
    if (closed_ || !app_.mainWindow()) return;
    app_.mainWindow()->switchToView(index);
}

std::string MainWindowWidget::downloadedFile(int row) const {
    const DownloadList& downloads = app_.transfers().downloadList();
    if (row < 0 || row >= downloads.size()) return {};
    // A copy of the path, which stays valid when the list changes afterwards. A row outside the
    // list gives an empty path, which openFile() ignores.
    return downloads.at(row).localPath;
}

void MainWindowWidget::openFile(const std::string& path, bool folder) {
    if (path.empty()) return;
    // A new try supersedes the last one's failure; a new failure is shown again.
    if (noticeCause_ == NoticeCause::Opener) hideNotice();
    std::string target = path;
    // For /data/a.ogg the folder is /data.
    if (folder) target = toBytes(QFileInfo(fromBytes(path)).absolutePath());
    frontEnd_.openWithDefaultApplication(target);
}

// True means that the row was finished and its file was handed over, not that an application
// opened it; a failure shows up through the front end's onError.
bool MainWindowWidget::openCompletedDownload(int row) {
    if (!endedComplete(app_.transfers().downloadList(), row)) return false;
    std::string path = downloadedFile(row);
    if (path.empty()) return false;
    openFile(path, false);
    return true;
}

// Builds a new menu from the Dialog's present state. The pointer stays valid until the next call,
// which deletes the menu, and is null when the list has no entries to offer.
QMenu* MainWindowWidget::listMenu(int view, int id) {
    DialogWidget* widget = viewWidget(view);
    if (closed_ || !widget || !widget->dialog()) return nullptr;
    Dialog& dialog = *widget->dialog();
    delete listMenu_;
    listMenu_ = new QMenu(this);
    if (view == MainWindow::kDownloadsView && id == ids::kDlList) {
        // The first selected row that has finished with its whole file.
        const DownloadList& downloads = app_.transfers().downloadList();
        int chosen = -1;
        for (int row = 0; row < downloads.size() && chosen < 0; ++row) {
            if (app_.tables().downloads().table().isRowSelected(row) &&
                endedComplete(downloads, row) && !downloadedFile(row).empty())
                chosen = row;
        }
        QAction* open = listMenu_->addAction(QStringLiteral("Open"));
        QAction* folder = listMenu_->addAction(QStringLiteral("Open containing folder"));
        open->setEnabled(chosen >= 0);
        folder->setEnabled(chosen >= 0);
        // The path is fixed as the menu is built. Rows may move or go while it is open, and the
        // entries still act on the file that was chosen.
        const std::string path = chosen >= 0 ? downloadedFile(chosen) : std::string();
        connect(open, &QAction::triggered, this, [this, path] { openFile(path, false); });
        connect(folder, &QAction::triggered, this, [this, path] { openFile(path, true); });
        listMenu_->addSeparator();
    }
    for (const ListButtons& entry : kListButtons) {
        if (entry.view != view || entry.list != id) continue;
        for (int button : entry.buttons) {
            if (button == 0) continue;
            QAction* action = listMenu_->addAction(fromBytes(dialog.text(button)));
            // Text and enabled state are those of the real button at this moment; a menu already
            // open does not follow later changes.
            action->setEnabled(dialog.enabled(button));
            if (const char* keys = buttonKeys(view, button)) {
                // Shown beside the entry; the list's own shortcut does the work.
                action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
                action->setShortcutContext(Qt::WidgetShortcut);
                action->setShortcutVisibleInContextMenu(true);
            }
            // View and Dialog are looked up again on the click, because the timer keeps running
            // while the menu is open and the window may have closed since.
            connect(action, &QAction::triggered, this, [this, view, button] {
                DialogWidget* target = viewWidget(view);
                // What the click changes is reported and drawn as it happens.
                if (!closed_ && target && target->dialog()) target->dialog()->userClick(button);
            });
        }
    }
    return listMenu_->isEmpty() ? nullptr : listMenu_;
}

// Requests to end are looked at before the core gets its turn, so no further work is started once
// one is there.
void MainWindowWidget::timerTick() {
    if (closed_) return;
    if (platform::terminationRequested()) {
        // The system asks the process to end: the same shut-down as the window's Close.
        platform::clearTerminationRequest();
        closeWindow();
        return;
    }
    if (!app_.mainWindow() || app_.quitRequested()) {
        closeWindow();
        return;
    }
    app_.turn();
    // The turn can itself close the window or remove the core's main window, so both are tested
    // again before anything below uses them.
    if (closed_ || !app_.mainWindow()) return;
    // A search that waits for its first result counts its seconds.
    if (searchWaiting_ && searchSeconds() != searchSecondsShown_) {
        searchSecondsShown_ = searchSeconds();
        if (DialogWidget* search = viewWidget(MainWindow::kSearchView))
            search->redraw(ids::kSearchStatus);
    }
}

void MainWindowWidget::sessionEnding() {
    closeWindow();
}

// False means one thing: the user was asked and chose to stay. True means the window is closed,
// also when it was closed before the call.
bool MainWindowWidget::requestQuit() {
    if (closed_) return true;
    const int running =
        static_cast<int>(app_.transfers().downloads().size() + app_.transfers().uploads().size());
    Settings& settings = app_.settings();
    if (running > 0 && settings.isOpen() && settings.get(setting::AskBeforeQuit) && askQuit) {
        QuitAnswer answer = askQuit(running);
        // The question runs its own event loop, in which a termination request or the session's
        // end may have closed the window already. The settings are then left alone.
        if (closed_) return true;
        // Saved before the answer is looked at, so "Don't ask again" holds even when the user
        // decides to stay.
        if (answer.dontAskAgain) settings.set(setting::AskBeforeQuit, false);
        if (!answer.quit) return false;
    }
    closeWindow();
    return true;
}

// The one way down for the user's Close, Ctrl+Q, the session's end and a termination request. The
// place is saved first, while the settings and the window are still there, and closed_ is set
// before the core is closed, so that calls coming back meanwhile return at once.
void MainWindowWidget::closeWindow() {
    if (closed_) return;
    rememberPlace();
    closed_ = true;
    timer_.stop();
    // Subscriptions and handlers go before the core window, so its last reports do not lead back
    // into a window that is closing.
    titleSources_.clear();
    frontEnd_.onError = nullptr;
    frontEnd_.events.onDownloadEnded = nullptr;
    frontEnd_.events.onListening = nullptr;
    // The net file is written before any view goes; every DialogWidget lets go of its Dialog
    // as the Dialog reports its destruction.
    if (app_.mainWindow()) app_.closeMainWindow();
    if (tray_) tray_->hide();
    hide();
    // Comes last, when the core window is closed and this one hidden, because it may end the event
    // loop.
    if (onQuit) onQuit();
}

// With the event ignored Qt leaves the window open; when it is accepted, closeWindow() has already
// run.
void MainWindowWidget::closeEvent(QCloseEvent* event) {
    // The user's Close asks while transfers run; a refusal keeps the window.
    if (!requestQuit()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || closed_ || !app_.mainWindow()) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // The event also comes for maximising, so old and new states are compared and only a change of
    // the minimised state is passed on. Going from normal to maximised tells the core nothing;
    // going from minimised to maximised counts as restored.
    bool wasMinimised = change->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimised) {
        app_.mainWindow()->sizeChanged(SizeChange::Minimised);
    } else if (!isMinimized() && wasMinimised) {
        app_.mainWindow()->sizeChanged(SizeChange::Restored);
    }
}

}  // namespace tessorin
