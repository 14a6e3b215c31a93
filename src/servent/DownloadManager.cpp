#include "servent/DownloadManager.h"

#include <algorithm>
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
#include "platform/Clock.h"
#include "platform/Decimal.h"
#include "platform/Files.h"
#include "servent/Events.h"
#include "servent/NetFile.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/HttpText.h"

namespace tessorin {

namespace {

// Asks the servent named in the row's location, by a Push flooded to every peer, to connect to
// this servent. The row waits for that connection (kRowWaitingForPush) when the Push went out.
void pushFallback(DownloadMediator& servent, int row, uint32_t now) {
    const DownloadServices services = servent.downloadServices();
    if (!services.listener || !services.network)
        return;  // only a listening servent can be reached back
    PeerNetwork& network = *services.network;
    uint16_t port = services.listener->port();

    const Connection* first = network.linkCount() > 0 ? network.link(0)->connection() : nullptr;
    const uint32_t address = servent.announcedAddress(first);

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
    network.send(record, servent.settings().inEffect(setting::MyTtl));
    rows.waitForPush(row, now);
}

// A row waiting for a pushed connection that has not come within "stalltimeout" ends as
// "Error", which frees its download slot; the download can be resumed later.
void expirePushWaits(DownloadMediator& servent, Clock& clock) {
    const uint32_t allowedMs =
        1000u * static_cast<uint32_t>(servent.settings().limits().stallTimeoutSeconds);
    DownloadList& rows = servent.transfers().downloadList();
    std::optional<uint32_t> now;  // read only when a row waits: an idle tick reads no clock
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (!download.waitingForPush() || !download.pushSince) continue;
        if (!now) now = clock.tickCount();
        if (*now - *download.pushSince < allowedMs) continue;
        rows.setTag(row, kRowEnded);
        rows.setStatus(row, DownloadStatus::Error);
    }
}

std::string hostKey(const Location& where) {
    return where.host + ":" + std::to_string(where.port);
}

// Downloads running from each host ("address:port"), for the bound "maxdlperhost" puts on them.
std::unordered_map<std::string, int32_t> runningPerHost(const DownloadList& rows) {
    std::unordered_map<std::string, int32_t> perHost;
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (download.running() && download.location.valid) ++perHost[hostKey(download.location)];
    }
    return perHost;
}

// Rows a busy source refused go back to the queue once "busyretry" seconds have passed.
void requeueBusyRows(DownloadMediator& servent, Clock& clock) {
    DownloadList& rows = servent.transfers().downloadList();
    std::optional<uint32_t> now;  // read only when a row waits: an idle tick reads no clock
    const uint32_t allowedMs =
        1000u * static_cast<uint32_t>(servent.settings().limits().busyRetrySeconds);
    for (int row = 0; row < rows.size();) {
        const Download& download = rows.at(row);
        if (download.status != DownloadStatus::BusyRetrying || !download.ended() ||
            !download.busySince) {
            ++row;
            continue;
        }
        if (!now) now = clock.tickCount();
        if (*now - *download.busySince < allowedMs) {
            ++row;
            continue;
        }
        QueueItem item = queueItemAgain(download);
        rows.remove(row);
        servent.transfers().queue().append(std::move(item));
    }
}

// Dials `where` for the file and registers the transfer; the caller gives it a row.
DownloadTransfer* startTransfer(DownloadMediator& servent, const std::string& fileName,
                                const std::string& sizeText, Location where, TransferCount count) {
    // A private or loopback address outside this servent's networks cannot be dialled;
    // a listening servent asks for a Push at once instead (an empty host fails at the
    // first poll, before any connection attempt).
    const DownloadServices services = servent.downloadServices();
    if (services.listener &&
        isReachableAddress(services.network, servent.settings(), where.host) == 0)
        where.host.clear();

    std::string path = "/get/" + std::to_string(where.fileIndex) + "/" + fileName;

    auto connection = std::make_unique<Connection>();
    connection->openOutgoing(where.host, where.port, services.resolver);

    auto transfer = std::make_unique<DownloadTransfer>(
        downloadContext(servent), std::move(connection), path,
        downloadDirectory(servent.settings()), true, announcedSize(sizeText));
    DownloadTransfer* running = servent.transfers().addDownload(std::move(transfer));
    servent.transfersChanged(count);
    servent.events().downloadStarted(fileName, sizeText,
                                     where.host + ":" + std::to_string(where.port));
    return running;
}

