#include "servent/Dispatch.h"

#include <cstdlib>
#include <memory>

#include "net/Connection.h"
#include "platform/Clock.h"
#include "servent/Connections.h"
#include "servent/DownloadManager.h"
#include "servent/Handshake.h"
#include "servent/PushDials.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "servent/UploadManager.h"

namespace tessorin {

namespace {

constexpr int32_t kLineLimit = 512;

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

void dispatchPending(DispatchMediator& servent) {
    LinkMediator& links = servent.links();
    Connections& connections = links.connections();
    if (connections.pending().empty()) return;  // an idle tick reads no clock
    const uint32_t now = links.clock().tickCount();
    const ConnectionLimits& limits = links.settings().limits();
    // When an entry leaves the list, the next one takes its index and is handled next.
    size_t i = 0;
    while (i < connections.pending().size()) {
        Connection* connection = connections.pending().at(i);
        int32_t result = connection->poll(-1);
        // A connection opened to answer a Push that ends before its request line came counts
        // against the address it dialled.
        const bool answersPush = connection->port() != 0;
        const uint32_t address = connection->remoteAddress().sin_addr.s_addr;
        if (result == Connection::PollFailed || result == Connection::PollClosed) {
            if (answersPush && connection->countLines() < 1) servent.pushDials().failed(address);
            connections.closePending(i);
            continue;
        }
        if (connection->countLines() < 2) {
            // A connection gets its time to send its first line, and no more: an accepted one
            // "pendingtimeout" seconds, one opened to answer a Push "pushtimeout". A first
            // line that fills the whole receive ring can never end (nothing more can be
            // received), so it is not waited for either.
            if (!connection->hasWaitingSince()) connection->setWaitingSince(now);
            const uint32_t allowedMs =
                1000u * static_cast<uint32_t>(answersPush ? limits.pushTimeoutSeconds
                                                          : limits.pendingTimeoutSeconds);
            if (now - connection->waitingSince() >= allowedMs ||
                connection->receivedCount() >= Connection::kBufferSize) {
                if (answersPush) servent.pushDials().failed(address);
                connections.closePending(i);
                continue;
            }
            ++i;
            continue;
        }
        std::string firstLine;
        connection->readLine(firstLine, kLineLimit);
        if (answersPush) servent.pushDials().answered(address);

        // Beyond the most peer links, or the most from one address, a handshake is refused as
        // an unknown line is: closed.
        if (firstLine == kHandshakeRequest && roomForPeerFrom(links, address, now)) {
            acceptPeer(links, connections.takePending(i));
        } else if ((firstLine.compare(0, 4, "GET ") == 0 ||
                    firstLine.compare(0, 5, "HEAD ") == 0) &&
                   servent.uploads().database()) {
            startUpload(servent.uploads(), connections.takePending(i), firstLine);
        } else if (firstLine.compare(0, 4, "GIV ") == 0 &&
                   servent.downloads().settings().isOpen()) {
            // Handed to the download waiting for this push, or closed when none waits.
            std::string ignored;
            connection->readLine(ignored, kLineLimit);
            std::string key, fileName;
            const int row = parseGivLine(firstLine.substr(4), key, fileName)
                                ? rowWaitingForPush(servent.downloads().transfers().downloadList(),
                                                    key, fileName)
                                : -1;
            if (row >= 0) {
                startPushedDownload(servent.downloads(), row, key, connections.takePending(i));
            } else {
                connections.closePending(i);
            }
        } else {
            connections.closePending(i);
        }
    }
}

}  // namespace tessorin
