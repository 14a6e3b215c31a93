#include "ui/UploadsView.h"

#include <iterator>

#include "net/Connection.h"
#include "servent/Servent.h"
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
static_assert(std::size(kColumns) == upload_columns::kCount);

}  // namespace

UploadsView::UploadsView(Servent& servent, MainWindow& mainWindow)
    : View(servent, mainWindow, kUploadsViewDialog) {}

void UploadsView::initDialog(Dialog& dialog) {
    dialog.setChecked(ids::kUpAutoClear, servent_.settings().get(setting::AutoClearUploads));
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
            servent_.settings().set(setting::AutoClearUploads, dialog.checked(ids::kUpAutoClear));
            return true;
        default:
            return false;
    }
}

void UploadsView::killSelected() {
    const UploadList& rows = servent_.transfers().uploadList();
    for (int row = 0; row < rows.size(); ++row) {
        const Upload& upload = rows.at(row);
        if (!tables_.uploads().table().isRowSelected(row) || upload.ended()) continue;
        // The upload ends with "Error" at its next poll; the manager settles the row.
        if (UploadTransfer* transfer = servent_.transfers().runningUpload(upload.tag)) {
            if (Connection* connection = transfer->connection()) connection->close(true);
        }
    }
}

void UploadsView::clearCompleted() {
    UploadList& rows = servent_.transfers().uploadList();
    for (int row = 0; row < rows.size();) {
        if (rows.at(row).ended()) {
            rows.remove(row);
        } else {
            ++row;
        }
    }
}

}  // namespace tessorin
