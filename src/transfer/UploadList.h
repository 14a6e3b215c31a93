#pragma once
#include <string>
#include <vector>

#include "model/RecordList.h"
#include "model/RowTag.h"
#include "transfer/TransferProgress.h"

namespace tessorin {

// What an upload's Status column says; the texts exist only in the ui layer.
enum class UploadStatus {
    Connecting,  // "Connecting": the request is being read
    Progress,    // running: the progress, shown as "37% (84.2 kB/s)"
    Complete,    // "Complete": every announced byte went out
    Error,       // "Error"
};

// One row of the uploads list: the record the list shows.
struct Upload {
    // How much of the host an ended upload's report carries.
    static constexpr size_t kReportedHostLimit = 63;

    std::string fileName;  // the requested name
    std::string host;      // the other servent's address
    UploadStatus status = UploadStatus::Connecting;
    TransferProgress progress;  // while status is Progress: how far the file went out
    std::string localPath;      // the shared file served; empty when none is
    RowTag tag = 0;             // the running transfer; 0 once it ended

    bool ended() const { return tag == 0; }
};

// The uploads list: its records, top first. Every change goes through here and is reported
// after it (RecordList::changed). User-interface thread only.
class UploadList : public RecordList<Upload> {
  public:
    // A new row at the top (index 0).
    int insertTop(Upload upload);
    // A status other than Progress; the progress the row held is forgotten.
    void setStatus(int row, UploadStatus status);
    // The row's transfer runs: status Progress with `progress`.
    void setProgress(int row, const TransferProgress& progress);
};

}  // namespace tessorin
