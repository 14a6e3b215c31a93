/*
 * Adds uploads at row 0 and updates a row's status, ignoring rows that are not valid.
 */
#include "transfer/UploadList.h"

namespace tessorin {

int UploadList::insertTop(Upload upload) {
    return insert(0, std::move(upload));
}

void UploadList::setStatus(int row, UploadStatus status, const std::string& progress) {
    if (!valid(row)) return;
    Upload& upload = edit(row);
    upload.status = status;
    // Text given with another status is dropped, so no old percentage outlives Progress.
    upload.progress = status == UploadStatus::Progress ? progress : std::string();
    report(RecordChange::Kind::Changed, row);
}

}  // namespace tessorin
