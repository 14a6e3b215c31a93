#include "servent/Listening.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/Location.h"
#include "platform/Clock.h"
#include "servent/Connections.h"
#include "servent/Dispatch.h"
#include "servent/Handshake.h"
#include "servent/Settings.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

namespace {

// Accepted connections have no port of their own; this servent's "GIV" connections do.
bool isAccepted(const Connection& connection) {
    return connection.port() == 0;
}

uint32_t addressOf(const Connection& connection) {
    return connection.remoteAddress().sin_addr.s_addr;
}

// Makes room in the pending list for one more accepted connection from `address`; false when
// the newcomer itself is the one that must go.
bool makeRoom(LinkMediator& servent, uint32_t address) {
    const ConnectionLimits& limits = servent.settings().limits();
    const OwnedList<Connection>& pending = servent.connections().pending();
    std::unordered_map<uint32_t, int32_t> perAddress;
    int32_t accepted = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!isAccepted(*pending[i])) continue;
        ++accepted;
        ++perAddress[addressOf(*pending[i])];
    }
    int32_t& own = perAddress[address];
    if (own >= limits.maxPendingPerAddress) return false;
    if (accepted < limits.maxPending) return true;

    // Full: the address that holds the most waiting connections, counting the newcomer for
    // its own, gives up its oldest (which may be the newcomer's own address). Many connections
    // from one address thus never push out a lone peer from another, and on a tie the longest
    // waiting goes.
    ++own;
    int32_t most = 0;
    for (const auto& [where, count] : perAddress) most = std::max(most, count);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!isAccepted(*pending[i]) || perAddress[addressOf(*pending[i])] != most) continue;
        servent.connections().closePending(i);  // closes it
        return true;
    }
    return false;
}

// A connection from an address that holds its most waiting connections: a file request that
// has already arrived gets a short busy reply (the downloader asks again later), anything else
// is closed unanswered. The reply is one send on a fresh connection; the socket is closed with
// it, after what has arrived was read, so the close does not discard the reply.
void refuseBusy(std::unique_ptr<Connection> connection) {
    connection->poll(-1);
    if (connection->countLines() < 1) return;
    std::string line;
    connection->readLine(line, 512);
    if (line.compare(0, 4, "GET ") != 0) return;
    connection->queueText(UploadTransfer::asksStandard(line) ? UploadTransfer::kBusyReplyStandard
                                                             : UploadTransfer::kBusyReply);
    // Whatever else has arrived is taken first: unread bytes would turn the close into a reset.
    char discard[Connection::kBufferSize];
    while (connection->receivedCount() > 0)
        connection->readBytes(
            discard, std::min<int32_t>(connection->receivedCount(), Connection::kBufferSize));
    connection->poll(-1);
}

}  // namespace

void acceptIncoming(DispatchMediator& servent, Listener* listening) {
    if (!listening) return;
    Listener& listener = *listening;
    // One poll first: an idle tick asks nothing more of the system.
    if (!listener.hasWaiting()) return;
    LinkMediator& links = servent.links();
    // Whether a connection was added since the waiting ones were last handed on: each hand-on
    // follows at least one accepted connection, so a tick does at most "acceptpertick" of them.
    bool addedSinceDispatch = true;
    for (int32_t n = 0; n < links.settings().limits().acceptPerTick; ++n) {
        std::unique_ptr<Connection> connection = listener.acceptConnection();
        if (!connection) return;  // the queue is empty (or a shortage was answered)
        if (!makeRoom(links, addressOf(*connection))) {
            // Connections whose first line has arrived are not waiting any more: they are
            // handed on now, and only those still waiting count.
            if (!addedSinceDispatch || links.connections().pending().empty()) {
                refuseBusy(std::move(connection));
                continue;
            }
            addedSinceDispatch = false;
            dispatchPending(servent);
            if (!makeRoom(links, addressOf(*connection))) {
                refuseBusy(std::move(connection));
                continue;
            }
        }
        connection->setWaitingSince(links.clock().tickCount());
        links.connections().addPending(std::move(connection));
        addedSinceDispatch = true;
    }
}

}  // namespace tessorin
