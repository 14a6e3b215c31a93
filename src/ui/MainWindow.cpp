#include "ui/MainWindow.h"

#include "core/Application.h"
#include "net/Listener.h"
#include "peer/HostCatcher.h"
#include "peer/LocalHandler.h"
#include "peer/PeerNetwork.h"
#include "ui/StatusPanels.h"

namespace tessorin {

void MainWindow::create() {
    // Views: each loads its process-wide values from the settings as it is created.
    // Network view: its connection list is the peer network's network list.
    if (app_.peerNetwork) app_.peerNetwork->networkList = &app_.connectionList;
    // Configuration view: starts listening.
    relisten(app_, app_.fields.portStatus);

    refreshStatistics(app_, kStatAll);
    timerRunning_ = true;
    loadNetFile(app_);
    showPingTotals(app_);
    showConnectionCounts(app_);
}

void MainWindow::destroy() {
    saveNetFile(app_);
    timerRunning_ = false;
}

void MainWindow::command(int id) {
    if (id == kCommandUpdate) updateNetworkTotals(app_);
}

}  // namespace tessorin
