#pragma once
#include <array>
#include <memory>
#include <string>

#include "ui/Dialog.h"
#include "ui/FrontEnd.h"

namespace tessorin {

class Servent;
class ListTables;
class ConfigView;
class DownloadsView;
class MonitorView;
class NetworkView;
class SearchView;
class UploadsView;
class View;

// How the main window's size changed, as a front end reports it.
enum class SizeChange { Minimised, Restored, Other };

// The mouse events the notification-area icon reports.
enum class TrayMouseEvent {
    LeftButtonDown,
    LeftButtonUp,
    LeftDoubleClick,
    RightButtonDown,
    RightButtonUp,
    Move
};

// The notification-area icon the main window asks for; a front end shows it while present.
struct TrayIcon {
    bool present = false;
    int id = 232;        // identifies the icon together with the main window
    int message = 1051;  // the window message its mouse events arrive with
    int icon = kApplicationIcon;
    static constexpr size_t kTipLimit = 63;
    std::string tip;  // at most kTipLimit characters
};

// The main window's behaviour without a toolkit: the view list and the six views, the
// summary panels and "Update", the 20 ms timer that drives the servent, minimising into the
// notification area, and the orderly destruction that saves the net file before any view
// goes. Owned by the Application (created at the end of its start-up, destroyed by its Close).
// User-interface thread only.
class MainWindow : public DialogProcedure {
  public:
    static constexpr int kViewCount = 6;
    static constexpr int kTimerId = 1;
    static constexpr int kTimerPeriodMs = 20;
    // The views in the order of the view list.
    enum ViewIndex : int {
        kNetworkView = 0,
        kUploadsView = 1,
        kDownloadsView = 2,
        kSearchView = 3,
        kMonitorView = 4,
        kConfigView = 5,
    };
    static constexpr std::array<const char*, kViewCount> kViewListTexts = {
        "tessorinNet", "Uploads", "Downloads", "Search", "   Monitor", "Config"};
    static constexpr const char* kCaption = "tessorin v" TESSORIN_VERSION;

    // The tables show the servent's lists; both must outlive the window.
    MainWindow(Servent& servent, ListTables& tables);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The dialog's initialisation (views, listener, statistics, timer, net file, panels),
    // then the window is shown. Once only.
    void create();
    // The dialog's destruction: net file, views, notification icon; the timer stops. The
    // Application's closeMainWindow calls it and then asks the loop to quit. Once only.
    void destroy();
    // Whether timer 1 runs: from creation to destruction. The front end calls the
    // Servent's tick every kTimerPeriodMs while it does.
    bool timerRunning() const { return timerRunning_; }

    // Selects entry `index` of the view list and handles it as a click on it.
    void switchToView(int index);
    // The view shown, or -1 before the first selection.
    int currentView() const { return currentView_; }

    // What a front end reports about the window and its icon.
    void sizeChanged(SizeChange change);
    void trayNotification(TrayMouseEvent event);

    Dialog& dialog() { return *dialog_; }
    // The views by index; null outside the window's life.
    View* view(int index) const;
    NetworkView& networkView() const;
    UploadsView& uploadsView() const;
    DownloadsView& downloadsView() const;
    SearchView& searchView() const;
    MonitorView& monitorView() const;
    ConfigView& configView() const;

    const TrayIcon& trayIcon() const { return trayIcon_; }
    int classIcon() const { return classIcon_; }
    bool minimised() const { return minimised_; }
    // How often the window asked to be brought to the foreground.
    int foregroundRequests() const { return foregroundRequests_; }
    // The Servent's front end, or the headless one when it has none.
    FrontEnd& frontEnd();
    // The tables of the servent's lists, which the views bind.
    ListTables& tables() { return tables_; }

    // DialogProcedure of dialog 101.
    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

  private:
    void viewSelectionChanged();

    Servent& servent_;
    ListTables& tables_;
    HeadlessFrontEnd headless_;
    std::unique_ptr<Dialog> dialog_;
    std::array<std::unique_ptr<View>, kViewCount> views_;
    int currentView_ = -1;
    bool timerRunning_ = false;
    TrayIcon trayIcon_;
    int classIcon_ = 0;
    bool minimised_ = false;
    int foregroundRequests_ = 0;
};

}  // namespace tessorin
