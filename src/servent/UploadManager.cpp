#include "servent/UploadManager.h"

#include <algorithm>

#include "net/Connection.h"
#include "platform/Clock.h"
#include "servent/Events.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "share/SharedFileDatabase.h"
#include "transfer/RateLimiter.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

namespace {

// Each running upload's file bytes for this tick, shared fairly within the global limit.
void sendFileBytes(Transfers& transfers, const UploadRates& rates, uint32_t now) {
    const OwnedList<UploadTransfer>& uploads = transfers.uploads();
    if (uploads.empty()) return;
    RateLimiter& limit = transfers.uploadLimit();
    limit.setRate(rates.bytesPerSecond);
    limit.refill(now);
    const int64_t moved = shareOut(
        limit.available(), uploads.size(), transfers.nextUploadTurn(), transfers.shareScratch(),
        [&uploads](size_t i, int64_t offer) { return uploads.at(i)->sendMore(offer); });
    limit.take(moved);
}

}  // namespace

UploadRates uploadRates(Settings& settings) {
    // The check box holds the limit back without forgetting its rate.
    const bool throttled = settings.inEffect(setting::ThrottleUploads);
    return UploadRates{
        settings.limits().uploadBytesPerTick,
        throttled ? std::max<int64_t>(0, settings.inEffect(setting::UploadRate)) : 0};
}

void startUpload(UploadMediator& servent, std::unique_ptr<Connection> connection,
                 const std::string& requestLine) {
    const std::string host = remoteHostText(*connection);
    Transfers& transfers = servent.transfers();
    auto transfer = std::make_unique<UploadTransfer>(servent.clock(), transfers.uploadList(),
                                                     std::move(connection), requestLine,
                                                     *servent.database(), servent.files());
    UploadTransfer* upload = transfers.addUpload(std::move(transfer));
    // A HEAD request sends no file: it is answered, but neither counted nor shown.
    const bool shown = !upload->headOnly();
    // A request without a usable file name is still answered, but gets no row.
    if (!upload->name().empty() && shown) {
        Upload row;
        row.fileName = upload->name();
        row.host = host;
        row.status = UploadStatus::Connecting;
        row.localPath = upload->localPath();
        row.tag = tagOf(upload);
        transfers.uploadList().insertTop(std::move(row));
        if (upload->servesFile()) servent.events().uploadStarted(upload->name(), host);
    }
    servent.transfersChanged(shown ? TransferCount::Upload : TransferCount::None);
}

void serviceUploads(UploadMediator& servent) {
    Transfers& transfers = servent.transfers();
    if (transfers.uploads().empty()) return;  // an idle tick reads no clock
    const uint32_t now = servent.clock().tickCount();
    const uint32_t headerMs =
        1000u * static_cast<uint32_t>(servent.settings().limits().pendingTimeoutSeconds);
    const UploadRates rates = uploadRates(servent.settings());
    for (size_t i = 0; i < transfers.uploads().size();) {
        UploadTransfer* transfer = transfers.uploads().at(i);
        // The request's header lines are due within the time its first line had, counted
        // from when the connection began to wait; an upload that sends keeps no time-out.
        Connection* connection = transfer->connection();
        if (connection && transfer->readingRequest() && connection->hasWaitingSince() &&
            now - connection->waitingSince() >= headerMs) {
            connection->close(true);
        }
        transfer->setCeiling(rates.bytesPerTick);
        // The file's bytes go below, once every upload has been polled.
        int32_t result = transfer->poll(-1, 0);
        if (result != Connection::PollClosed && result != Connection::PollFailed) {
            ++i;
            continue;
        }
        // The row keeps the last status the transfer wrote: Complete or Error.
        UploadList& rows = transfers.uploadList();
        int row = rows.findByTag(tagOf(transfer));
        if (transfer->servesFile() && row >= 0) {
            servent.events().uploadEnded(transfer->name(),
                                         rows.at(row).host.substr(0, Upload::kReportedHostLimit),
                                         transfer->outcome() == UploadTransfer::Outcome::Complete,
                                         transfer->position() - transfer->rangeStart());
        }
        if (row >= 0) {
            if (servent.settings().get(setting::AutoClearUploads)) {
                rows.remove(row);
            } else {
                rows.setTag(row, 0);
            }
        }
        transfers.endUpload(i);  // the next transfer moves into this position
        servent.transfersChanged(TransferCount::None);
    }
    sendFileBytes(servent.transfers(), rates, now);
}

}  // namespace tessorin
