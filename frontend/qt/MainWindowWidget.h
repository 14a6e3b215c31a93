#pragma once
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "ui/MainWindow.h"

class QSystemTrayIcon;

namespace tessorin {

class Application;
class DialogWidget;
class QtFrontEnd;

// The desktop's main window over a started Application: the main dialog (view list, summary
// panels, Update) with the six views placed on its placeholder and shown or hidden as the
// core says, the caption from the core, the 20 ms timer that ticks the servent, the tray
// icon where the desktop has a notification area, and Close (the window's, or the system's
// request to end seen by the timer) running the orderly shut-down.
//
// `app` must be started and, with `frontEnd`, outlive the widget. After Close the widget
// holds nothing of the core; the caller runs app.tearDown() once the event loop has ended.
// User-interface thread only.
class MainWindowWidget : public QWidget {
  public:
    MainWindowWidget(Application& app, QtFrontEnd& frontEnd);
    ~MainWindowWidget() override;
    MainWindowWidget(const MainWindowWidget&) = delete;
    MainWindowWidget& operator=(const MainWindowWidget&) = delete;

    // What one timeout of the timer does: a pending request to end closes the window;
    // otherwise a tick while the core's timer runs, then the posted commands, then the lists
    // nobody reports are read again.
    void timerTick();
    // The main window's Close: app.closeMainWindow(), the icon goes, then onQuit. Once only.
    void closeWindow();
    bool closed() const { return closed_; }

    DialogWidget* mainDialog() const { return mainDialog_; }
    // The widget of view `index` (MainWindow::ViewIndex), or null.
    DialogWidget* viewWidget(int index) const;
    QTimer& timer() { return timer_; }
    // Null where the desktop has no notification area.
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Called once the shut-down has run; quits the application's event loop by default.
    std::function<void()> onQuit;

    // A search without results for this long is shown as having none.
    static constexpr int kSearchPatienceSeconds = 30;
    // What the search status line shows for the core's text: the text itself, or, while a
    // search has no result yet, how long it has waited or why none can come.
    QString searchStatusText(const QString& text, bool fromCore);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void showWindowState();

    Application& app_;
    QtFrontEnd& frontEnd_;
    DialogWidget* mainDialog_ = nullptr;
    std::array<DialogWidget*, MainWindow::kViewCount> views_{};
    QTimer timer_;
    QSystemTrayIcon* tray_ = nullptr;
    bool closed_ = false;
    bool centred_ = false;
    // From the start of a search until its first result, on the servent's clock.
    uint32_t searchSeconds() const;
    bool searchWaiting_ = false;
    uint32_t searchStartTick_ = 0;
    uint32_t searchSecondsShown_ = 0;
};

// The application's icon, drawn.
QIcon applicationIcon();

}  // namespace tessorin
