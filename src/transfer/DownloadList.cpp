/*
 * Adds download rows and edits them by index; an invalid index changes nothing.
 */
#include "transfer/DownloadList.h"

namespace tessorin {

int DownloadList::insertTop(Download download) {
    return insert(0, std::move(download));
}

void DownloadList::setStatus(int row, DownloadStatus status, const std::string& progress) {
    if (!valid(row)) return;
    Download& download = edit(row);
    download.status = status;
    // Any other status clears the text, so "52%" does not outlive a change to Complete.
    download.progress = status == DownloadStatus::Progress ? progress : std::string();
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setSize(int row, const std::string& sizeText) {
    if (!valid(row)) return;
    edit(row).sizeText = sizeText;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::waitForPush(int row, uint32_t now) {
    if (!valid(row)) return;
    // Stored before the tag, so a row tagged as waiting already has its tick.
    edit(row).pushSince = now;
    setTag(row, kRowWaitingForPush);
}

}  // namespace tessorin