// The source of the row failed and another remains: the row goes on with the next one whose
// host has room under "maxdlperhost", resuming the file where the failed source left it (the
// same file: not counted again). The sources it passes over stay next in line. When every
// remaining host is at its bound the row goes back to the head of the queue with its next
// source, to start as any queued item does once that host has room.
void moveToNextSource(DownloadMediator& servent, int row) {
    DownloadList& rows = servent.transfers().downloadList();
    const Download& download = rows.at(row);
    const std::unordered_map<std::string, int32_t> perHost = runningPerHost(rows);
    const int32_t most = servent.settings().limits().downloadsPerHost;
    const auto hasRoom = [&](const DownloadSource& source) {
        if (!source.location.valid) return true;
        const auto found = perHost.find(hostKey(source.location));
        return found == perHost.end() || found->second < most;
    };
    const size_t next = download.source + 1;
    size_t taken = next;
    while (taken < download.sources.size() && !hasRoom(download.sources[taken])) ++taken;
    if (taken == download.sources.size()) {
        QueueItem item = QueueItem::of(download.fileName, download.sizeText,
                                       download.sources[next].locationText);
        item.sources = download.sources;
        rows.remove(row);
        servent.transfers().queue().insertFront(std::move(item));
        return;
    }
    rows.moveOnTo(row, taken);
    DownloadTransfer* running = startTransfer(servent, download.fileName, download.sizeText,
                                              download.location, TransferCount::None);
    rows.setStatus(row, DownloadStatus::Connecting);
    rows.setLocalPath(row, running->localPath());
    rows.setTag(row, tagOf(running));
}

// A smaller file is over in well under a second from one source: it is not split.
constexpr int64_t kSmallestInParts = 128 * 1024;

// The sources an item's parts may come from at once: those whose address this servent can
// dial, each address and port once, the one the item names first, at most "maxsources". Fewer
// than two: the item is fetched from one source at a time, going on with the next when one
// fails.
std::vector<SwarmSource> partSources(DownloadMediator& servent, const QueueItem& item) {
    std::vector<SwarmSource> parts;
    const int32_t most = servent.settings().get(setting::MaxSources);
    if (most < 2 || item.sources.size() < 2) return parts;
    std::vector<size_t> order;
    const size_t first = sourceIndexOf(item.sources, item.location);
    if (first < item.sources.size()) order.push_back(first);
    for (size_t i = 0; i < item.sources.size(); ++i) {
        if (i != first) order.push_back(i);
    }
    for (size_t index : order) {
        if (static_cast<int32_t>(parts.size()) >= most) break;
        const Location& where = item.sources[index].location;
        if (!where.valid || where.host.empty()) continue;
        const DownloadServices services = servent.downloadServices();
        if (services.listener &&
            isReachableAddress(services.network, servent.settings(), where.host) == 0)
            continue;
        const std::string label = hostKey(where);
        if (std::any_of(parts.begin(), parts.end(),
                        [&](const SwarmSource& part) { return part.label == label; }))
            continue;
        parts.push_back({where.host, where.port,
                         "/get/" + std::to_string(where.fileIndex) + "/" + item.fileName, label,
                         index});
    }
    return parts;
}

SourceSwarm::Settings swarmSettings(DownloadMediator& servent) {
    SourceSwarm::Settings settings;
    settings.planner.maxSources = std::max<int32_t>(1, servent.settings().get(setting::MaxSources));
    settings.planner.stallMs =
        1000u * static_cast<uint32_t>(std::max(1, servent.settings().limits().stallTimeoutSeconds));
    settings.planner.retryMs =
        1000u * static_cast<uint32_t>(std::max(1, servent.settings().limits().busyRetrySeconds));
    settings.connectMs = 1000u * static_cast<uint32_t>(std::max(
                                     1, servent.settings().limits().connectTimeoutSeconds));
    return settings;
}

