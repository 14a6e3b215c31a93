#pragma once
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/Signal.h"
#include "transfer/DownloadList.h"
#include "ui/MainWindow.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QToolButton;

namespace tessorin {

class Application;
class DialogWidget;
class QtFrontEnd;

// Room the desktop's frame and caption bar take around a window's client area, before the
// window has been shown and its real frame is known.
inline constexpr QSize kWindowFrameAllowance(16, 40);

// The desktop's main window over a started Application: the main dialog (view list, summary
// panels, Update) with the six views placed on its placeholder and shown or hidden as the
// core says, the caption from the core with the port and the settings directory, the 20 ms
// timer that ticks the servent, the tray icon and its menu, a notice bar for errors the user
// must see, desktop notifications of ended downloads, and Close (the window's, the tray's
// Quit, or the system's request to end seen by the timer) running the orderly shut-down.
//
// The window grows: the left column keeps its place and the views take the rest, stretching
// their lists. It opens at its remembered size and place, never larger than the screen's
// free area; where the template at the desktop's font would not fit, the font is made smaller
// until it does, so the layout stays whole at any scale factor.
//
// `app` must be started and, with `frontEnd`, outlive the widget. After Close the widget
// holds nothing of the core; the caller runs app.tearDown() once the event loop has ended.
// User-interface thread only.
// A notification's text as it goes to a service: escaped ('&', '<', '>', '"') when the service
// renders markup, so that a peer's file name is always shown as the text it is.
QString notificationBody(const QString& text, bool markupRendered);

class MainWindowWidget : public QWidget {
  public:
    MainWindowWidget(Application& app, QtFrontEnd& frontEnd);
    ~MainWindowWidget() override;
    MainWindowWidget(const MainWindowWidget&) = delete;
    MainWindowWidget& operator=(const MainWindowWidget&) = delete;

    // What one timeout of the timer does: a pending request to end closes the window;
    // otherwise a tick while the core's timer runs, then the posted commands. Everything the
    // tick changes is drawn as the core reports it; only the time a search has waited is
    // counted here.
    void timerTick();
    // The main window's Close: app.closeMainWindow(), the icon goes, then onQuit. Once only;
    // never asks.
    void closeWindow();
    bool closed() const { return closed_; }
    // The user's request to quit (the window's Close, the tray's Quit): while transfers run
    // it asks once, unless told not to ask again; then closes. True when the window closed.
    bool requestQuit();
    // The desktop session ends: the orderly shut-down at once, never asking.
    void sessionEnding();

    DialogWidget* mainDialog() const { return mainDialog_; }
    // The widget of view `index` (MainWindow::ViewIndex), or null.
    DialogWidget* viewWidget(int index) const;
    QTimer& timer() { return timer_; }
    // Null where the desktop has no notification area.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The tray icon's menu: Show or Hide, then Quit. Exists with or without a tray icon.
    QMenu* trayMenu() const { return trayMenu_; }
    QAction* showHideAction() const { return showHide_; }
    QAction* quitAction() const { return quit_; }
    // The caption: the core's, the listening port, and the settings directory when it is not
    // the default one.
    QString titleText() const;
    // The tray icon's tip: the caption's first parts and the counts of links and transfers.
    QString trayToolTip() const;
    // The font the dialogs are drawn with.
    const QFont& dialogFont() const { return font_; }

    // The menu of list view `id` of view `view` for its selected rows: "Open" and "Open
    // containing folder" for the downloads list, then the view's own buttons for the list.
    // Owned by the window; built again at each call.
    QMenu* listMenu(int view, int id);
    // The local file of row `row` of the downloads list, or empty.
    std::string downloadedFile(int row) const;

    // The answer to "N transfers are running. Quit anyway?"; a message box by default.
    struct QuitAnswer {
        bool quit = false;
        bool dontAskAgain = false;
    };
    std::function<QuitAnswer(int running)> askQuit;
    // A desktop notification: through the tray icon's message where there is one, else the
    // desktop's notification service. Every request is also kept in notifications().
    struct Notification {
        QString title;
        QString text;
    };
    std::function<void(const Notification&)> notify;
    const std::vector<Notification>& notifications() const { return notifications_; }
    // Whether the session's notification service said it renders markup: -1 until it answered.
    int notificationServiceMarkup() const { return serviceMarkup_; }
    // Shows a message in the notice bar at the bottom of the window until dismissed (its
    // button), or until its cause is gone: a port that opens after all, an opener that is
    // tried again.
    void showNotice(const QString& message);
    void hideNotice();
    // Puts the window into the notification area (minimised where there is none), as
    // --minimised and the setting "startminimised" ask at start.
    void minimiseAtStart();
    QWidget* noticeBar() const;
    QString noticeText() const;

    // Called once the shut-down has run; quits the application's event loop by default.
    std::function<void()> onQuit;

    // A search without results for this long is shown as having none.
    static constexpr int kSearchPatienceSeconds = 30;
    // What the search status line shows for the core's text: the text itself, or, while a
    // search has no result yet, how long it has waited or why none can come.
    QString searchStatusText(const QString& text, bool fromCore);

    // The largest font, at most `base`, at which the template fits `room` (pixels).
    static QFont fittedFont(const QFont& base, const DialogTemplate& layout, QSize room);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showWindowState();
    void placeParts();
    void placeOnScreen();
    void rememberPlace();
    void showTitle();
    // A download's attempt ended: the notification of its end, when the user wants them.
    void downloadEnded(const std::string& name, DownloadStatus status, bool waitingForPush,
                       int writeError);
    void openFile(const std::string& path, bool folder);
    bool openCompletedDownload(int row);
    void installListHelpers();
    // The keyboard: Ctrl+1..6 the views, Ctrl+F the search field, Ctrl+Q Quit, F5 Rescan,
    // Delete and Return on the lists; each key also named in its button's tooltip.
    void installShortcuts();
    void showView(int index);
    QSize leastSize() const;

    Application& app_;
    QtFrontEnd& frontEnd_;
    QFont font_;
    DialogWidget* mainDialog_ = nullptr;
    std::array<DialogWidget*, MainWindow::kViewCount> views_{};
    QTimer timer_;
    QSystemTrayIcon* tray_ = nullptr;
    // Whether the session's notification service renders markup: -1 not known (yet), 0, 1.
    int serviceMarkup_ = -1;
    QMenu* trayMenu_ = nullptr;
    QAction* showHide_ = nullptr;
    QAction* quit_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    bool closed_ = false;
    bool placed_ = false;
    // From the start of a search until its first result, on the servent's clock.
    uint32_t searchSeconds() const;
    bool searchWaiting_ = false;
    uint32_t searchStartTick_ = 0;
    uint32_t searchSecondsShown_ = 0;
    std::vector<Notification> notifications_;
    QString settingsDirectoryShown_;
    QString shownTitle_;
    QString shownTip_;
    int busyPortShown_ = -1;
    // What the notice shown stands for, so that it goes when its cause does.
    enum class NoticeCause { Other, Port, Opener };
    NoticeCause noticeCause_ = NoticeCause::Other;
    // What the caption and the tray tip are drawn again on; ended at Close.
    std::vector<Subscription> titleSources_;
};

// The application's icon, drawn.
QIcon applicationIcon();

}  // namespace tessorin
