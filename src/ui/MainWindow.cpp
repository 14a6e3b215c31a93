#include "ui/MainWindow.h"

#include "peer/HostCatcher.h"
#include "servent/LocalHandler.h"
#include "servent/NetFile.h"
#include "servent/Servent.h"
#include "servent/StatusPanels.h"
#include "ui/ConfigView.h"
#include "ui/DownloadsView.h"
#include "ui/MonitorView.h"
#include "ui/NetworkView.h"
#include "ui/SearchView.h"
#include "ui/UploadsView.h"

namespace tessorin {

MainWindow::MainWindow(Servent& servent, ListTables& tables) : servent_(servent), tables_(tables) {}

MainWindow::~MainWindow() = default;

FrontEnd& MainWindow::frontEnd() {
    return servent_.frontEnd() ? *servent_.frontEnd() : headless_;
}

void MainWindow::create() {
    if (dialog_) return;
    dialog_ = std::make_unique<Dialog>(*findDialogTemplate(kMainWindowDialog), *this);
    dialog_->initialise();
    dialog_->setVisible(true);
}

void MainWindow::destroy() {
    if (!dialog_ || !dialog_->alive()) return;
    dialog_->destroy();
    // The window's timer goes with the window: no tick runs during tear-down.
    timerRunning_ = false;
}

void MainWindow::initDialog(Dialog& dialog) {
    dialog.bindField(ids::kMainConnectionCounts, servent_.fields().connectionCounts);
    dialog.bindField(ids::kMainPingTotals, servent_.fields().pingTotals);

    // The notification-area icon.
    trayIcon_.present = true;
    trayIcon_.tip = std::string("tessorin").substr(0, TrayIcon::kTipLimit);
    // The class icon and the caption.
    classIcon_ = kApplicationIcon;
    dialog.setCaption(kCaption);
    // The view list.
    for (const char* text : kViewListTexts) dialog.addItem(ids::kMainViewList, text);
    // The views, hidden, in list order. The configuration view loads the process-wide
    // values and starts listening.
    // Each view gets what it uses of the servent.
    Settings& settings = servent_.settings();
    views_[kNetworkView] = std::make_unique<NetworkView>(servent_, *this);
    views_[kUploadsView] = std::make_unique<UploadsView>(settings, servent_.transfers(), *this);
    views_[kDownloadsView] = std::make_unique<DownloadsView>(settings, servent_.transfers(), *this);
    views_[kSearchView] = std::make_unique<SearchView>(servent_, *this);
    views_[kMonitorView] = std::make_unique<MonitorView>(settings, servent_.monitorList(), *this);
    views_[kConfigView] = std::make_unique<ConfigView>(servent_, *this);
    for (auto& view : views_) view->create();
    // The view shown last time; anything outside the list shows the first view.
    int selected = servent_.settings().get(setting::SelectedView);
    if (selected < 0 || selected >= kViewCount) selected = 0;
    dialog.selectItem(ids::kMainViewList, selected);
    viewSelectionChanged();
    // Every counter of the network view.
    refreshStatistics(servent_, kStatAll);
    // The timer.
    timerRunning_ = true;
    // Saved hosts and downloads.
    loadNetFile(servent_);
    // The summary panels.
    showPingTotals(servent_);
    showConnectionCounts(servent_);
    // No initial focus.
}

bool MainWindow::command(Dialog&, int id, Notification code, int) {
    if (id == ids::kMainViewList && code == Notification::SelectionChange) {
        viewSelectionChanged();
        return true;
    }
    if (id == ids::kMainUpdate && code == Notification::Click) {
        updateNetworkTotals(servent_);
        return true;
    }
    return false;
}

void MainWindow::destroyDialog(Dialog&) {
    // The net file (written from the records, not the views) is saved first, as Close always
    // has.
    saveNetFile(servent_);
    for (auto& view : views_) {
        if (view) view->destroy();
    }
    for (auto& view : views_) view.reset();
    currentView_ = -1;
    trayIcon_.present = false;
}

void MainWindow::viewSelectionChanged() {
    int index = dialog_->selectedItem(ids::kMainViewList);
    if (index < 0 || index >= kViewCount || !views_[index]) return;
    if (index == currentView_) return;
    if (currentView_ >= 0) views_[currentView_]->dialog().setVisible(false);
    servent_.settings().set(setting::SelectedView, index);
    currentView_ = index;
    const ControlTemplate* placeholder = dialog_->layout().findControl(ids::kMainViewPlaceholder);
    Dialog& shown = views_[index]->dialog();
    shown.moveTo(placeholder->x, placeholder->y);
    shown.setVisible(true);
}

void MainWindow::switchToView(int index) {
    if (!dialog_ || !dialog_->alive()) return;
    dialog_->selectItem(ids::kMainViewList, index);
    viewSelectionChanged();
}

void MainWindow::sizeChanged(SizeChange change) {
    if (!dialog_ || !dialog_->alive()) return;
    if (change == SizeChange::Minimised) {
        minimised_ = true;
        // Only the icon is left to bring the window back; without a notification area the
        // window stays where the desktop puts minimised windows.
        if (frontEnd().hasNotificationArea()) dialog_->setVisible(false);
    } else if (change == SizeChange::Restored) {
        minimised_ = false;
        dialog_->setVisible(true);
    }
}

void MainWindow::trayNotification(TrayMouseEvent event) {
    if (!dialog_ || !dialog_->alive() || event != TrayMouseEvent::LeftButtonDown) return;
    minimised_ = false;
    dialog_->setVisible(true);
    ++foregroundRequests_;
}

View* MainWindow::view(int index) const {
    if (index < 0 || index >= kViewCount) return nullptr;
    return views_[index].get();
}

NetworkView& MainWindow::networkView() const {
    return static_cast<NetworkView&>(*views_[kNetworkView]);
}
UploadsView& MainWindow::uploadsView() const {
    return static_cast<UploadsView&>(*views_[kUploadsView]);
}
DownloadsView& MainWindow::downloadsView() const {
    return static_cast<DownloadsView&>(*views_[kDownloadsView]);
}
SearchView& MainWindow::searchView() const {
    return static_cast<SearchView&>(*views_[kSearchView]);
}
MonitorView& MainWindow::monitorView() const {
    return static_cast<MonitorView&>(*views_[kMonitorView]);
}
ConfigView& MainWindow::configView() const {
    return static_cast<ConfigView&>(*views_[kConfigView]);
}

}  // namespace tessorin
