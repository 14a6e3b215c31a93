#include "ui/UploadsView.h"

#include <iterator>

#include "model/Columns.h"
#include "net/Connection.h"
#include "servent/Servent.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

namespace {

constexpr ListColumn kColumns[] = {
    {"File", setting::width::UploadFile},
    {"Host", setting::width::UploadHost},
    {"Status", setting::width::UploadStatus},
};
static_assert(std::size(kColumns) == upload_columns::kCount);

}  // namespace

UploadsView::UploadsView(Servent& app, MainWindow& mainWindow)
    : View(app, mainWindow, kUploadsViewDialog) {}

void UploadsView::initDialog(Dialog& dialog) {
    dialog.setChecked(ids::kUpAutoClear, app_.settings().get(setting::AutoClearUploads));
    prepareList(ids::kUpList, app_.transfers().uploadList());
    addColumns(app_.transfers().uploadList(), kColumns);
}

void UploadsView::destroyDialog(Dialog&) {
    storeColumnWidths(app_.transfers().uploadList(), kColumns);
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
            app_.settings().set(setting::AutoClearUploads, dialog.checked(ids::kUpAutoClear));
            return true;
        default:
            return false;
    }
}

void UploadsView::killSelected() {
    const ListViewTable& rows = app_.transfers().uploadList();
    for (int row = 0; row < rows.rowCount(); ++row) {
        RowTag tag = rows.rowTag(row);
        if (!rows.isRowSelected(row) || tag == 0) continue;
        // The upload ends with "Error" at its next poll; the manager settles the row.
        if (UploadTransfer* transfer = app_.transfers().runningUpload(tag)) {
            if (Connection* connection = transfer->connection()) connection->close(true);
        }
    }
}

void UploadsView::clearCompleted() {
    ListViewTable& rows = app_.transfers().uploadList();
    for (int row = 0; row < rows.rowCount();) {
        if (rows.rowTag(row) == 0) {
            rows.deleteRow(row);
        } else {
            ++row;
        }
    }
}

}  // namespace tessorin
