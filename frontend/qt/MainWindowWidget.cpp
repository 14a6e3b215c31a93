#include "qt/MainWindowWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include "core/Application.h"
#include "peer/PeerNetwork.h"
#include "platform/Process.h"
#include "qt/DialogWidget.h"
#include "qt/QtFrontEnd.h"
#include "ui/View.h"

namespace tessorin {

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

MainWindowWidget::MainWindowWidget(Application& app, QtFrontEnd& frontEnd)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      app_(app),
      frontEnd_(frontEnd) {
    onQuit = [] { QCoreApplication::quit(); };
    setWindowIcon(applicationIcon());
    if (!app_.mainWindow) {
        closed_ = true;
        return;
    }
    MainWindow& core = *app_.mainWindow;
    mainDialog_ = new DialogWidget(core.dialog(), &frontEnd_, this);
    setFixedSize(mainDialog_->size());
    // The views sit above the main dialog's controls, at the place their Dialogs give.
    for (int i = 0; i < MainWindow::kViewCount; ++i) {
        if (View* view = core.view(i))
            views_[i] = new DialogWidget(view->dialog(), &frontEnd_, mainDialog_);
    }
    mainDialog_->onWindowChanged = [this] { showWindowState(); };
    if (DialogWidget* search = viewWidget(MainWindow::kSearchView)) {
        search->setTextDecorator(ids::kSearchStatus, [this](const QString& text, bool fromCore) {
            return searchStatusText(text, fromCore);
        });
    }
    // The host list shows the catcher, which says when it changes; the timer reads the other
    // lists owned elsewhere again after each tick.
    app_.hostCatcher.setObserver([this] {
        if (DialogWidget* network = viewWidget(MainWindow::kNetworkView)) network->refreshSources();
    });

    const TrayIcon& icon = core.trayIcon();
    if (icon.present && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setToolTip(QString::fromUtf8(icon.tip));
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (closed_ || !app_.mainWindow) return;
                    switch (reason) {
                        case QSystemTrayIcon::Trigger:
                            app_.mainWindow->trayNotification(TrayMouseEvent::LeftButtonDown);
                            break;
                        case QSystemTrayIcon::DoubleClick:
                            app_.mainWindow->trayNotification(TrayMouseEvent::LeftDoubleClick);
                            break;
                        case QSystemTrayIcon::Context:
                            app_.mainWindow->trayNotification(TrayMouseEvent::RightButtonDown);
                            break;
                        default:
                            break;
                    }
                });
        tray_->show();
    }

    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(MainWindow::kTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, [this] { timerTick(); });
    timer_.start();
    showWindowState();
}

MainWindowWidget::~MainWindowWidget() {
    timer_.stop();
    app_.hostCatcher.setObserver(nullptr);
}

DialogWidget* MainWindowWidget::viewWidget(int index) const {
    if (index < 0 || index >= MainWindow::kViewCount) return nullptr;
    return views_[static_cast<size_t>(index)];
}

void MainWindowWidget::showWindowState() {
    if (closed_ || !mainDialog_ || !mainDialog_->dialog()) return;
    Dialog& dialog = *mainDialog_->dialog();
    setWindowTitle(QString::fromUtf8(dialog.caption()));
    if (!dialog.visible()) {
        if (isVisible()) hide();
        return;
    }
    if (!centred_ && (dialog.layout().styles & kDialogCentered)) {
        centred_ = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    if (!isVisible() || isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    }
}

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
        searchStartTick_ = app_.clock.tickCount();
    }
    if (!app_.peerNetwork || app_.peerNetwork->linkCount() == 0)
        return QStringLiteral("No results: not connected to the tessorinNet");
    uint32_t seconds = searchSeconds();
    if (seconds < kSearchPatienceSeconds)
        return QStringLiteral("Searching... no results yet (%1 s)").arg(seconds);
    return QStringLiteral("No results so far (%1 s)").arg(seconds);
}

uint32_t MainWindowWidget::searchSeconds() const {
    return (app_.clock.tickCount() - searchStartTick_) / 1000;
}

void MainWindowWidget::timerTick() {
    if (closed_) return;
    if (platform::terminationRequested()) {
        // The system asks the process to end: the same shut-down as the window's Close.
        platform::clearTerminationRequest();
        closeWindow();
        return;
    }
    if (!app_.mainWindow || app_.quitRequested()) {
        closeWindow();
        return;
    }
    if (app_.timerRunning()) app_.tick();
    app_.runPostedCommands();
    if (mainDialog_) mainDialog_->refreshSources();
    // A search that waits for its first result counts its seconds.
    if (searchWaiting_ && searchSeconds() != searchSecondsShown_) {
        searchSecondsShown_ = searchSeconds();
        if (DialogWidget* search = viewWidget(MainWindow::kSearchView))
            search->redraw(ids::kSearchStatus);
    }
    for (DialogWidget* view : views_) {
        if (view && view->isVisible()) view->refreshSources();
    }
}

void MainWindowWidget::closeWindow() {
    if (closed_) return;
    closed_ = true;
    timer_.stop();
    app_.hostCatcher.setObserver(nullptr);
    // The net file is written before any view goes; every DialogWidget lets go of its Dialog
    // as the Dialog reports its destruction.
    if (app_.mainWindow) app_.closeMainWindow();
    if (tray_) tray_->hide();
    hide();
    if (onQuit) onQuit();
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
    closeWindow();
    event->accept();
}

void MainWindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || closed_ || !app_.mainWindow) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    bool wasMinimised = change->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimised) {
        app_.mainWindow->sizeChanged(SizeChange::Minimised);
    } else if (!isMinimized() && wasMinimised) {
        app_.mainWindow->sizeChanged(SizeChange::Restored);
    }
}

}  // namespace tessorin
