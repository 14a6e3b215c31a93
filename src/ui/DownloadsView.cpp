/*
 * Connects the downloads dialog to the settings and to the transfer lists. initDialog fills the
 * controls and sets up the columns of both list views, command turns notifications into setting
 * writes or calls of the private handlers, and destroyDialog hands over the same columns to keep
 * their widths. The handlers change the model's lists and leave the rows to the tables, which
 * follow each change at once. A row number therefore means the same record in list and table even
 * in the middle of a loop that removes rows.
 */
#include "ui/DownloadsView.h"

#include <iterator>
#include <optional>

#include "net/Connection.h"
#include "servent/DownloadManager.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/QueueItem.h"
#include "ui/Columns.h"
#include "ui/ListTables.h"
#include "ui/ListViewTable.h"

namespace tessorin {

namespace {

constexpr ListColumn kDownloadColumns[] = {
    {"File", setting::width::DownloadFile},
    {"Size", setting::width::DownloadSize},
    {"Status", setting::width::DownloadStatus},
    {"Location", setting::width::DownloadLocation},
};
// Checks the number of entries only; their order must be kept in step with the column numbers by
// hand.
static_assert(std::size(kDownloadColumns) == download_columns::kCount);
constexpr ListColumn kQueueColumns[] = {
    {"File", setting::width::QueueFile},
    {"Size", setting::width::QueueSize},
    {"Location", setting::width::QueueLocation},
};
static_assert(std::size(kQueueColumns) == queue_columns::kCount);

}  // namespace

DownloadsView::DownloadsView(Settings& settings, Transfers& transfers, MainWindow& mainWindow)
    : View(settings, mainWindow, kDownloadsViewDialog), transfers_(transfers) {}

void DownloadsView::initDialog(Dialog& dialog) {
    // Whether completed downloads leave the list by themselves.
    dialog.setChecked(ids::kDlAutoClear, settings_.get(setting::AutoClearDownloads));
    // The limit; showing it stores it through the field's handler.
    dialog.setUnsigned(ids::kDlMax, static_cast<uint32_t>(settings_.load(setting::MaxDownloads)));
    // The columns of both lists.
    prepareList(ids::kDlList, tables_.downloads().viewTable());
    addColumns(tables_.downloads().viewTable(), kDownloadColumns);
    prepareList(ids::kDlQueueList, tables_.queue().viewTable());
    addColumns(tables_.queue().viewTable(), kQueueColumns);
}

void DownloadsView::destroyDialog(Dialog&) {
    storeColumnWidths(tables_.downloads().table(), kDownloadColumns);
    storeColumnWidths(tables_.queue().table(), kQueueColumns);
}

// Returns true only for a notification handled here. A known control with another notification
// code gives false, just like an unknown id.
bool DownloadsView::command(Dialog& dialog, int id, Notification code, int) {
    switch (id) {
        case ids::kDlAbort:
            if (code != Notification::Click) return false;
            abortSelected();
            return true;
        case ids::kDlClear:
            if (code != Notification::Click) return false;
            clearCompleted();
            return true;
        case ids::kDlResume:
            if (code != Notification::Click) return false;
            resumeSelected();
            return true;
        case ids::kDlRemoveQueued:
            if (code != Notification::Click) return false;
            removeSelectedQueued();
            return true;
        case ids::kDlMax:
            // A field that holds no number leaves the stored limit as it was, yet the change still
            // counts as handled.
            if (code != Notification::Change) return false;
            // Applies from the next tick; running downloads are not stopped when it falls.
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kDlMax))
                settings_.set(setting::MaxDownloads, static_cast<int32_t>(*n));
            return true;
        case ids::kDlAutoClear:
            if (code != Notification::Click) return false;
            settings_.set(setting::AutoClearDownloads, dialog.checked(ids::kDlAutoClear));
            return true;
        default:
            return false;
    }
}

void DownloadsView::abortSelected() {
    Transfers& transfers = transfers_;
    const ListViewTable& shown = tables_.downloads().table();
    const bool autoClear = settings_.get(setting::AutoClearDownloads);
    // The index stays put when abortDownload returns true, so that result has to mean that the row
    // has left the list; on false the loop must step on or it would never end.
    for (int row = 0; row < transfers.downloadList().size();) {
        if (!shown.isRowSelected(row) || !transfers.abortDownload(row, autoClear)) ++row;
    }
}

void DownloadsView::clearCompleted() {
    DownloadList& rows = transfers_.downloadList();
    for (int row = 0; row < rows.size();) {
        // Selection plays no part here. With ended downloads in rows 0 and 1, removing row 0 moves
        // the second one to row 0, where the next pass finds it; stepping on would skip it.
        if (rows.at(row).ended()) {
            rows.remove(row);
        } else {
            ++row;
        }
    }
}

void DownloadsView::resumeSelected() {
    DownloadList& rows = transfers_.downloadList();
    for (int row = 0; row < rows.size();) {
        const Download& download = rows.at(row);
        if (!tables_.downloads().table().isRowSelected(row) || !download.ended()) {
            ++row;
            continue;
        }
        // The queue item is built before the removal because `download` refers to the record
        // inside the list.
        QueueItem item = queueItemAgain(download);
        rows.remove(row);
        transfers_.enqueueDownload(std::move(item));
    }
}

void DownloadsView::removeSelectedQueued() {
    DownloadQueue& queue = transfers_.queue();
    for (size_t row = 0; row < queue.size();) {
        if (!tables_.queue().table().isRowSelected(static_cast<int>(row))) {
            ++row;
            continue;
        }
        // No step forward here, since the next queued item now has this row number.
        queue.remove(row);
    }
}

}  // namespace tessorin
