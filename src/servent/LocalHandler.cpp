#include "servent/LocalHandler.h"

#include <memory>

#include "model/TextField.h"
#include "model/TextList.h"
#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/Listener.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/Message.h"
#include "peer/NetStats.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Clock.h"
#include "servent/Connections.h"
#include "servent/Events.h"
#include "servent/Handshake.h"
#include "servent/NetFile.h"
#include "servent/PushDials.h"
#include "servent/SearchResults.h"
#include "servent/Sessions.h"
#include "servent/Settings.h"
#include "servent/StatusPanels.h"
#include "share/SharedFileDatabase.h"

namespace tessorin {

namespace {

// The search result list stops growing here until a new search clears it.
constexpr int kMaxSearchResults = 4096;
// Searches of this length or more are not shown in the monitor.
constexpr size_t kMonitorTextLimit = 32;

uint16_t listeningPort(const AnswerMediator& servent) {
    return servent.listener() ? servent.listener()->port() : 0;
}

int32_t sharedFileCount(const SharedFileDatabase* database) {
    return database ? database->fileCount() : 0;
}
int32_t sharedKilobytes(const SharedFileDatabase* database) {
    return database ? database->totalKilobytes() : 0;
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

void handlePing(AnswerMediator& servent, const MessageRecord& message, PeerNetwork& network,
                Connection* source) {
    PongInfo info;
    info.port = listeningPort(servent);
    info.ip = servent.announcedAddress(source);
    info.files = sharedFileCount(servent.database());
    info.kbytes = static_cast<uint32_t>(sharedKilobytes(servent.database()));
    sendReply(network, message, kPong, encodePong(info));
}

void handlePong(ReplyMediator& servent, const MessageRecord& message) {
    // Only the Pongs of the last Update ping count; before the first one there is none.
    if (!servent.connects().links().lastPing().answeredBy(message.guid)) return;
    NetStats& stats = servent.stats();
    NetStats::add(stats.pingHosts, 1);
    PongInfo info = decodePong(message.payload);
    NetStats::add(stats.pingFiles, static_cast<uint32_t>(info.files));
    stats.pingKilobytes += info.kbytes;
    offerHost(servent.connects(), info.ip, info.port);
    servent.pingTotalsChanged();
}

// Each Push makes this servent dial the address it names, so peers could make it dial a
// third host again and again: one connection waits per address at a time, each link has
// "pushesperlink" Pushes a minute, and each address named "pushdialsperip" dials a minute from
// all links together (PushDials).
bool pushAllowed(AnswerMediator& servent, uint32_t address, Connection* source) {
    LinkMediator& links = servent.connects().links();
    const OwnedList<Connection>& pending = links.connections().pending();
    for (size_t i = 0; i < pending.size(); ++i) {
        const Connection& waiting = *pending[i];
        // Only this servent's own "GIV" connections have a port of their own.
        if (waiting.port() != 0 && waiting.remoteAddress().sin_addr.s_addr == address) return false;
    }
    const uint32_t now = links.clock().tickCount();
    const ConnectionLimits& limits = links.settings().limits();
    if (links.peerNetwork() && source != nullptr) {
        PeerNetwork& network = *links.peerNetwork();
        for (size_t i = 0; i < network.linkCount(); ++i) {
            PeerLink& link = *network.link(i);
            if (link.connection() != source) continue;
            if (now - link.pushMinuteStart >= 60000u) {
                link.pushMinuteStart = now;
                link.pushesThisMinute = 0;
            }
            if (link.pushesThisMinute >= limits.pushesPerLinkPerMinute) return false;
            ++link.pushesThisMinute;
            break;
        }
    }
    return servent.pushDials().allow(address, now, limits.pushDialsPerAddressPerMinute);
}

void handlePush(AnswerMediator& servent, const MessageRecord& message, Connection* source) {
    PushInfo info = decodePush(message.payload);
    if (info.serventId != servent.clientId()) return;
    if (info.port == 0 || info.ip == 0 || info.fileIndex < 0 ||
        info.fileIndex >= sharedFileCount(servent.database()))
        return;
    std::string path;
    if (servent.database()->fileAt(info.fileIndex, path) != 0) return;
    std::string host;
    if (!formatDottedAddress(info.ip, host)) return;
    if (!pushAllowed(servent, info.ip, source)) {
        // Shown with the messages dropped: a Push not acted on.
        servent.countMessage(kStatMessagesDropped);
        return;
    }

    ConnectMediator& connects = servent.connects();
    auto connection = std::make_unique<Connection>();
    connection->openOutgoing(host, info.port, connects.resolver());
    connection->queueText("GIV " + std::to_string(info.fileIndex) + ":" +
                          guidToHex(servent.clientId()) + "/" + nameAfterLastSeparator(path) +
                          "\n\n");
    // Dispatch connects it and serves the other servent's request on it as an upload.
    connection->setWaitingSince(connects.links().clock().tickCount());
    connects.links().connections().addPending(std::move(connection));
}

void updateMonitor(TextList& list, const Settings& settings, const std::string& text) {
    if (settings.inEffect(setting::MonitorLimit) > 0 && !text.empty() &&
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
           static_cast<int64_t>(settings.inEffect(setting::MonitorLimit)))
        list.popBack();
}

void handleQuery(AnswerMediator& servent, const MessageRecord& message, PeerNetwork& network,
                 Connection* source) {
    const Settings& settings = servent.connects().links().settings();
    QueryInfo query = decodeQuery(message.payload);
    if (settings.inEffect(setting::MonitorSearches))
        updateMonitor(servent.monitorList(), settings, query.text);

    if (static_cast<int32_t>(query.minSpeed) > settings.inEffect(setting::ConnectionSpeed) ||
        query.text.empty())
        return;
    servent.countMessage(kStatLocalSearches);

    if (!servent.database()) return;
    // The hits go straight into the reply's payload.
    QueryHitWriter hits(listeningPort(servent), servent.announcedAddress(source),
                        static_cast<uint32_t>(settings.inEffect(setting::ConnectionSpeed)));
    servent.database()->search(query.text, hits, settings.inEffect(setting::MaxLocalResults));
    PayloadRef payload = hits.finish(servent.clientId());
    if (payload) sendReply(network, message, kQueryHit, payload);
}

void handleQueryHit(ReplyMediator& servent, const MessageRecord& message) {
    // Hits of earlier searches are not shown, nor hits when no search was made at all.
    if (!servent.lastSearch().answeredBy(message.guid)) return;
    QueryHitInfo hit = decodeQueryHit(message.payload);
    if (hit.results.empty()) return;

    SearchResults& list = servent.searchResults();
    // Results are bounded and counted as they arrive, however few rows they make.
    int rows = static_cast<int>(list.arrivalCount());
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
        servent.searchStatus().setText(std::to_string(rows) + " item(s) found...");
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

void sendSearch(PeerNetwork* network, const Settings& settings, SearchSession& session,
                ServentEvents& events, const QueryInfo& query) {
    PayloadRef payload = encodeQuery(query);
    if (!payload || !network) return;
    MessageRecord record;
    record.function = kQuery;
    record.payload = payload;
    record.payloadLength = payload->length;
    const int32_t ttl = settings.inEffect(setting::MyTtl);
    network->send(record, ttl);
    session.sent(record.guid);
    events.searchSent(query.text, ttl, network->linkCount());
}

void updateNetworkTotals(ReplyMediator& servent) {
    LinkMediator& links = servent.connects().links();
    NetStats& stats = servent.stats();
    stats.pingFiles = sharedFileCount(servent.database());
    stats.pingKilobytes = sharedKilobytes(servent.database());
    stats.pingHosts = 1;
    links.lastPing().start(links.clock().tickCount());
    servent.pingTotalsChanged();

    if (!links.peerNetwork()) return;
    MessageRecord ping;
    ping.function = kPing;
    ping.payload = makePayload({});
    ping.payloadLength = 0;
    links.peerNetwork()->send(ping, links.settings().inEffect(setting::MyTtl));
    links.lastPing().sent(ping.guid);
}

void handleLocalMessage(AnswerMediator& answers, ReplyMediator& replies,
                        const MessageRecord& message, PeerNetwork& network, Connection* source) {
    switch (message.function) {
        case kPing:
            handlePing(answers, message, network, source);
            break;
        case kPong:
            handlePong(replies, message);
            break;
        case kPush:
            handlePush(answers, message, source);
            break;
        case kQuery:
            handleQuery(answers, message, network, source);
            break;
        case kQueryHit:
            handleQueryHit(replies, message);
            break;
        default:
            break;
    }
}

}  // namespace tessorin
