#include "servent/LocalHandler.h"

#include <memory>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/Listener.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/NetFile.h"
#include "servent/Servent.h"
#include "servent/StatusPanels.h"
#include "share/SharedFileDatabase.h"

namespace tessorin {

namespace {

// The search result list stops growing here until a new search clears it.
constexpr int kMaxSearchResults = 4096;
// Searches of this length or more are not shown in the monitor.
constexpr size_t kMonitorTextLimit = 32;

uint16_t listeningPort(const Servent& app) {
    return app.listener() ? app.listener()->port() : 0;
}

// The address this servent announces: the forced one when in force, else the local end of
// the connection the message came on.
uint32_t announcedAddress(const Servent& app, const Connection* source) {
    if (int32_t forced = app.settings().forcedAddress(); forced != -1)
        return static_cast<uint32_t>(forced);
    return source ? source->localAddress() : 0;
}

int32_t sharedFileCount(const Servent& app) {
    return app.database() ? app.database()->fileCount() : 0;
}
int32_t sharedKilobytes(const Servent& app) {
    return app.database() ? app.database()->totalKilobytes() : 0;
}

// A reply made here goes back with the request's TTL as the handler saw it, plus one.
void sendReply(PeerNetwork& network, const MessageRecord& request, uint8_t function,
               const PayloadRef& payload) {
    MessageRecord reply;
    reply.guid = request.guid;
    reply.function = function;
    reply.payload = payload;
    reply.payloadLength = payload->length;
    network.send(reply, static_cast<int32_t>(request.ttl) + 1);
}

bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

unsigned char foldToUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The name our own QueryHits announced for the file: '/' is the only separator of our paths,
// and a '\' is an ordinary character of a name here. Cutting at a '\' too would name a file
// the other servent never saw, so it could not match its waiting download.
std::string nameAfterLastSeparator(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void handlePing(Servent& app, const MessageRecord& message, PeerNetwork& network,
                Connection* source) {
    PongInfo info;
    info.port = listeningPort(app);
    info.ip = announcedAddress(app, source);
    info.files = sharedFileCount(app);
    info.kbytes = static_cast<uint32_t>(sharedKilobytes(app));
    sendReply(network, message, kPong, encodePong(info));
}

void handlePong(Servent& app, const MessageRecord& message) {
    // Only the Pongs of the last Update ping count; before the first one there is none.
    if (!app.pingSession().answeredBy(message.guid)) return;
    NetStats::add(app.stats().pingHosts, 1);
    PongInfo info = decodePong(message.payload);
    NetStats::add(app.stats().pingFiles, static_cast<uint32_t>(info.files));
    NetStats::add(app.stats().pingMegabytes, info.kbytes / 1024);
    offerHost(app, info.ip, info.port);
    showPingTotals(app);
}

// Each Push makes this servent dial the address it names, so a peer could make it dial a
// third host again and again: one connection waits per address at a time, and each link has
// "pushesperlink" Pushes a minute.
bool pushAllowed(Servent& app, uint32_t address, Connection* source) {
    for (size_t i = 0; i < app.connections().pending().size(); ++i) {
        const Connection& waiting = *app.connections().pending()[i];
        // Only this servent's own "GIV" connections have a port of their own.
        if (waiting.port() != 0 && waiting.remoteAddress().sin_addr.s_addr == address) return false;
    }
    if (!app.peerNetwork() || source == nullptr) return true;
    PeerNetwork& network = *app.peerNetwork();
    for (size_t i = 0; i < network.linkCount(); ++i) {
        PeerLink& link = *network.link(i);
        if (link.connection() != source) continue;
        const uint32_t now = app.clock().tickCount();
        if (now - link.pushMinuteStart >= 60000u) {
            link.pushMinuteStart = now;
            link.pushesThisMinute = 0;
        }
        if (link.pushesThisMinute >= app.limits().pushesPerLinkPerMinute) return false;
        ++link.pushesThisMinute;
        return true;
    }
    return true;
}

void handlePush(Servent& app, const MessageRecord& message, Connection* source) {
    PushInfo info = decodePush(message.payload);
    if (info.serventId != app.clientId()) return;
    if (info.port == 0 || info.ip == 0 || info.fileIndex < 0 ||
        info.fileIndex >= sharedFileCount(app))
        return;
    std::string path;
    if (app.database()->fileAt(info.fileIndex, path) != 0) return;
    std::string host;
    if (!formatDottedAddress(info.ip, host)) return;
    if (!pushAllowed(app, info.ip, source)) return;

    auto connection = std::make_unique<Connection>();
    connection->openOutgoing(host, info.port, app.resolver());
    connection->queueText("GIV " + std::to_string(info.fileIndex) + ":" +
                          guidToHex(app.clientId()) + "/" + nameAfterLastSeparator(path) + "\n\n");
    // Dispatch connects it and serves the other servent's request on it as an upload.
    connection->setWaitingSince(app.clock().tickCount());
    app.connections().addPending(std::move(connection));
}

void updateMonitor(Servent& app, const std::string& text) {
    TextList& list = app.monitorList();
    if (app.settings().inEffect(setting::MonitorLimit) > 0 && !text.empty() &&
        text.size() < kMonitorTextLimit && looksLikeWords(text)) {
        bool known = false;
        for (const std::string& entry : list) {
            if (similarSearch(entry, text)) {
                known = true;
                break;
            }
        }
        if (!known) list.pushFront(text);
    }
    while (static_cast<int64_t>(list.size()) >
           static_cast<int64_t>(app.settings().inEffect(setting::MonitorLimit)))
        list.popBack();
}

void handleQuery(Servent& app, const MessageRecord& message, PeerNetwork& network,
                 Connection* source) {
    QueryInfo query = decodeQuery(message.payload);
    if (app.settings().inEffect(setting::MonitorSearches)) updateMonitor(app, query.text);

    if (static_cast<int32_t>(query.minSpeed) > app.settings().inEffect(setting::ConnectionSpeed) ||
        query.text.empty())
        return;
    NetStats::add(app.stats().localSearches, 1);
    refreshStatistics(app, kStatLocalSearches);

    QueryHitInfo hits;
    hits.speed = static_cast<uint32_t>(app.settings().inEffect(setting::ConnectionSpeed));
    hits.port = listeningPort(app);
    hits.ip = announcedAddress(app, source);
    hits.serventId = app.clientId();
    if (app.database())
        app.database()->search(query.text, hits, app.settings().inEffect(setting::MaxLocalResults));
    PayloadRef payload = encodeQueryHit(hits);
    if (payload) sendReply(network, message, kQueryHit, payload);
}

void handleQueryHit(Servent& app, const MessageRecord& message) {
    // Hits of earlier searches are not shown, nor hits when no search was made at all.
    if (!app.searchSession().answeredBy(message.guid)) return;
    QueryHitInfo hit = decodeQueryHit(message.payload);
    if (hit.results.empty()) return;

    SearchResults& list = app.searchResults();
    int rows = list.size();
    const std::string id = guidToHex(hit.serventId);
    std::string address;
    if (!formatDottedAddress(hit.ip, address)) address.clear();
    const std::string speed = std::to_string(static_cast<int32_t>(hit.speed));

    for (const QueryHitResult& result : hit.results) {
        if (rows >= kMaxSearchResults) break;
        SearchResult shown;
        shown.fileName = result.name;
        // Sizes are unsigned 32-bit on the wire: files of 2 GiB and more keep their true length.
        shown.sizeText = std::to_string(result.fileSize);
        shown.speedText = speed;
        shown.locationText =
            Location::format(address, hit.port, static_cast<int32_t>(result.fileIndex), id);
        shown.location = Location::parse(shown.locationText);
        list.add(std::move(shown));
        ++rows;
        app.fields().searchStatus.setText(std::to_string(rows) + " item(s) found...");
    }
}

}  // namespace

bool looksLikeWords(const std::string& text) {
    bool seen[256] = {};
    int distinct = 0;
    int alnum = 0;
    int other = 0;
    for (unsigned char c : text) {
        if (isAlnum(c)) {
            ++alnum;
            if (!seen[c]) {
                seen[c] = true;
                ++distinct;
            }
        } else {
            ++other;
        }
    }
    return distinct >= 3 && other <= alnum / 2 + 2;
}

bool similarSearch(const std::string& entry, const std::string& text) {
    int budget = 6;
    for (size_t i = 0; i < 30; ++i) {
        bool entryEnds = i >= entry.size();
        bool textEnds = i >= text.size();
        unsigned char a = entryEnds ? 0 : foldToUpper(static_cast<unsigned char>(entry[i]));
        unsigned char b = textEnds ? 0 : foldToUpper(static_cast<unsigned char>(text[i]));
        if (a != b) --budget;
        if (entryEnds && textEnds) return true;
        if (budget == 0) return false;
        if (entryEnds || textEnds) return false;
    }
    return true;
}

void updateNetworkTotals(Servent& app) {
    app.stats().pingFiles = sharedFileCount(app);
    app.stats().pingMegabytes = sharedKilobytes(app) / 1024;
    app.stats().pingHosts = 1;
    app.pingSession().start(app.clock().tickCount());
    showPingTotals(app);

    if (!app.peerNetwork()) return;
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = makePayload({});
    ping.payloadLength = 0;
    app.peerNetwork()->send(ping, app.settings().inEffect(setting::MyTtl));
    app.pingSession().sent(ping.guid);
}

void handleLocalMessage(Servent& app, const MessageRecord& message, PeerNetwork& network,
                        Connection* source) {
    switch (message.function) {
        case kPing:
            handlePing(app, message, network, source);
            break;
        case kPong:
            handlePong(app, message);
            break;
        case kPush:
            handlePush(app, message, source);
            break;
        case kQuery:
            handleQuery(app, message, network, source);
            break;
        case kQueryHit:
            handleQueryHit(app, message);
            break;
        default:
            break;
    }
}

}  // namespace tessorin
