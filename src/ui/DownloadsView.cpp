#include "ui/DownloadsView.h"

#include <iterator>
#include <optional>

#include "model/Columns.h"
#include "model/ListViewTable.h"
#include "net/Connection.h"
#include "servent/DownloadManager.h"
#include "servent/Servent.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/QueueItem.h"

namespace tessorin {

namespace {

constexpr ListColumn kDownloadColumns[] = {
    {"File", setting::width::DownloadFile},
    {"Size", setting::width::DownloadSize},
    {"Status", setting::width::DownloadStatus},
    {"Location", setting::width::DownloadLocation},
};
static_assert(std::size(kDownloadColumns) == download_columns::kCount);
constexpr ListColumn kQueueColumns[] = {
    {"File", setting::width::QueueFile},
    {"Size", setting::width::QueueSize},
    {"Location", setting::width::QueueLocation},
};
static_assert(std::size(kQueueColumns) == queue_columns::kCount);

}  // namespace

DownloadsView::DownloadsView(Servent& app, MainWindow& mainWindow)
    : View(app, mainWindow, kDownloadsViewDialog) {}

void DownloadsView::initDialog(Dialog& dialog) {
    // Whether completed downloads leave the list by themselves.
    dialog.setChecked(ids::kDlAutoClear, app_.settings().get(setting::AutoClearDownloads));
    // The limit; showing it stores it through the field's handler.
    dialog.setUnsigned(ids::kDlMax,
                       static_cast<uint32_t>(app_.settings().load(setting::MaxDownloads)));
    // The columns of both lists.
    prepareList(ids::kDlList, app_.downloadList);
    addColumns(app_.downloadList, kDownloadColumns);
    prepareList(ids::kDlQueueList, app_.downloadQueueList);
    addColumns(app_.downloadQueueList, kQueueColumns);
}

void DownloadsView::destroyDialog(Dialog&) {
    storeColumnWidths(app_.downloadList, kDownloadColumns);
    storeColumnWidths(app_.downloadQueueList, kQueueColumns);
}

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
            if (code != Notification::Change) return false;
            // Applies from the next tick; running downloads are not stopped when it falls.
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kDlMax))
                app_.settings().set(setting::MaxDownloads, static_cast<int32_t>(*n));
            return true;
        case ids::kDlAutoClear:
            if (code != Notification::Click) return false;
            app_.settings().set(setting::AutoClearDownloads, dialog.checked(ids::kDlAutoClear));
            return true;
        default:
            return false;
    }
}

DownloadTransfer* DownloadsView::runningTransfer(RowTag tag) const {
    for (size_t i = 0; i < app_.downloads.size(); ++i) {
        DownloadTransfer* transfer = app_.downloads.at(i);
        if (tagOf(transfer) == tag) return transfer;
    }
    return nullptr;
}

void DownloadsView::abortSelected() {
    ListViewTable& rows = app_.downloadList;
    for (int row = 0; row < rows.rowCount();) {
        RowTag tag = rows.rowTag(row);
        if (!rows.isRowSelected(row) || tag == kRowEnded) {
            ++row;
            continue;
        }
        if (tag == kRowWaitingForPush) {
            // Nothing is sent to the other servent; the row just stops waiting.
            if (app_.settings().get(setting::AutoClearDownloads)) {
                rows.deleteRow(row);
                continue;
            }
            rows.setRowTag(row, kRowEnded);
            rows.setCellText(row, download_columns::kStatus, "Error");
        } else if (DownloadTransfer* transfer = runningTransfer(tag)) {
            // The transfer ends at its next poll and the manager settles its row.
            if (Connection* connection = transfer->connection()) connection->close(true);
        }
        ++row;
    }
}

void DownloadsView::clearCompleted() {
    ListViewTable& rows = app_.downloadList;
    for (int row = 0; row < rows.rowCount();) {
        if (rows.rowTag(row) == kRowEnded) {
            rows.deleteRow(row);
        } else {
            ++row;
        }
    }
}

void DownloadsView::resumeSelected() {
    ListViewTable& rows = app_.downloadList;
    for (int row = 0; row < rows.rowCount();) {
        if (!rows.isRowSelected(row) || rows.rowTag(row) != kRowEnded) {
            ++row;
            continue;
        }
        QueueItem item;
        item.fileName = rows.cellText(row, download_columns::kFile, 260);
        item.sizeText = rows.cellText(row, download_columns::kSize, 64);
        item.location = rows.cellText(row, download_columns::kLocation, 512);
        rows.deleteRow(row);
        enqueueDownload(app_, item);
    }
}

void DownloadsView::removeSelectedQueued() {
    ListViewTable& rows = app_.downloadQueueList;
    for (int row = 0; row < rows.rowCount();) {
        if (!rows.isRowSelected(row)) {
            ++row;
            continue;
        }
        rows.deleteRow(row);
        if (static_cast<size_t>(row) < app_.downloadQueue.size()) {
            app_.downloadQueue.erase(app_.downloadQueue.begin() + row);
        }
    }
}

}  // namespace tessorin
