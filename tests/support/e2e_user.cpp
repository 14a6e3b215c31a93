/*
 * Turns what a person does at one servent into calls on its dialogs and reads the outcome back
 * from the same controls. Actions inside a view first bring it up through show(), then type, click
 * or select; the functions that only read lists and fields leave the chosen view alone. Where rows
 * are picked, the table is copied into plain structs, the caller's predicate judges each copy, and
 * the selection goes back by row index. Copy and table must therefore still agree, which is why no
 * tick may come between.
 */
#include "support/e2e_user.h"

#include "application/Application.h"
#include "support/Harness.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test::user {

namespace {

// Makes the choice before handing out the dialog, so the action that follows lands on the view a
// user would have in front.
Dialog& shown(Servent& servent, int view) {
    show(servent, view);
    return servent.view(view);
}

// `id` must name a list view of that view, since the pointer is used without a null check.
const ListViewTable& tableOf(Servent& servent, int view, int id) {
    return *servent.view(view).table(id);
}

// Selects exactly the rows `pick` chooses, as clicks with the control key would.
template <typename Row>
int selectRows(Dialog& dialog, int id, const std::vector<Row>& rows,
               const std::function<bool(const Row&)>& pick) {
    int selected = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        bool wanted = pick(rows[i]);
        // Unwanted rows are passed as well, which clears what an earlier call left selected. Only
        // wanted rows that the control accepts are counted: three wanted with one refused gives 2.
        if (dialog.userSetRowSelected(id, static_cast<int>(i), wanted) == 0 && wanted) ++selected;
    }
    return selected;
}

}  // namespace

int show(Servent& servent, int view) {
    Dialog& main = servent.main().dialog();
    // A view that is already chosen is not selected again, so repeated actions in one view cause
    // no further change of view.
    if (main.selectedItem(ids::kMainViewList) == view) return 0;
    return main.userSelect(ids::kMainViewList, view);
}

int pressUpdate(Servent& servent) {
    return servent.main().dialog().userClick(ids::kMainUpdate);
}

std::string pingTotals(Servent& servent) {
    return servent.main().dialog().text(ids::kMainPingTotals);
}

std::string connectionCounts(Servent& servent) {
    return servent.main().dialog().text(ids::kMainConnectionCounts);
}

// When the field refuses the text, Return is not pressed, so whatever the field held before is not
// submitted.
int addHost(Servent& servent, const std::string& text) {
    Dialog& view = shown(servent, MainWindow::kNetworkView);
    if (view.userType(ids::kNetAddress, text) != 0) return 1;
    return view.userPressReturn(ids::kNetAddress);
}

int setKeepUp(Servent& servent, const std::string& digits) {
    return shown(servent, MainWindow::kNetworkView).userType(ids::kNetKeepUp, digits);
}

std::vector<ConnectionRow> connections(Servent& servent) {
    const ListViewTable& rows = tableOf(servent, MainWindow::kNetworkView, ids::kNetConnectionList);
    std::vector<ConnectionRow> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        // The cells fill the struct by position, so the column order and the order of the fields
        // in ConnectionRow have to change together.
        out.push_back({rows.cellText(i, 0), rows.cellText(i, 1), rows.cellText(i, 2)});
    }
    return out;
}

// The button is pressed even when `pick` chose nothing. A result of 0 thus means a press without a
// selection, and -1 a press that was refused after the rows had been selected.
int removeConnections(Servent& servent, const std::function<bool(const ConnectionRow&)>& pick) {
    Dialog& view = shown(servent, MainWindow::kNetworkView);
    int selected = selectRows(view, ids::kNetConnectionList, connections(servent), pick);
    if (view.userClick(ids::kNetRemoveConnections) != 0) return -1;
    return selected;
}

std::vector<std::string> hostCatcher(Servent& servent) {
    Dialog& view = servent.view(MainWindow::kNetworkView);
    std::vector<std::string> out;
    for (size_t i = 0; i < view.itemCount(ids::kNetHostList); ++i) {
        out.push_back(view.itemText(ids::kNetHostList, i));
    }
    return out;
}

