/*
 * Changes rows in place and reports each change afterwards; setters ignore an invalid row.
 */
#include "transfer/UploadList.h"

namespace tessorin {

int UploadList::insertTop(Upload upload) {
    return insert(0, std::move(upload));
}

void UploadList::setStatus(int row, UploadStatus status) {
    if (!valid(row)) return;
    Upload& upload = edit(row);
    upload.status = status;
    // Cleared so that an ended row keeps no old figures.
    upload.progress = {};
    report(RecordChange::Kind::Changed, row);
}

void UploadList::setProgress(int row, const TransferProgress& progress) {
    if (!valid(row)) return;
    Upload& upload = edit(row);
    upload.status = UploadStatus::Progress;
    upload.progress = progress;
    // One report, after both fields are set, so they show together.
    report(RecordChange::Kind::Changed, row);
}

}  // namespace tessorin
