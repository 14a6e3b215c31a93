#include "servent/DownloadManager.h"

#include <memory>
#include <optional>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/Listener.h"
#include "peer/HostCatcher.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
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
void pushFallback(Servent& app, int row) {
    if (!app.listener() || !app.peerNetwork())
        return;  // only a listening servent can be reached back
    uint16_t port = app.listener()->port();

    uint32_t address = 0;
    if (int32_t forced = app.settings().forcedAddress(); forced != -1) {
        address = static_cast<uint32_t>(forced);
    } else if (app.peerNetwork()->linkCount() > 0 && app.peerNetwork()->link(0)->connection()) {
        address = app.peerNetwork()->link(0)->connection()->localAddress();
    }

    DownloadList& rows = app.transfers().downloadList();
    const Location& where = rows.at(row).location;
    Guid servent;
    if (!where.valid || !guidFromHex(where.serventId, servent)) return;

    PushInfo info;
    info.serventId = servent;
    info.fileIndex = where.fileIndex;
    info.ip = address;
    info.port = port;
    PayloadRef payload = encodePush(info);
    if (!payload) return;
    MessageRecord record;
    record.function = kPush;
    record.payload = payload;
    record.payloadLength = payload->length;
    app.peerNetwork()->send(record, app.settings().inEffect(setting::MyTtl));
    rows.waitForPush(row, app.clock().tickCount());
}

// A row waiting for a pushed connection that has not come within "stalltimeout" ends as
// "Error", which frees its download slot; the download can be resumed later.
void expirePushWaits(Servent& app) {
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(app.limits().stallTimeoutSeconds);
    DownloadList& rows = app.transfers().downloadList();
    std::optional<uint32_t> now;  // read only when a row waits: an idle tick reads no clock
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (!download.waitingForPush() || !download.pushSince) continue;
        if (!now) now = app.clock().tickCount();
        if (*now - *download.pushSince < allowedMs) continue;
        rows.setTag(row, kRowEnded);
        rows.setStatus(row, DownloadStatus::Error);
    }
}

void startQueuedItems(Servent& app) {
    Transfers& transfers = app.transfers();
    DownloadQueue& queue = transfers.queue();
    DownloadList& rows = transfers.downloadList();
    if (queue.empty()) return;
    const int64_t most = app.settings().inEffect(setting::MaxDownloads);
    int64_t waiting = 0;
    if (static_cast<int64_t>(transfers.downloads().size()) < most) {
        for (int row = 0; row < rows.size(); ++row) {
            if (holdsDownloadSlot(rows.at(row).status)) ++waiting;
        }
    }

    while (!queue.empty() && static_cast<int64_t>(transfers.downloads().size()) + waiting < most) {
        QueueItem item = queue.takeFront();
        Location where = Location::parse(item.location);
        if (!where.valid) continue;  // dropped without a row
        const Location shown = where;

        // A private or loopback address outside this servent's networks cannot be dialled;
        // a listening servent asks for a Push at once instead (an empty host fails at the
        // first poll, before any connection attempt).
        if (app.listener() && isReachableAddress(app, where.host) == 0) where.host.clear();

        std::string path = "/get/" + std::to_string(where.fileIndex) + "/" + item.fileName;

        auto connection = std::make_unique<Connection>();
        connection->openOutgoing(where.host, where.port, app.resolver());

        app.stats().downloadCount += 1;
        refreshStatistics(app, kStatDownloadCount);

        auto transfer = std::make_unique<DownloadTransfer>(
            downloadContext(app), std::move(connection), path, downloadDirectory(app), true);
        DownloadTransfer* running = transfers.addDownload(std::move(transfer));
        showConnectionCounts(app);

        Download download;
        download.fileName = item.fileName;
        download.sizeText = item.sizeText;
        download.locationText = item.location;
        download.location = shown;
        download.status = DownloadStatus::Connecting;
        download.localPath = running->localPath();
        download.tag = tagOf(running);
        rows.insertTop(std::move(download));
        app.events().downloadStarted(item.fileName, item.sizeText,
                                     where.host + ":" + std::to_string(where.port));
    }
}

void settleRunning(Servent& app) {
    Transfers& transfers = app.transfers();
    if (transfers.downloads().empty()) return;  // an idle tick reads no clock
    DownloadList& rows = transfers.downloadList();
    const uint32_t now = app.clock().tickCount();
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(app.limits().stallTimeoutSeconds);
    const uint32_t connectMs = 1000u * static_cast<uint32_t>(app.limits().connectTimeoutSeconds);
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
            if (fallsBackToPush(ended)) {
                pushFallback(app, row);
                if (!rows.at(row).waitingForPush()) rows.setStatus(row, DownloadStatus::Error);
            }
            const Download& download = rows.at(row);
            app.events().downloadEnded(
                download.fileName,
                download.location.host + ":" + std::to_string(download.location.port),
                download.status, download.waitingForPush(), transfer->totalSize(),
                transfer->attemptBytes(), app.clock().tickCount() - transfer->attemptStartTick());
            if (download.ended() && isComplete(ended) &&
                app.settings().get(setting::AutoClearDownloads)) {
                rows.remove(row);
            }
        }
        transfers.endDownload(i);  // the next transfer moves into this position
        showConnectionCounts(app);
    }
}

}  // namespace

DownloadContext downloadContext(Servent& app) {
    int32_t otherNames = app.settings().get(setting::OtherNames);
    return DownloadContext{app.clock(), app.transfers().downloadList(), app.createdFiles(),
                           otherNames, app.files()};
}

std::string downloadDirectory(Servent& app) {
    return app.settings().get(setting::DownloadPath);
}

void serviceDownloads(Servent& app) {
    expirePushWaits(app);
    startQueuedItems(app);
    settleRunning(app);
}

}  // namespace tessorin
