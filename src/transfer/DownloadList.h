#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/RecordList.h"
#include "model/RowTag.h"
#include "peer/Location.h"
#include "transfer/DownloadSource.h"
#include "transfer/QueueItem.h"
#include "transfer/TransferProgress.h"

namespace tessorin {

// What a download's Status column says; the texts exist only in the ui layer.
enum class DownloadStatus {
    Connecting,        // "Connecting": the source is being dialled
    ConnectingPushed,  // "Connecting(2)": the source connected back after a Push
    Downloading,       // "Downloading": the reply's body begins
    Progress,          // running: the progress, shown as "52% (205.1 kB/s)"
    Complete,          // "Complete": the whole file arrived
    Error,             // "Error"
    ErrorResponse,     // "Error Resp": the source refused the request
    Requesting,        // "Requesting": the source was never reached; a Push may be waited for
    NotFound,          // "Not Found"
    Busy,              // "Busy"
    BusyRetrying,      // "Busy, retrying": refused, or closed before any byte; asked again later
    CannotWrite,       // "Can't Write"
};

// The row tags of a download besides its running transfer's address.
inline constexpr RowTag kRowEnded = 0;
inline constexpr RowTag kRowWaitingForPush = 1;

// One source of a download that fetches parts from several at once, as its row shows it.
struct PartSource {
    std::string label;           // "address:port"
    bool running = false;        // fetching a part now
    bool disagreed = false;      // dropped: its bytes differed from the other sources'
    int64_t bytesPerSecond = 0;  // while running
    bool operator==(const PartSource&) const = default;
};

// One row of the downloads list: the record the list shows.
struct Download {
    std::string fileName;
    std::string sizeText;  // bytes in decimal, "?" for a restored item; shown as it is
    std::string
        locationText;   // "address:port:index:servent id" of the source in use; shown and saved
    Location location;  // locationText parsed
    // Every source known to hold the file, best first (empty for a download of one location),
    // and the index of the one in use, whose location locationText holds. The sources before
    // it failed during this attempt; a failed source hands the download to the next.
    DownloadSources sources{};
    size_t source = 0;
    DownloadStatus status = DownloadStatus::Connecting;
    TransferProgress progress;  // while status is Progress: how far the file came
    // While parts come from several sources at once, and after: each of them (empty for a
    // download from one source). The progress's rate is theirs together.
    std::vector<PartSource> partSources{};
    // The file the download writes (or wrote), once a transfer chose it; empty before.
    std::string localPath;
    // While the status is CannotWrite: why, as the failing call of the system said (an errno,
    // ENOSPC for a full disk); 0 otherwise or when it is not known.
    int writeError = 0;
    RowTag tag = kRowEnded;  // the running transfer, kRowEnded or kRowWaitingForPush
    // The tick count of the Push the row waits to be answered; none when no Push was sent.
    std::optional<uint32_t> pushSince;
    // The tick count at which a busy source refused the row ("Busy, retrying").
    std::optional<uint32_t> busySince;

    bool running() const { return tag != kRowEnded && tag != kRowWaitingForPush; }
    bool waitingForPush() const { return tag == kRowWaitingForPush; }
    bool ended() const { return tag == kRowEnded; }
    // A source after the one in use remains to be tried.
    bool hasNextSource() const { return source + 1 < sources.size(); }
};

// The rules the download service decides by, from the status alone.
// A row whose source was never reached holds a download slot while it waits for a Push.
inline bool holdsDownloadSlot(DownloadStatus status) {
    return status == DownloadStatus::Requesting;
}
// A transfer that ended without ever reaching its source falls back to a Push.
inline bool fallsBackToPush(DownloadStatus status) {
    return status == DownloadStatus::Requesting;
}
// The source was busy: the row goes back to the queue by itself; not a failure yet.
inline bool retriesLater(DownloadStatus status) {
    return status == DownloadStatus::BusyRetrying;
}
// The file arrived whole: the download is not restored at the next start, and with
// "autocleardl" on its row leaves the list.
inline bool isComplete(DownloadStatus status) {
    return status == DownloadStatus::Complete;
}

// The queue item that asks for `download` again: its file, size and every source, from the
// best (its location alone when it knows no others).
QueueItem queueItemAgain(const Download& download);

// The downloads list: its records, top first. Every change goes through here and is reported
// after it (RecordList::changed). User-interface thread only.
class DownloadList : public RecordList<Download> {
  public:
    // A new row at the top (index 0): file, size, status, location and tag as given.
    int insertTop(Download download);
    // A status other than Progress; the progress the row held is forgotten, and so is the
    // write error unless the status is CannotWrite.
    void setStatus(int row, DownloadStatus status);
    // The row's transfer runs: status Progress with `progress`.
    void setProgress(int row, const TransferProgress& progress);
    // Why the row's file could not be written (an errno), kept with status CannotWrite.
    void setWriteError(int row, int error);
    // The file the row's transfer writes.
    void setLocalPath(int row, const std::string& path);
    void setSize(int row, const std::string& sizeText);
    // The sources the row's parts come from, as they stand now.
    void setPartSources(int row, std::vector<PartSource> sources);
    // The row goes on with source `index` of its sources (shown in its location); nothing for
    // an index outside them.
    void useSource(int row, size_t index);
    // The row goes on with source `index`, one after the source in use: it becomes the next
    // source, those it passes over keep their order after it. Nothing for an index outside.
    void moveOnTo(int row, size_t index);
    // The row's Push went out at `now`: it waits with kRowWaitingForPush.
    void waitForPush(int row, uint32_t now);
    // The source was busy: the row ends "Busy, retrying", to go back to the queue later.
    void retryLater(int row, uint32_t now);
};

}  // namespace tessorin