// Compares the whole text and takes the first match, so of two equal entries the upper one is
// double-clicked. The network view is brought up even when no entry matches.
int connectToCatcherEntry(Servent& servent, const std::string& text) {
    Dialog& view = shown(servent, MainWindow::kNetworkView);
    std::vector<std::string> entries = hostCatcher(servent);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == text) return view.userDoubleClick(ids::kNetHostList, static_cast<int>(i));
    }
    return 1;
}

int getMore(Servent& servent) {
    return shown(servent, MainWindow::kNetworkView).userClick(ids::kNetGetMore);
}

// Reads the field without bringing the view up, so a test can poll a counter while another view is
// chosen.
std::string counter(Servent& servent, int id) {
    return servent.view(MainWindow::kNetworkView).text(id);
}

int search(Servent& servent, const std::string& text) {
    Dialog& view = shown(servent, MainWindow::kSearchView);
    if (view.userType(ids::kSearchQuery, text) != 0) return 1;
    return view.userPressReturn(ids::kSearchQuery);
}

// Rows come in the table's present order, and the fields follow columns 0 to 3, the same numbers
// clickResultHeader() takes.
std::vector<ResultRow> results(Servent& servent) {
    const ListViewTable& rows = tableOf(servent, MainWindow::kSearchView, ids::kSearchResults);
    std::vector<ResultRow> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        out.push_back(
            {rows.cellText(i, 0), rows.cellText(i, 1), rows.cellText(i, 2), rows.cellText(i, 3)});
    }
    return out;
}

// Reads the results afresh for each call because a row is selected by its position, and a position
// from an older copy may belong to another row by now.
int selectResults(Servent& servent, const std::function<bool(const ResultRow&)>& pick) {
    Dialog& view = shown(servent, MainWindow::kSearchView);
    return selectRows(view, ids::kSearchResults, results(servent), pick);
}

// Works on the selection as it stands, so selectResults() comes first; the answer is that of the
// click and says nothing about whether a transfer succeeds.
int downloadSelected(Servent& servent) {
    return shown(servent, MainWindow::kSearchView).userClick(ids::kSearchDownload);
}

int streamSelected(Servent& servent) {
    return shown(servent, MainWindow::kSearchView).userClick(ids::kSearchStream);
}

int clickResultHeader(Servent& servent, int column) {
    return shown(servent, MainWindow::kSearchView).userClickHeader(ids::kSearchResults, column);
}

std::vector<DownloadRow> downloads(Servent& servent) {
    const ListViewTable& rows = tableOf(servent, MainWindow::kDownloadsView, ids::kDlList);
    std::vector<DownloadRow> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        // The tag travels with the cell texts, so a test can tell rows with the same file name
        // apart by the transfer behind them.
        out.push_back({rows.cellText(i, 0), rows.cellText(i, 1), rows.cellText(i, 2),
                       rows.cellText(i, 3), rows.rowTag(i)});
    }
    return out;
}

std::vector<DownloadRow> queue(Servent& servent) {
    const ListViewTable& rows = tableOf(servent, MainWindow::kDownloadsView, ids::kDlQueueList);
    std::vector<DownloadRow> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        // The queue table has no status column: its column 2 is the location and goes into the
        // fourth field. The tag of 0 is a filler here and does not mark an ended transfer.
        out.push_back({rows.cellText(i, 0), rows.cellText(i, 1), "", rows.cellText(i, 2), 0});
    }
    return out;
}

// Returns the number of rows selected and presses nothing; resumeSelected() or abortSelected()
// then acts on that selection.
int selectDownloads(Servent& servent, const std::function<bool(const DownloadRow&)>& pick) {
    Dialog& view = shown(servent, MainWindow::kDownloadsView);
    return selectRows(view, ids::kDlList, downloads(servent), pick);
}

int resumeSelected(Servent& servent) {
    return shown(servent, MainWindow::kDownloadsView).userClick(ids::kDlResume);
}

