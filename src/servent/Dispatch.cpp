#include "servent/Dispatch.h"

#include <netinet/in.h>

#include <cstdlib>
#include <memory>

#include "net/Connection.h"
#include "peer/Location.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Decimal.h"
#include "platform/Files.h"
#include "servent/DownloadManager.h"
#include "servent/Handshake.h"
#include "servent/Servent.h"
#include "servent/StatusPanels.h"
#include "share/SharedFileDatabase.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

namespace {

constexpr int32_t kLineLimit = 512;

void closePending(Servent& servent, size_t index) {
    servent.connections().closePending(index);
}

// Whether a handshake from `address` may become a link: fewer than "maxlinksperip" links with
// that address, and a free slot, which the link silent longest gives up when every slot is
// taken and it has received no message for "idlelinktimeout" seconds (so idle links cannot
// hold the servent off the network).
bool roomForPeerFrom(Servent& servent, uint32_t address, uint32_t now) {
    PeerNetwork& network = *servent.peerNetwork();
    const ConnectionLimits& limits = servent.limits();
    int32_t fromAddress = 0;
    for (size_t i = 0; i < network.linkCount(); ++i) {
        const Connection* link = network.link(i)->connection();
        if (link && link->remoteAddress().sin_addr.s_addr == address) ++fromAddress;
    }
    if (fromAddress >= limits.maxLinksPerAddress) return false;
    if (static_cast<int64_t>(network.linkCount()) < limits.maxPeerLinks) return true;

    const uint32_t idleMs = 1000u * static_cast<uint32_t>(limits.idleLinkSeconds);
    size_t quietest = network.linkCount();
    uint32_t longest = 0;
    for (size_t i = 0; i < network.linkCount(); ++i) {
        const uint32_t silent = now - network.link(i)->lastMessageTick;
        if (silent > idleMs && silent > longest && network.link(i)->connection()) {
            longest = silent;
            quietest = i;
        }
    }
    if (quietest == network.linkCount()) return false;
    const size_t before = network.linkCount();
    network.link(quietest)->connection()->close(true);
    network.serviceLink(quietest);  // removes it with its row, as any closed link
    return network.linkCount() < before &&
           static_cast<int64_t>(network.linkCount()) < limits.maxPeerLinks;
}

void acceptPeer(Servent& servent, size_t index) {
    Connection* connection = servent.connections().pending().at(index);
    // Messages follow the handshake's empty line at once: its line end takes nothing of them.
    std::string ignored;
    connection->readLineBeforeData(ignored, kLineLimit);
    connection->queueText(kHandshakeAnswer);
    connection->queueText(kHandshakeEnd);
    const RowTag tag = tagOf(connection);
    const std::string host = remoteHostText(*connection);
    const std::string hostAndPort =
        host + ":" + std::to_string(ntohs(connection->remoteAddress().sin_port));

    servent.peerNetwork()->addLink(
        createPeerLink(servent, servent.connections().takePending(index)));
    showConnectionCounts(servent);

    servent.connections().list().insertTop(
        Peer{host, std::nullopt, PeerDirection::Incoming, PeerState::Linked, 0, 0, 0, tag});
    servent.events().linkUp(reinterpret_cast<const Connection*>(tag), hostAndPort, true);
}

void startUpload(Servent& servent, size_t index, const std::string& requestLine) {
    const std::string host = remoteHostText(*servent.connections().pending().at(index));

    // The request's header lines wait in the connection for the transfer to read.
    auto transfer = std::make_unique<UploadTransfer>(
        servent.clock(), servent.transfers().uploadList(), servent.connections().takePending(index),
        requestLine, *servent.database(), servent.files());
    UploadTransfer* upload = servent.transfers().addUpload(std::move(transfer));
    // A HEAD request sends no file: it is answered, but neither counted nor shown.
    if (!upload->headOnly()) countUpload(servent.stats(), servent.fields());
    // A request without a usable file name is still answered, but gets no row.
    if (!upload->name().empty() && !upload->headOnly()) {
        Upload row;
        row.fileName = upload->name();
        row.host = host;
        row.status = UploadStatus::Connecting;
        row.localPath = upload->localPath();
        row.tag = tagOf(upload);
        servent.transfers().uploadList().insertTop(std::move(row));
        if (upload->servesFile()) servent.events().uploadStarted(upload->name(), host);
    }
    showConnectionCounts(servent);
}

// A pushed download connecting back; false when the line does not parse or no row waits.
bool startPushedDownload(Servent& servent, size_t index, const std::string& firstLine) {
    Connection* connection = servent.connections().pending().at(index);
    std::string ignored;
    connection->readLine(ignored, kLineLimit);

    std::string key, fileName;
    if (!parseGivLine(firstLine.substr(4), key, fileName)) return false;

    DownloadList& rows = servent.transfers().downloadList();
    int match = -1;
    for (int row = 0; row < rows.size() && match < 0; ++row) {
        const Download& download = rows.at(row);
        if (!download.location.hasFileIndex || download.location.key != key) continue;
        if (download.fileName != fileName) continue;
        if (!download.waitingForPush()) continue;
        match = row;
    }
    if (match < 0) return false;

    std::string path =
        "/get/" + std::to_string(static_cast<int32_t>(leadingLong(key))) + "/" + fileName;
    countDownload(servent.stats(), servent.fields());
    const std::string directory = downloadDirectory(servent);
    auto transfer = std::make_unique<DownloadTransfer>(
        downloadContext(servent), servent.connections().takePending(index), path, directory, true,
        announcedSize(rows.at(match).sizeText));
    DownloadTransfer* download = servent.transfers().addDownload(std::move(transfer));
    showConnectionCounts(servent);
    rows.setStatus(match, DownloadStatus::ConnectingPushed);
    rows.setLocalPath(match, download->localPath());
    rows.setTag(match, tagOf(download));
    return true;
}

}  // namespace

