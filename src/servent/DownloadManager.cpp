#include "servent/DownloadManager.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/Listener.h"
#include "peer/HostCatcher.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Decimal.h"
#include "platform/Files.h"
#include "servent/NetFile.h"
#include "servent/Servent.h"
#include "servent/StatusPanels.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/HttpText.h"

namespace tessorin {

namespace {

// Asks the servent named in the row's location, by a Push flooded to every peer, to connect to
// this servent. The row waits for that connection (kRowWaitingForPush) when the Push went out.
void pushFallback(Servent& servent, int row) {
    if (!servent.listener() || !servent.peerNetwork())
        return;  // only a listening servent can be reached back
    uint16_t port = servent.listener()->port();

    uint32_t address = 0;
    if (int32_t forced = servent.settings().forcedAddress(); forced != -1) {
        address = static_cast<uint32_t>(forced);
    } else if (servent.peerNetwork()->linkCount() > 0 &&
               servent.peerNetwork()->link(0)->connection()) {
        address = servent.peerNetwork()->link(0)->connection()->localAddress();
    }

    DownloadList& rows = servent.transfers().downloadList();
    const Location& where = rows.at(row).location;
    Guid holder;
    if (!where.valid || !guidFromHex(where.serventId, holder)) return;

    PushInfo info;
    info.serventId = holder;
    info.fileIndex = where.fileIndex;
    info.ip = address;
    info.port = port;
    PayloadRef payload = encodePush(info);
    if (!payload) return;
    MessageRecord record;
    record.function = kPush;
    record.payload = payload;
    record.payloadLength = payload->length;
    servent.peerNetwork()->send(record, servent.settings().inEffect(setting::MyTtl));
    rows.waitForPush(row, servent.clock().tickCount());
}

// A row waiting for a pushed connection that has not come within "stalltimeout" ends as
// "Error", which frees its download slot; the download can be resumed later.
void expirePushWaits(Servent& servent) {
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(servent.limits().stallTimeoutSeconds);
    DownloadList& rows = servent.transfers().downloadList();
    std::optional<uint32_t> now;  // read only when a row waits: an idle tick reads no clock
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (!download.waitingForPush() || !download.pushSince) continue;
        if (!now) now = servent.clock().tickCount();
        if (*now - *download.pushSince < allowedMs) continue;
        rows.setTag(row, kRowEnded);
        rows.setStatus(row, DownloadStatus::Error);
    }
}

std::string hostKey(const Location& where) {
    return where.host + ":" + std::to_string(where.port);
}

// Rows a busy source refused go back to the queue once "busyretry" seconds have passed.
void requeueBusyRows(Servent& servent) {
    DownloadList& rows = servent.transfers().downloadList();
    std::optional<uint32_t> now;  // read only when a row waits: an idle tick reads no clock
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(servent.limits().busyRetrySeconds);
    for (int row = 0; row < rows.size();) {
        const Download& download = rows.at(row);
        if (download.status != DownloadStatus::BusyRetrying || !download.ended() ||
            !download.busySince) {
            ++row;
            continue;
        }
        if (!now) now = servent.clock().tickCount();
        if (*now - *download.busySince < allowedMs) {
            ++row;
            continue;
        }
        QueueItem item = queueItemAgain(download);
        rows.remove(row);
        servent.transfers().queue().append(std::move(item));
    }
}

void startQueuedItems(Servent& servent) {
    Transfers& transfers = servent.transfers();
    DownloadQueue& queue = transfers.queue();
    DownloadList& rows = transfers.downloadList();
    if (queue.empty()) return;
    const int64_t most = servent.settings().inEffect(setting::MaxDownloads);
    int64_t waiting = 0;
    if (static_cast<int64_t>(transfers.downloads().size()) < most) {
        for (int row = 0; row < rows.size(); ++row) {
            if (holdsDownloadSlot(rows.at(row).status)) ++waiting;
        }
    }

    // Downloads running from each host ("address:port"): beyond the bound, a host's further
    // items wait in the queue, and items of other hosts behind them start first.
    std::unordered_map<std::string, int32_t> perHost;
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (download.running() && download.location.valid) ++perHost[hostKey(download.location)];
    }
    size_t next = 0;
    while (next < queue.size() &&
           static_cast<int64_t>(transfers.downloads().size()) + waiting < most) {
        Location where = Location::parse(queue.at(next).location);
        if (where.valid && perHost[hostKey(where)] >= servent.limits().downloadsPerHost) {
            ++next;
            continue;
        }
        QueueItem item = queue.at(next);
        queue.remove(next);
        if (!where.valid) continue;  // dropped without a row
        ++perHost[hostKey(where)];
        const Location shown = where;

        // A private or loopback address outside this servent's networks cannot be dialled;
        // a listening servent asks for a Push at once instead (an empty host fails at the
        // first poll, before any connection attempt).
        if (servent.listener() && isReachableAddress(servent, where.host) == 0) where.host.clear();

        std::string path = "/get/" + std::to_string(where.fileIndex) + "/" + item.fileName;

        auto connection = std::make_unique<Connection>();
        connection->openOutgoing(where.host, where.port, servent.resolver());

        countDownload(servent.stats(), servent.fields());

        auto transfer = std::make_unique<DownloadTransfer>(
            downloadContext(servent), std::move(connection), path, downloadDirectory(servent), true,
            announcedSize(item.sizeText));
        DownloadTransfer* running = transfers.addDownload(std::move(transfer));
        showConnectionCounts(servent);

        Download download;
        download.fileName = item.fileName;
        download.sizeText = item.sizeText;
        download.locationText = item.location;
        download.location = shown;
        download.source = sourceIndexOf(item.sources, item.location);
        if (download.source < item.sources.size())
            download.sources = std::move(item.sources);
        else
            download.source = 0;
        download.status = DownloadStatus::Connecting;
        download.localPath = running->localPath();
        download.tag = tagOf(running);
        rows.insertTop(std::move(download));
        servent.events().downloadStarted(item.fileName, item.sizeText,
                                         where.host + ":" + std::to_string(where.port));
    }
}