int abortSelected(Servent& servent) {
    return shown(servent, MainWindow::kDownloadsView).userClick(ids::kDlAbort);
}

int setMaxDownloads(Servent& servent, const std::string& digits) {
    return shown(servent, MainWindow::kDownloadsView).userType(ids::kDlMax, digits);
}

std::string maxDownloadsField(Servent& servent) {
    return servent.view(MainWindow::kDownloadsView).text(ids::kDlMax);
}

std::vector<UploadRow> uploads(Servent& servent) {
    const ListViewTable& rows = tableOf(servent, MainWindow::kUploadsView, ids::kUpList);
    std::vector<UploadRow> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        out.push_back(
            {rows.cellText(i, 0), rows.cellText(i, 1), rows.cellText(i, 2), rows.rowTag(i)});
    }
    return out;
}

// Selects and presses in one call, with the same results as removeConnections(): the count, 0 when
// nothing matched, or -1 when the click was refused.
int killUploads(Servent& servent, const std::function<bool(const UploadRow&)>& pick) {
    Dialog& view = shown(servent, MainWindow::kUploadsView);
    int selected = selectRows(view, ids::kUpList, uploads(servent), pick);
    if (view.userClick(ids::kUpKill) != 0) return -1;
    return selected;
}

int enableMonitor(Servent& servent) {
    Dialog& view = shown(servent, MainWindow::kMonitorView);
    // A click on a ticked box would untick it, so an enabled monitor is left as it is and reported
    // as taken.
    if (view.checked(ids::kMonEnable)) return 0;
    return view.userClick(ids::kMonEnable);
}

std::vector<std::string> monitorEntries(Servent& servent) {
    Dialog& view = servent.view(MainWindow::kMonitorView);
    std::vector<std::string> out;
    for (size_t i = 0; i < view.itemCount(ids::kMonList); ++i) {
        out.push_back(view.itemText(ids::kMonList, i));
    }
    return out;
}

// `index` counts from 0 in the order of monitorEntries(). Entries that arrive after that list was
// read may shift it.
int doubleClickMonitorEntry(Servent& servent, int index) {
    return shown(servent, MainWindow::kMonitorView).userDoubleClick(ids::kMonList, index);
}

int forceLocalAddress(Servent& servent, const std::string& dotted) {
    Dialog& view = shown(servent, MainWindow::kConfigView);
    // The click happens only when the box is not ticked, as a second one would switch forcing off.
    // With the box already ticked, the call goes straight to typing the address.
    if (!view.checked(ids::kCfgForceIp) && view.userClick(ids::kCfgForceIp) != 0) return 1;
    return view.userType(ids::kCfgForcedAddress, dotted);
}

int setMyTtl(Servent& servent, const std::string& digits) {
    return shown(servent, MainWindow::kConfigView).userType(ids::kCfgMyTtl, digits);
}

int setSpeed(Servent& servent, const std::string& digits) {
    return shown(servent, MainWindow::kConfigView).userType(ids::kCfgSpeed, digits);
}

// Both fields are filled before the button is pressed, so the rescan starts with the new
// directories and extensions together. If the extensions are refused, the directories stay typed
// but no rescan is asked for.
int shareAndRescan(Servent& servent, const std::string& directories,
                   const std::string& extensions) {
    Dialog& view = shown(servent, MainWindow::kConfigView);
    if (view.userType(ids::kCfgSharedDirectories, directories) != 0) return 1;
    if (view.userType(ids::kCfgExtensions, extensions) != 0) return 1;
    return view.userClick(ids::kCfgRescan);
}

// Typing alone does not press the button; a refused text returns 1 before the click, so the port's
// update is not requested with the old digits.
int changePort(Servent& servent, const std::string& digits) {
    Dialog& view = shown(servent, MainWindow::kConfigView);
    if (view.userType(ids::kCfgPort, digits) != 0) return 1;
    return view.userClick(ids::kCfgUpdatePort);
}

std::string configText(Servent& servent, int id) {
    return servent.view(MainWindow::kConfigView).text(id);
}

}  // namespace tessorin::test::user