bool parseGivLine(const std::string& afterGiv, std::string& key, std::string& fileName) {
    size_t colon = afterGiv.find(':');
    if (colon == std::string::npos) return false;
    size_t slash = afterGiv.find('/', colon + 1);
    if (slash == std::string::npos) return false;
    key = afterGiv.substr(0, slash);
    fileName = afterGiv.substr(slash + 1);
    return true;
}

void dispatchPending(Servent& servent) {
    if (servent.connections().pending().empty()) return;  // an idle tick reads no clock
    const uint32_t now = servent.clock().tickCount();
    // When an entry leaves the list, the next one takes its index and is handled next.
    size_t i = 0;
    while (i < servent.connections().pending().size()) {
        Connection* connection = servent.connections().pending().at(i);
        int32_t result = connection->poll(-1);
        // A connection opened to answer a Push that ends before its request line came counts
        // against the address it dialled.
        const bool answersPush = connection->port() != 0;
        if (result == Connection::PollFailed || result == Connection::PollClosed) {
            if (answersPush && connection->countLines() < 1)
                servent.pushDials().failed(connection->remoteAddress().sin_addr.s_addr);
            closePending(servent, i);
            continue;
        }
        if (connection->countLines() < 2) {
            // A connection gets its time to send its first line, and no more: an accepted one
            // "pendingtimeout" seconds, one opened to answer a Push "pushtimeout". A first
            // line that fills the whole receive ring can never end (nothing more can be
            // received), so it is not waited for either.
            if (!connection->hasWaitingSince()) connection->setWaitingSince(now);
            const uint32_t allowedMs =
                1000u * static_cast<uint32_t>(answersPush ? servent.limits().pushTimeoutSeconds
                                                          : servent.limits().pendingTimeoutSeconds);
            if (now - connection->waitingSince() >= allowedMs ||
                connection->receivedCount() >= Connection::kBufferSize) {
                if (answersPush)
                    servent.pushDials().failed(connection->remoteAddress().sin_addr.s_addr);
                closePending(servent, i);
                continue;
            }
            ++i;
            continue;
        }
        std::string firstLine;
        connection->readLine(firstLine, kLineLimit);
        if (answersPush) servent.pushDials().answered(connection->remoteAddress().sin_addr.s_addr);

        // Beyond the most peer links, or the most from one address, a handshake is refused as
        // an unknown line is: closed.
        if (firstLine == kHandshakeRequest && servent.peerNetwork() &&
            roomForPeerFrom(servent, connection->remoteAddress().sin_addr.s_addr, now)) {
            acceptPeer(servent, i);
        } else if ((firstLine.compare(0, 4, "GET ") == 0 ||
                    firstLine.compare(0, 5, "HEAD ") == 0) &&
                   servent.database()) {
            startUpload(servent, i, firstLine);
        } else if (firstLine.compare(0, 4, "GIV ") == 0 && servent.settings().isOpen() &&
                   startPushedDownload(servent, i, firstLine)) {
            // Handed to the download waiting for this push.
        } else {
            closePending(servent, i);
        }
    }
}

}  // namespace tessorin
