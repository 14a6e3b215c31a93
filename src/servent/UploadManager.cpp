#include "servent/UploadManager.h"

#include "net/Connection.h"
#include "servent/Events.h"
#include "servent/Transfers.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

void serviceUploads(UploadMediator& servent) {
    if (servent.transfers().uploads().empty()) return;  // an idle tick reads no clock
    const uint32_t now = servent.uploadClockMs();
    const uint32_t headerMs = servent.requestHeaderTimeoutMs();
    for (size_t i = 0; i < servent.transfers().uploads().size();) {
        UploadTransfer* transfer = servent.transfers().uploads().at(i);
        // The request's header lines are due within the time its first line had, counted
        // from when the connection began to wait; an upload that sends keeps no time-out.
        Connection* connection = transfer->connection();
        if (connection && transfer->readingRequest() && connection->hasWaitingSince() &&
            now - connection->waitingSince() >= headerMs) {
            connection->close(true);
        }
        int32_t result = transfer->poll(-1);
        if (result != Connection::PollClosed && result != Connection::PollFailed) {
            ++i;
            continue;
        }
        // The row keeps the last status the transfer wrote: Complete or Error.
        UploadList& rows = servent.transfers().uploadList();
        int row = rows.findByTag(tagOf(transfer));
        if (transfer->servesFile() && row >= 0) {
            servent.events().uploadEnded(transfer->name(),
                                         rows.at(row).host.substr(0, Upload::kReportedHostLimit),
                                         transfer->outcome() == UploadTransfer::Outcome::Complete,
                                         transfer->position() - transfer->rangeStart());
        }
        if (row >= 0) {
            if (servent.clearsEndedUploads()) {
                rows.remove(row);
            } else {
                rows.setTag(row, 0);
            }
        }
        servent.transfers().endUpload(i);  // the next transfer moves into this position
        servent.uploadEnded();
    }
}

}  // namespace tessorin
