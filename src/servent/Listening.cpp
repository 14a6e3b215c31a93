#include "servent/Listening.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/Location.h"
#include "servent/Dispatch.h"
#include "servent/Servent.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

void relisten(Servent& servent, TextField& label) {
    // The old port is closed first, so that the same port can be opened again.
    servent.setListener(nullptr);
    int32_t port = servent.settings().get(setting::Port);
    if (port != 0) {
        servent.setListener(std::make_unique<Listener>(static_cast<uint16_t>(port & 0xFFFF),
                                                       servent.limits().listenBacklog));
        // Shown even when the port could not be opened: it is still the advertised one.
        label.setText("Current port: " + std::to_string(port));
        servent.events().listening(static_cast<uint16_t>(port & 0xFFFF),
                                   servent.listener()->error());
    } else {
        label.setText("Listening disabled");
        servent.events().listening(0, 0);
    }
}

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
bool makeRoom(Servent& servent, uint32_t address) {
    const ConnectionLimits& limits = servent.limits();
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

void acceptIncoming(Servent& servent) {
    if (!servent.listener()) return;
    Listener& listener = *servent.listener();
    // One poll first: an idle tick asks nothing more of the system.
    if (!listener.hasWaiting()) return;
    // Whether a connection was added since the waiting ones were last handed on: each hand-on
    // follows at least one accepted connection, so a tick does at most "acceptpertick" of them.
    bool addedSinceDispatch = true;
    for (int32_t n = 0; n < servent.limits().acceptPerTick; ++n) {
        std::unique_ptr<Connection> connection = listener.acceptConnection();
        if (!connection) return;  // the queue is empty (or a shortage was answered)
        if (!makeRoom(servent, addressOf(*connection))) {
            // Connections whose first line has arrived are not waiting any more: they are
            // handed on now, and only those still waiting count.
            if (!addedSinceDispatch || servent.connections().pending().empty()) {
                refuseBusy(std::move(connection));
                continue;
            }
            addedSinceDispatch = false;
            dispatchPending(servent);
            if (!makeRoom(servent, addressOf(*connection))) {
                refuseBusy(std::move(connection));
                continue;
            }
        }
        connection->setWaitingSince(servent.clock().tickCount());
        servent.connections().addPending(std::move(connection));
        addedSinceDispatch = true;
    }
}

}  // namespace tessorin