void startQueuedItems(DownloadMediator& servent) {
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
    std::unordered_map<std::string, int32_t> perHost = runningPerHost(rows);
    size_t next = 0;
    while (next < queue.size() &&
           static_cast<int64_t>(transfers.downloads().size()) + waiting < most) {
        Location where = Location::parse(queue.at(next).location);
        if (where.valid &&
            perHost[hostKey(where)] >= servent.settings().limits().downloadsPerHost) {
            ++next;
            continue;
        }
        QueueItem item = queue.at(next);
        queue.remove(next);
        if (!where.valid) continue;  // dropped without a row
        ++perHost[hostKey(where)];
        // A file too small for two parts is fetched from one source at a time.
        std::vector<SwarmSource> parts = announcedSize(item.sizeText) >= kSmallestInParts
                                             ? partSources(servent, item)
                                             : std::vector<SwarmSource>{};
        DownloadTransfer* running = nullptr;
        if (parts.size() >= 2) {
            std::string path = "/get/" + std::to_string(where.fileIndex) + "/" + item.fileName;
            running = transfers.addDownload(std::make_unique<DownloadTransfer>(
                downloadContext(servent), std::move(parts), swarmSettings(servent), path,
                downloadDirectory(servent.settings()), announcedSize(item.sizeText)));
            servent.transfersChanged(TransferCount::Download);
            servent.events().downloadStarted(item.fileName, item.sizeText,
                                             where.host + ":" + std::to_string(where.port));
        } else {
            running = startTransfer(servent, item.fileName, item.sizeText, where,
                                    TransferCount::Download);
        }

        Download download;
        download.fileName = item.fileName;
        download.sizeText = item.sizeText;
        download.locationText = item.location;
        download.location = where;
        download.source = sourceIndexOf(item.sources, item.location);
        if (download.source < item.sources.size())
            download.sources = std::move(item.sources);
        else
            download.source = 0;
        download.status = DownloadStatus::Connecting;
        download.localPath = running->localPath();
        download.writeError = running->writeError();
        download.tag = tagOf(running);
        rows.insertTop(std::move(download));
    }
}

// Each running download's body bytes for this tick, each within "dlpertick", all of them
// within "dlrate" shared fairly.
void receiveBodies(DownloadMediator& servent, uint32_t now) {
    Transfers& transfers = servent.transfers();
    const OwnedList<DownloadTransfer>& downloads = transfers.downloads();
    if (downloads.empty()) return;
    RateLimiter& limit = transfers.downloadLimit();
    limit.setRate(servent.settings().limits().downloadRate);
    limit.refill(now);
    const int64_t moved = shareOut(
        limit.available(), downloads.size(), transfers.nextDownloadTurn(), transfers.shareScratch(),
        [&downloads](size_t i, int64_t offer) { return downloads.at(i)->receiveMore(offer); });
    limit.take(moved);
}

