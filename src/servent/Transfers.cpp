#include "servent/Transfers.h"

#include "net/Connection.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

Transfers::Transfers() = default;

Transfers::~Transfers() {
    // Members are destroyed in reverse order, so without this call uploads would end before
    // downloads, and after the row lists and queue were gone.
    closeAll();
}

DownloadTransfer* Transfers::addDownload(std::unique_ptr<DownloadTransfer> transfer) {
    return downloads_.append(std::move(transfer));
}

void Transfers::endDownload(size_t index) {
    downloads_.erase(index);
}

DownloadTransfer* Transfers::runningDownload(RowTag tag) const {
    for (size_t i = 0; i < downloads_.size(); ++i) {
        if (tagOf(downloads_.at(i)) == tag) return downloads_.at(i);
    }
    return nullptr;
}

void Transfers::abortUpload(RowTag tag) {
    if (UploadTransfer* transfer = runningUpload(tag)) {
        if (Connection* connection = transfer->connection()) connection->close(true);
    }
}

bool Transfers::abortDownload(int row, bool autoClear) {
    const Download& download = downloadList_.at(row);
    if (download.ended()) return false;
    if (download.waitingForPush()) {
        // Nothing is sent to the other servent; the row just stops waiting.
        if (autoClear) {
            downloadList_.remove(row);
            return true;
        }
        downloadList_.setTag(row, kRowEnded);
        downloadList_.setStatus(row, DownloadStatus::Error);
    } else if (DownloadTransfer* transfer = runningDownload(download.tag)) {
        transfer->stop();
    }
    return false;
}

UploadTransfer* Transfers::addUpload(std::unique_ptr<UploadTransfer> transfer) {
    return uploads_.append(std::move(transfer));
}

void Transfers::endUpload(size_t index) {
    uploads_.erase(index);
}

UploadTransfer* Transfers::runningUpload(RowTag tag) const {
    for (size_t i = 0; i < uploads_.size(); ++i) {
        if (tagOf(uploads_.at(i)) == tag) return uploads_.at(i);
    }
    return nullptr;
}

void Transfers::closeAll() {
    downloads_.clear();
    uploads_.clear();
}

}  // namespace tessorin
