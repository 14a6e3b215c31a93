#include "servent/DownloadManager.h"

#include <memory>

#include "model/Columns.h"
#include "net/Connection.h"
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

constexpr int kStatusLength = 64;     // a status is read as at most 63 characters
constexpr int kLocationLength = 600;  // a location is read as at most 599 characters

std::string statusOf(const ListViewTable& list, int row) {
    return list.cellText(row, download_columns::kStatus, kStatusLength);
}

void rememberPushWait(Servent& app, const std::string& fileName, const std::string& location) {
    const uint32_t now = app.clock.tickCount();
    for (Servent::PushWait& wait : app.pushWaits) {
        if (wait.fileName == fileName && wait.location == location) {
            wait.since = now;
            return;
        }
    }
    app.pushWaits.push_back({fileName, location, now});
}

// Asks the servent named in the row's location, by a Push flooded to every peer, to connect to
// this servent. Sets the row's tag to kRowWaitingForPush when the Push went out.
void pushFallback(Servent& app, int row) {
    if (!app.listener || !app.peerNetwork) return;  // only a listening servent can be reached back
    uint16_t port = app.listener->port();

    uint32_t address = 0;
    if (int32_t forced = app.settings().forcedAddress(); forced != -1) {
        address = static_cast<uint32_t>(forced);
    } else if (app.peerNetwork->linkCount() > 0 && app.peerNetwork->link(0)->connection()) {
        address = app.peerNetwork->link(0)->connection()->localAddress();
    }

    std::string location =
        app.downloadList.cellText(row, download_columns::kLocation, kLocationLength);
    Location where = Location::parse(location);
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
    app.peerNetwork->send(record, app.settings().inEffect(setting::MyTtl));
    app.downloadList.setRowTag(row, kRowWaitingForPush);
    rememberPushWait(app, app.downloadList.cellText(row, download_columns::kFile, kLocationLength),
                     location);
}

// A row waiting for a pushed connection that has not come within "stalltimeout" ends as
// "Error", which frees its download slot; the download can be resumed later.
void expirePushWaits(Servent& app) {
    if (app.pushWaits.empty()) return;
    const uint32_t now = app.clock.tickCount();
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(app.limits().stallTimeoutSeconds);
    ListViewTable& rows = app.downloadList;
    std::vector<Servent::PushWait> still;
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.rowTag(row) != kRowWaitingForPush) continue;
        const std::string file = rows.cellText(row, download_columns::kFile, kLocationLength);
        const std::string location =
            rows.cellText(row, download_columns::kLocation, kLocationLength);
        for (const Servent::PushWait& wait : app.pushWaits) {
            if (wait.fileName != file || wait.location != location) continue;
            if (now - wait.since >= allowedMs) {
                rows.setRowTag(row, kRowEnded);
                rows.setCellText(row, download_columns::kStatus, "Error");
            } else {
                still.push_back(wait);
            }
            break;
        }
    }
    app.pushWaits = std::move(still);
}

void startQueuedItems(Servent& app) {
    if (app.downloadQueue.empty()) return;
    int rows = app.downloadList.rowCount();
    const int64_t most = app.settings().inEffect(setting::MaxDownloads);
    int64_t waiting = 0;
    if (static_cast<int64_t>(app.downloads.size()) < most && rows > 0) {
        for (int row = 0; row < rows; ++row) {
            if (equalsIgnoringAsciiCase(statusOf(app.downloadList, row), "Requesting")) ++waiting;
        }
    }

    while (!app.downloadQueue.empty() &&
           static_cast<int64_t>(app.downloads.size()) + waiting < most) {
        QueueItem item = std::move(app.downloadQueue.front());
        app.downloadQueue.erase(app.downloadQueue.begin());
        if (app.downloadQueueList.rowCount() > 0) app.downloadQueueList.deleteRow(0);

        Location where = Location::parse(item.location);
        if (!where.valid) continue;  // dropped without a row

        // A private or loopback address outside this servent's networks cannot be dialled;
        // a listening servent asks for a Push at once instead (an empty host fails at the
        // first poll, before any connection attempt).
        if (app.listener && isReachableAddress(app, where.host) == 0) where.host.clear();

        std::string path = "/get/" + std::to_string(where.fileIndex) + "/" + item.fileName;

        auto connection = std::make_unique<Connection>();
        connection->openOutgoing(where.host, where.port, app.resolver.get());

        app.stats.downloadCount += 1;
        refreshStatistics(app, kStatDownloadCount);

        auto transfer = std::make_unique<DownloadTransfer>(
            downloadContext(app), std::move(connection), path, downloadDirectory(app), true);
        DownloadTransfer* running = app.downloads.append(std::move(transfer));
        showConnectionCounts(app);

        int row = app.downloadList.insertRow(0, item.fileName, tagOf(running));
        app.downloadList.setCellText(row, download_columns::kSize, item.sizeText);
        app.downloadList.setCellText(row, download_columns::kStatus, "Connecting");
        app.downloadList.setCellText(row, download_columns::kLocation, item.location);
        app.events.downloadStarted(item.fileName, item.sizeText,
                                   where.host + ":" + std::to_string(where.port));
    }
}

void settleRunning(Servent& app) {
    if (app.downloads.empty()) return;  // an idle tick reads no clock
    const uint32_t now = app.clock.tickCount();
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(app.limits().stallTimeoutSeconds);
    const uint32_t connectMs = 1000u * static_cast<uint32_t>(app.limits().connectTimeoutSeconds);
    for (size_t i = 0; i < app.downloads.size();) {
        DownloadTransfer* transfer = app.downloads.at(i);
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
        int row = app.downloadList.findRowByTag(tagOf(transfer));
        if (row >= 0) {
            std::string status = statusOf(app.downloadList, row);
            app.downloadList.setRowTag(row, kRowEnded);
            if (equalsIgnoringAsciiCase(status, "Requesting")) {
                pushFallback(app, row);
                if (app.downloadList.rowTag(row) != kRowWaitingForPush) {
                    app.downloadList.setCellText(row, download_columns::kStatus, "Error");
                }
            }
            Location where = Location::parse(
                app.downloadList.cellText(row, download_columns::kLocation, kLocationLength));
            std::string shown = app.downloadList.rowTag(row) == kRowWaitingForPush
                                    ? std::string("Push sent")
                                    : statusOf(app.downloadList, row);
            app.events.downloadEnded(
                app.downloadList.cellText(row, download_columns::kFile, kLocationLength),
                where.host + ":" + std::to_string(where.port), shown, transfer->totalSize(),
                transfer->attemptBytes(), app.clock.tickCount() - transfer->attemptStartTick());
            if (app.downloadList.rowTag(row) == kRowEnded &&
                equalsIgnoringAsciiCase(status, "Complete") &&
                app.settings().get(setting::AutoClearDownloads)) {
                app.downloadList.deleteRow(row);
            }
        }
        app.downloads.erase(i);  // the next transfer moves into this position
        showConnectionCounts(app);
    }
}

}  // namespace

DownloadContext downloadContext(Servent& app) {
    int32_t otherNames = app.settings().get(setting::OtherNames);
    return DownloadContext{app.clock, app.downloadList, app.createdFiles, otherNames, app.files};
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