void settleRunning(DownloadMediator& servent, Clock& clock) {
    Transfers& transfers = servent.transfers();
    if (transfers.downloads().empty()) return;  // an idle tick reads no clock
    DownloadList& rows = transfers.downloadList();
    const uint32_t now = clock.tickCount();
    const ConnectionLimits& limits = servent.settings().limits();
    const uint32_t allowedMs = 1000u * static_cast<uint32_t>(limits.stallTimeoutSeconds);
    const uint32_t connectMs = 1000u * static_cast<uint32_t>(limits.connectTimeoutSeconds);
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
        transfer->setCeiling(limits.downloadBytesPerTick);
        // The body's bytes are read below, once every download has been polled.
        int32_t result = transfer->poll(-1, 0);
        if (result != Connection::PollClosed && result != Connection::PollFailed) {
            ++i;
            continue;
        }
        int row = rows.findByTag(tagOf(transfer));
        int movesOn = -1;  // the row that goes on with its next source
        if (row >= 0) {
            const DownloadStatus ended = rows.at(row).status;
            rows.setTag(row, kRowEnded);
            // A source that refused, failed, was never reached or stalled hands the download
            // to the next source it knows; a full disk or the user's Abort ends it. The last
            // source: one that refused as busy, or took the connection and closed it before a
            // byte (a holder out of room), is asked again later rather than given up.
            // A download in parts has asked every source it could already.
            if (!transfer->stopped() && !transfer->swarm() && !isComplete(ended) &&
                ended != DownloadStatus::CannotWrite && rows.at(row).hasNextSource()) {
                movesOn = row;
            } else if (ended == DownloadStatus::Busy ||
                       (ended == DownloadStatus::Error && transfer->closedBeforeAnyByte())) {
                rows.retryLater(row, now);
            } else if (fallsBackToPush(ended)) {
                pushFallback(servent, row, clock.tickCount());
                if (!rows.at(row).waitingForPush()) rows.setStatus(row, DownloadStatus::Error);
            }
            if (rows.at(row).status == DownloadStatus::CannotWrite)
                rows.setWriteError(row, transfer->writeError());
            const Download& download = rows.at(row);
            servent.events().downloadEnded(
                download.fileName,
                download.location.host + ":" + std::to_string(download.location.port),
                download.status, download.waitingForPush(), transfer->totalSize(),
                transfer->attemptBytes(), clock.tickCount() - transfer->attemptStartTick(),
                download.writeError);
            if (download.ended() && isComplete(ended) &&
                servent.settings().get(setting::AutoClearDownloads)) {
                rows.remove(row);
            }
        }
        transfers.endDownload(i);  // the next transfer moves into this position
        servent.transfersChanged(TransferCount::None);
        // Only now: the ended transfer has let go of the file the next one continues.
        if (movesOn >= 0) moveToNextSource(servent, movesOn);
    }
    receiveBodies(servent, now);
}

}  // namespace

int rowWaitingForPush(const DownloadList& rows, const std::string& key,
                      const std::string& fileName) {
    for (int row = 0; row < rows.size(); ++row) {
        const Download& download = rows.at(row);
        if (!download.location.hasFileIndex || download.location.key != key) continue;
        if (download.fileName != fileName) continue;
        if (download.waitingForPush()) return row;
    }
    return -1;
}

void startPushedDownload(DownloadMediator& servent, int row, const std::string& key,
                         std::unique_ptr<Connection> connection) {
    DownloadList& rows = servent.transfers().downloadList();
    std::string path = "/get/" + std::to_string(static_cast<int32_t>(leadingLong(key))) + "/" +
                       rows.at(row).fileName;
    const std::string directory = downloadDirectory(servent.settings());
    const Download& waiting = rows.at(row);
    // A file a download in parts left goes on from its part map: the holder gives its gaps.
    SwarmSource holder{waiting.location.host, waiting.location.port, path,
                       hostKey(waiting.location), waiting.source};
    auto transfer = std::make_unique<DownloadTransfer>(
        downloadContext(servent), std::move(connection), std::move(holder), swarmSettings(servent),
        path, directory, announcedSize(waiting.sizeText));
    DownloadTransfer* download = servent.transfers().addDownload(std::move(transfer));
    servent.transfersChanged(TransferCount::Download);
    rows.setStatus(row, DownloadStatus::ConnectingPushed);
    rows.setLocalPath(row, download->localPath());
    rows.setTag(row, tagOf(download));
}

DownloadContext downloadContext(DownloadMediator& servent) {
    int32_t otherNames = servent.settings().get(setting::OtherNames);
    const DownloadServices services = servent.downloadServices();
    return DownloadContext{services.clock,        servent.transfers().downloadList(),
                           services.createdFiles, otherNames,
                           services.files,        &services.partMap,
                           services.resolver};
}

int64_t announcedSize(const std::string& sizeText) {
    DecimalDigits digits = readDecimalDigits(sizeText, 0, INT64_MAX);
    if (digits.count == 0 || digits.end != sizeText.size()) return 0;
    return static_cast<int64_t>(digits.value);
}

std::string downloadDirectory(Settings& settings) {
    return settings.get(setting::DownloadPath);
}

void serviceDownloads(DownloadMediator& servent) {
    Clock& clock = servent.downloadServices().clock;
    expirePushWaits(servent, clock);
    requeueBusyRows(servent, clock);
    startQueuedItems(servent);
    settleRunning(servent, clock);
}

}  // namespace tessorin
