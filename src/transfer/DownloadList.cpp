/*
 * Changes rows of the downloads list and reports a change once the row holds its new values. The
 * setters ignore a row that is not valid, and some also skip a value the row already holds, so
 * that no needless report goes out. A change of source goes through useSource, which keeps the
 * index, the location text and the parsed location in step.
 */
#include "transfer/DownloadList.h"

#include <algorithm>
#include <cstddef>

namespace tessorin {

QueueItem queueItemAgain(const Download& download) {
    // The item is built from the first source, not the one in use, so a new attempt starts again
    // from the best.
    const std::string& first =
        download.sources.empty() ? download.locationText : download.sources.front().locationText;
    QueueItem item = QueueItem::of(download.fileName, download.sizeText, first);
    item.sources = download.sources;
    return item;
}

int DownloadList::insertTop(Download download) {
    return insert(0, std::move(download));
}

void DownloadList::setStatus(int row, DownloadStatus status) {
    if (!valid(row)) return;
    Download& download = edit(row);
    download.status = status;
    download.progress = {};
    // An error set just before the status becomes CannotWrite therefore survives this call.
    if (status != DownloadStatus::CannotWrite) download.writeError = 0;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setWriteError(int row, int error) {
    if (!valid(row) || at(row).writeError == error) return;
    edit(row).writeError = error;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setProgress(int row, const TransferProgress& progress) {
    if (!valid(row)) return;
    Download& download = edit(row);
    download.status = DownloadStatus::Progress;
    download.progress = progress;
    download.writeError = 0;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setLocalPath(int row, const std::string& path) {
    if (!valid(row) || at(row).localPath == path) return;
    edit(row).localPath = path;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setSize(int row, const std::string& sizeText) {
    if (!valid(row)) return;
    edit(row).sizeText = sizeText;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::setPartSources(int row, std::vector<PartSource> sources) {
    if (!valid(row) || at(row).partSources == sources) return;
    edit(row).partSources = std::move(sources);
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::useSource(int row, size_t index) {
    if (!valid(row) || index >= at(row).sources.size()) return;
    Download& download = edit(row);
    download.source = index;
    download.locationText = download.sources[index].locationText;
    download.location = download.sources[index].location;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::moveOnTo(int row, size_t index) {
    if (!valid(row) || index <= at(row).source || index >= at(row).sources.size()) return;
    Download& download = edit(row);
    const auto next = download.sources.begin() + static_cast<std::ptrdiff_t>(download.source + 1);
    // Brings the chosen source to the place after the current one. With sources A B C D, A in use
    // and index 2, the order becomes A C B D, and useSource then selects C at index 1.
    std::rotate(next, download.sources.begin() + static_cast<std::ptrdiff_t>(index),
                download.sources.begin() + static_cast<std::ptrdiff_t>(index + 1));
    useSource(row, download.source + 1);
}

void DownloadList::retryLater(int row, uint32_t now) {
    if (!valid(row)) return;
    Download& download = edit(row);
    download.busySince = now;
    // The tag is written directly, so the one report below covers the tag, the time and the status
    // together.
    download.tag = kRowEnded;
    download.status = DownloadStatus::BusyRetrying;
    download.writeError = 0;
    report(RecordChange::Kind::Changed, row);
}

void DownloadList::waitForPush(int row, uint32_t now) {
    if (!valid(row)) return;
    // The time is stored before the tag, so a row marked as waiting already has it.
    edit(row).pushSince = now;
    setTag(row, kRowWaitingForPush);
}

}  // namespace tessorin