void settleRunning(Servent& servent) {
    Transfers& transfers = servent.transfers();
    if (transfers.downloads().empty()) return;  // an idle tick reads no clock
    DownloadList& rows = transfers.downloadList();
    const uint32_t now = servent.clock().tickCount();
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(servent.limits().stallTimeoutSeconds);
    const uint32_t connectMs =
        1000u * static_cast<uint32_t>(servent.limits().connectTimeoutSeconds);
    for (size_t i = 0; i < transfers.downloads().size();) {
        DownloadTransfer* transfer = transfers.downloads().at(i);
        // A source that accepted the connection and then sends nothing for "stalltimeout"
        // would hold the slot for ever: the download ends with "Error", to be resumed later.
        // A source not reached within "connecttimeout" (one behind a firewall that drops the
        // connection answers nothing at all) is given up while the row still says
        // "Requesting", so the download falls back to a Push.
        Connection* connection = transfer->connection();
        if (connection && !transfer->failed()) {
            const bool up = connection->established();
            if (connection->quietFor(now) >= (up ? allowedMs : connectMs)) transfer->abandon();
        }
        int32_t result = transfer->poll(-1);
        if (result != Connection::PollClosed && result != Connection::PollFailed) {
            ++i;
            continue;
        }
        int row = rows.findByTag(tagOf(transfer));
        if (row >= 0) {
            const DownloadStatus ended = rows.at(row).status;
            rows.setTag(row, kRowEnded);
            // A source that refused as busy, or took the connection and closed it before a
            // byte (a holder out of room), is asked again later rather than given up.
            if (ended == DownloadStatus::Busy ||
                (ended == DownloadStatus::Error && transfer->closedBeforeAnyByte())) {
                rows.retryLater(row, now);
            } else if (fallsBackToPush(ended)) {
                pushFallback(servent, row);
                if (!rows.at(row).waitingForPush()) rows.setStatus(row, DownloadStatus::Error);
            }
            const Download& download = rows.at(row);
            servent.events().downloadEnded(
                download.fileName,
                download.location.host + ":" + std::to_string(download.location.port),
                download.status, download.waitingForPush(), transfer->totalSize(),
                transfer->attemptBytes(),
                servent.clock().tickCount() - transfer->attemptStartTick());
            if (download.ended() && isComplete(ended) &&
                servent.settings().get(setting::AutoClearDownloads)) {
                rows.remove(row);
            }
        }
        transfers.endDownload(i);  // the next transfer moves into this position
        showConnectionCounts(servent);
    }
}

}  // namespace

DownloadContext downloadContext(Servent& servent) {
    int32_t otherNames = servent.settings().get(setting::OtherNames);
    return DownloadContext{servent.clock(), servent.transfers().downloadList(),
                           servent.createdFiles(), otherNames, servent.files()};
}

int64_t announcedSize(const std::string& sizeText) {
    DecimalDigits digits = readDecimalDigits(sizeText, 0, INT64_MAX);
    if (digits.count == 0 || digits.end != sizeText.size()) return 0;
    return static_cast<int64_t>(digits.value);
}

std::string downloadDirectory(Servent& servent) {
    return servent.settings().get(setting::DownloadPath);
}

void serviceDownloads(Servent& servent) {
    expirePushWaits(servent);
    requeueBusyRows(servent);
    startQueuedItems(servent);
    settleRunning(servent);
}

}  // namespace tessorin
