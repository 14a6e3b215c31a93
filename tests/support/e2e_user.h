#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ListViewTable.h"

namespace tessorin::test {

struct Servent;

// What a user of one servent does and sees, through its main window and views only: every
// action goes through the Dialog's user...() calls after choosing the view in the view list,
// as a front end passes clicks and keys in. Each action returns the dialog's answer (0 taken,
// 1 refused by the control). User-interface thread only, between ticks.
namespace user {

// Chooses a view in the main window's view list (MainWindow::kNetworkView ...).
int show(Servent& servent, int view);

// --- Main window ---
// Presses "Update": pings the network afresh.
int pressUpdate(Servent& servent);
// The "tessorinNet stats:" panel: "%d hosts\r\n%s files\r\n%s MB\r\n".
std::string pingTotals(Servent& servent);
// The "Connections:" panel.
std::string connectionCounts(Servent& servent);

// --- Network view ---
// Types the address into the host field and presses Return (which presses "Add").
int addHost(Servent& servent, const std::string& text);
// Types the wanted number of connections.
int setKeepUp(Servent& servent, const std::string& digits);
struct ConnectionRow {
    std::string host, type, info;
};
std::vector<ConnectionRow> connections(Servent& servent);
// Selects the connection rows that `pick` chooses (others unselected) and presses "Remove";
// the number of rows selected.
int removeConnections(Servent& servent, const std::function<bool(const ConnectionRow&)>& pick);
// The host catcher as the host list shows it.
std::vector<std::string> hostCatcher(Servent& servent);
// Double-clicks the host catcher entry that reads `text`: the entry leaves the catcher and
// an attempt starts. 1 when no entry reads so.
int connectToCatcherEntry(Servent& servent, const std::string& text);
// Presses "Get More" (the Update command, from the network view).
int getMore(Servent& servent);
// A counter field of the network view ("tessorinNet messages:" ...), by control id.
std::string counter(Servent& servent, int id);

// --- Search view ---
// Types the text into the search field and presses Return.
int search(Servent& servent, const std::string& text);
struct ResultRow {
    std::string file, size, speed, location;
};
std::vector<ResultRow> results(Servent& servent);
// Selects the result rows `pick` chooses (others unselected); how many were selected.
int selectResults(Servent& servent, const std::function<bool(const ResultRow&)>& pick);
// Presses "Download selected files".
int downloadSelected(Servent& servent);
// Presses "Stream selected files".
int streamSelected(Servent& servent);
// Clicks a column header of the results (0 File, 1 Size, 2 Speed, 3 Location).
int clickResultHeader(Servent& servent, int column);

// --- Downloads view ---
struct DownloadRow {
    std::string file, size, status, location;
    RowTag tag = 0;  // what the row stands for: a transfer, 0 ended, 1 waiting for a push
};
std::vector<DownloadRow> downloads(Servent& servent);
// The download queue list: File, Size, Location (status stays empty).
std::vector<DownloadRow> queue(Servent& servent);
int selectDownloads(Servent& servent, const std::function<bool(const DownloadRow&)>& pick);
int resumeSelected(Servent& servent);
int abortSelected(Servent& servent);
// Types into the "Max:" field.
int setMaxDownloads(Servent& servent, const std::string& digits);
std::string maxDownloadsField(Servent& servent);

// --- Uploads view ---
struct UploadRow {
    std::string file, host, status;
    RowTag tag = 0;
};
std::vector<UploadRow> uploads(Servent& servent);
// Selects the rows `pick` chooses (others unselected) and presses "Kill selected"; how many
// rows were selected.
int killUploads(Servent& servent, const std::function<bool(const UploadRow&)>& pick);

// --- Monitor view ---
// Ticks "Search monitor enabled" when it is not ticked yet.
int enableMonitor(Servent& servent);
std::vector<std::string> monitorEntries(Servent& servent);
// Double-clicks the monitor's entry `index`: the same search runs from the search view.
int doubleClickMonitorEntry(Servent& servent, int index);

// --- Configuration view ---
// Ticks "Force local IP to:" when needed and types the address.
int forceLocalAddress(Servent& servent, const std::string& dotted);
int setMyTtl(Servent& servent, const std::string& digits);
int setSpeed(Servent& servent, const std::string& digits);
// Types the shared directories (";"-separated) and the extensions, then presses "Rescan".
int shareAndRescan(Servent& servent, const std::string& directories, const std::string& extensions);
// Types a listening port and presses the port's "Update".
int changePort(Servent& servent, const std::string& digits);
// A label or field of the configuration view, by control id.
std::string configText(Servent& servent, int id);

}  // namespace user
}  // namespace tessorin::test
