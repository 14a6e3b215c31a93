/*
 * Runs the uploads dialog over the servent's shared upload list. Opening it ties the list control
 * to the rows and adds the columns; clicks then abort, clear or change the auto clear setting, and
 * closing it stores the column widths.
 */
#include "ui/UploadsView.h"

#include <iterator>

#include "net/Connection.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "transfer/UploadTransfer.h"
#include "ui/Columns.h"
#include "ui/ListTables.h"

namespace tessorin {

namespace {

constexpr ListColumn kColumns[] = {
    {"File", setting::width::UploadFile},
    {"Host", setting::width::UploadHost},
    {"Status", setting::width::UploadStatus},
};
// Ties the number of headers here to the column count of the uploads table, so adding a column to
// one alone fails to compile.
static_assert(std::size(kColumns) == upload_columns::kCount);

}  // namespace

UploadsView::UploadsView(Settings& settings, Transfers& transfers, MainWindow& mainWindow)
    : View(settings, mainWindow, kUploadsViewDialog), transfers_(transfers) {}

void UploadsView::initDialog(Dialog& dialog) {
    dialog.setChecked(ids::kUpAutoClear, settings_.get(setting::AutoClearUploads));
    prepareList(ids::kUpList, tables_.uploads().viewTable());
    addColumns(tables_.uploads().viewTable(), kColumns);
}

void UploadsView::destroyDialog(Dialog&) {
    storeColumnWidths(tables_.uploads().table(), kColumns);
}

bool UploadsView::command(Dialog& dialog, int id, Notification code, int) {
    if (code != Notification::Click) return false;
    switch (id) {
        case ids::kUpKill:
            killSelected();
            return true;
        case ids::kUpClear:
            clearCompleted();
            return true;
        case ids::kUpAutoClear:
            // Rows that ended earlier stay; the upload manager reads the setting at each end.
            settings_.set(setting::AutoClearUploads, dialog.checked(ids::kUpAutoClear));
            return true;
        default:
            return false;
    }
}

void UploadsView::killSelected() {
    const UploadList& rows = transfers_.uploadList();
    for (int row = 0; row < rows.size(); ++row) {
        const Upload& upload = rows.at(row);
        // Ended uploads are skipped even when selected; the others are aborted by their tag, not
        // their row number.
        if (!tables_.uploads().table().isRowSelected(row) || upload.ended()) continue;
        transfers_.abortUpload(upload.tag);
    }
}

void UploadsView::clearCompleted() {
    UploadList& rows = transfers_.uploadList();
    // The index advances only past a row that stays, because a removal brings the next row to the
    // same index. With ended, ended, running, row 0 is removed twice and the index then steps over
    // the running one.
    for (int row = 0; row < rows.size();) {
        if (rows.at(row).ended()) {
            rows.remove(row);
        } else {
            ++row;
        }
    }
}

}  // namespace tessorin
