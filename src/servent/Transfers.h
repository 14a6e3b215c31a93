#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "model/OwnedList.h"
#include "model/RowTag.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadQueue.h"
#include "transfer/RateLimiter.h"
#include "transfer/UploadList.h"

namespace tessorin {

class DownloadTransfer;
class UploadTransfer;

// The registry of transfers: the running downloads and uploads, in the order they started,
// the downloads list and the queue behind the downloads view, and the uploads list. The
// services start and end transfers here; the views and front ends read them.
// User-interface thread only.
class Transfers {
  public:
    Transfers();
    // Ends what closeAll has not.
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    const OwnedList<DownloadTransfer>& downloads() const { return downloads_; }
    DownloadTransfer* addDownload(std::unique_ptr<DownloadTransfer> transfer);
    // Destroys the download at `index`; the next one moves into its place.
    void endDownload(size_t index);
    // The running download a row's tag names, or null.
    DownloadTransfer* runningDownload(RowTag tag) const;

    const OwnedList<UploadTransfer>& uploads() const { return uploads_; }
    UploadTransfer* addUpload(std::unique_ptr<UploadTransfer> transfer);
    // Destroys the upload at `index`; the next one moves into its place.
    void endUpload(size_t index);
    // The running upload a row's tag names, or null.
    UploadTransfer* runningUpload(RowTag tag) const;
    // The user's Kill of the upload a row's tag names: its connection closes, and the upload
    // ends with "Error" at its next poll, where the upload manager settles its row. Nothing
    // when no upload runs for the tag.
    void abortUpload(RowTag tag);

    DownloadList& downloadList() { return downloadList_; }
    const DownloadList& downloadList() const { return downloadList_; }
    DownloadQueue& queue() { return queue_; }
    const DownloadQueue& queue() const { return queue_; }
    UploadList& uploadList() { return uploadList_; }
    const UploadList& uploadList() const { return uploadList_; }

    // Appends a download to the tail of the queue; the download manager starts it when a slot
    // is free.
    void enqueueDownload(QueueItem item) { queue_.append(std::move(item)); }
    // The user's Abort of the download at `row` of the downloads list: a running transfer's
    // connection closes (the transfer ends at its next poll and the download manager settles
    // its row); a row waiting for a Push stops waiting, ending "Error", or goes when
    // `autoClear`. True when the row went. Ended rows are left alone.
    bool abortDownload(int row, bool autoClear);

    // The limits all uploads and all downloads share, and whose turn it is to be offered
    // first (a byte of a tick's remainder): one further each tick.
    RateLimiter& uploadLimit() { return uploadLimit_; }
    RateLimiter& downloadLimit() { return downloadLimit_; }
    size_t nextUploadTurn() { return uploadTurn_++; }
    size_t nextDownloadTurn() { return downloadTurn_++; }
    // Scratch room for the tick's fair division, kept so that a tick allocates nothing.
    std::vector<size_t>& shareScratch() { return shareScratch_; }

    // Destroys every transfer, downloads first; each closes its file and connection. The
    // lists keep their rows.
    void closeAll();

  private:
    OwnedList<DownloadTransfer> downloads_;
    OwnedList<UploadTransfer> uploads_;
    DownloadList downloadList_;
    DownloadQueue queue_;
    UploadList uploadList_;
    RateLimiter uploadLimit_;
    RateLimiter downloadLimit_;
    size_t uploadTurn_ = 0;
    size_t downloadTurn_ = 0;
    std::vector<size_t> shareScratch_;
};

}  // namespace tessorin
