#include "transfer/DownloadList.h"

#include "model/Columns.h"

namespace tessorin {

std::string statusText(DownloadStatus status, const std::string& progress) {
    switch (status) {
        case DownloadStatus::Connecting:
            return "Connecting";
        case DownloadStatus::ConnectingPushed:
            return "Connecting(2)";
        case DownloadStatus::Downloading:
            return "Downloading";
        case DownloadStatus::Progress:
            return progress;
        case DownloadStatus::Complete:
            return "Complete";
        case DownloadStatus::Error:
            return "Error";
        case DownloadStatus::ErrorResponse:
            return "Error Resp";
        case DownloadStatus::Requesting:
            return "Requesting";
        case DownloadStatus::NotFound:
            return "Not Found";
        case DownloadStatus::Busy:
            return "Busy";
        case DownloadStatus::CannotWrite:
            return "Can't Write";
    }
    return {};
}

int DownloadList::insertTop(Download download) {
    int row = table_.insertRow(0, download.fileName, download.tag);
    table_.setCellText(row, download_columns::kSize, download.sizeText);
    table_.setCellText(row, download_columns::kStatus,
                       statusText(download.status, download.progress));
    table_.setCellText(row, download_columns::kLocation, download.locationText);
    rows_.insert(rows_.begin(), std::move(download));
    return row;
}

void DownloadList::setStatus(int row, DownloadStatus status, const std::string& progress) {
    if (!valid(row)) return;
    Download& download = rows_[static_cast<size_t>(row)];
    download.status = status;
    download.progress = status == DownloadStatus::Progress ? progress : std::string();
    table_.setCellText(row, download_columns::kStatus, statusText(status, download.progress));
}

void DownloadList::setSize(int row, const std::string& sizeText) {
    if (!valid(row)) return;
    rows_[static_cast<size_t>(row)].sizeText = sizeText;
    table_.setCellText(row, download_columns::kSize, sizeText);
}

void DownloadList::waitForPush(int row, uint32_t now) {
    if (!valid(row)) return;
    rows_[static_cast<size_t>(row)].pushSince = now;
    setTag(row, kRowWaitingForPush);
}

}  // namespace tessorin
