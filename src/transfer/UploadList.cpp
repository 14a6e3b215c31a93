#include "transfer/UploadList.h"

#include "model/Columns.h"

namespace tessorin {

std::string statusText(UploadStatus status, const std::string& progress) {
    switch (status) {
        case UploadStatus::Connecting:
            return "Connecting";
        case UploadStatus::Progress:
            return progress;
        case UploadStatus::Complete:
            return "Complete";
        case UploadStatus::Error:
            return "Error";
    }
    return {};
}

int UploadList::insertTop(Upload upload) {
    int row = table_.insertRow(0, upload.fileName, upload.tag);
    table_.setCellText(row, upload_columns::kHost, upload.host);
    table_.setCellText(row, upload_columns::kStatus, statusText(upload.status, upload.progress));
    rows_.insert(rows_.begin(), std::move(upload));
    return row;
}

void UploadList::setStatus(int row, UploadStatus status, const std::string& progress) {
    if (!valid(row)) return;
    Upload& upload = rows_[static_cast<size_t>(row)];
    upload.status = status;
    upload.progress = status == UploadStatus::Progress ? progress : std::string();
    table_.setCellText(row, upload_columns::kStatus, statusText(status, upload.progress));
}

}  // namespace tessorin
