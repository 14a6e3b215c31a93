#include "servent/Servent.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/Listener.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "servent/Dispatch.h"
#include "servent/DownloadManager.h"
#include "servent/Handshake.h"
#include "servent/Listening.h"
#include "servent/LocalHandler.h"
#include "servent/StatusPanels.h"
#include "servent/UploadManager.h"
#include "share/SharedFileDatabase.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {

namespace {

// A file beside the program named like it with another extension: the text after the last
// '.' of the program's file name is replaced, or, without one, "<base>.<extension>" is used.
std::string besideProgram(const std::string& program, const std::string& base,
                          const std::string& extension) {
    for (size_t i = program.size(); i-- > 0;) {
        if (program[i] == '.') return program.substr(0, i + 1) + extension;
        if (program[i] == '/') return program.substr(0, i + 1) + base + "." + extension;
    }
    return base + "." + extension;
}

}  // namespace

Servent::Servent(AppOptions options)
    : ownClock_(options.clock ? nullptr : std::make_unique<SystemClock>()),
      ownRandom_(options.random ? nullptr : std::make_unique<SystemRandom>()),
      ownFiles_(options.fileSystem ? nullptr : std::make_unique<platform::SystemFileSystem>()),
      clock_(options.clock ? *options.clock : *ownClock_),
      random_(options.random ? *options.random : *ownRandom_),
      files_(options.fileSystem ? *options.fileSystem : *ownFiles_),
      programPath_(options.programPath.empty() ? platform::executablePath() : options.programPath),
      profileWarning_(options.profileWarning),
      frontEnd_(options.frontEnd),
      events_(options.events ? *options.events : silentEvents_),
      createdFiles_(files_, createdFilesPath()),
      partMap_(files_, partMapPath()),
      hostLookup_(options.hostLookup ? options.hostLookup : HostLookup(systemHostLookup)) {
    if (!options.mayMapPorts) portMapping_.forbid();
}

void Servent::setListener(std::unique_ptr<Listener> listener) {
    listener_ = std::move(listener);
}

void Servent::TEST_setPeerNetwork(std::unique_ptr<PeerNetwork> network) {
    peerNetwork_ = std::move(network);
}

void Servent::TEST_setDatabase(std::unique_ptr<SharedFileDatabase> database) {
    database_ = std::move(database);
}

Servent::~Servent() {
    if (started_ && !tornDown_) tearDown();
}

std::string Servent::netFilePath() const {
    return besideProgram(programPath_, "tessorin", "net");
}

std::string Servent::createdFilesPath() const {
    std::string path = netFilePath();
    if (path.ends_with(".net")) path.resize(path.size() - 4);
    return path + ".created";
}

std::string Servent::partMapPath() const {
    std::string path = netFilePath();
    if (path.ends_with(".net")) path.resize(path.size() - 4);
    return path + ".parts";
}

int Servent::startServices() {
    // Sockets: a send to a vanished peer must fail, not end the process.
    if (!platform::ignoreBrokenPipe()) {
        // The text is the one users know; what failed is ignoring SIGPIPE, without which a
        // write to a socket the peer closed would end the process.
        std::fputs("tessorin error: Error initializing Winsock!\n", stderr);
        return 1;
    }
    // Common controls and the application icon belong to the desktop front end.
    // Settings.
    shutdownReserve_ = platform::DescriptorReserve(kShutdownReserve);
    settings_.open(programPath_);
    // What interrupted writes of an earlier run left beside the files written atomically.
    for (const std::string& written :
         {settings_.filePath(), netFilePath(), createdFilesPath(), partMapPath()})
        platform::removeStaleTemporaries(written);
    // Servent identifier: kept when its first 32 characters are upper-case hex.
    std::string stored = settings_.get(setting::ClientId).substr(0, 32);
    if (!guidFromHex(stored, clientId_)) {
        clientId_ = createGuid(random_);
        settings_.set(setting::ClientId, guidToHex(clientId_));
    }
    // Shared files.
    std::string extensions = settings_.get(setting::Extensions);
    std::string directories = settings_.get(setting::SharedDirectories);
    database_ = std::make_unique<SharedFileDatabase>(directories, extensions, clock_, &files_);
    database_->setLinksOutside(settings_.get(setting::LinksOutsideShares));
    database_->setWalkers(settings_.get(setting::ScanWalkers));
    // Host name resolver.
    resolver_ = std::make_unique<HostResolver>(32, clock_, hostLookup_);
    // Peer network with the local handler.
    peerNetwork_ = std::make_unique<PeerNetwork>(
        clock_, random_, stats_,
        [this](const MessageRecord& message, PeerNetwork& network, Connection* source) {
            handleLocalMessage(*this, *this, message, network, source);
        },
        settings_.get(setting::MaxTtl));
    FlowControl flow;
    flow.messagesPerTick = limits().linkMessagesPerTick;
    flow.bytesPerTick = limits().linkBytesPerTick;
    flow.queuedMessages = limits().linkReceivedMessages;
    flow.queuedBytes = limits().linkReceivedBytes;
    flow.requestMaxAgeMs = static_cast<uint32_t>(limits().requestMaxAgeMs);
    peerNetwork_->setFlowControl(flow);
    peerNetwork_->linkClosing = [this](const Connection* link, const std::string& host) {
        events_.linkDown(link, host);
    };
    peerNetwork_->linkRemoved = [this] { showConnectionCounts(*this); };
    // Local discovery, on its own worker; nothing of it waits here.
    localPeers_.enable(*this, settings_.get(setting::LocalDiscovery));
    // Port mapping, on its own worker; it starts once the listener's port is known.
    portMapping_.enable(*this, settings_.get(setting::PortMapping));
    started_ = true;
    return 0;
}

void Servent::gatherTickSockets() {
    tickPoll_.clear();
    if (listener_) tickPoll_.add(*listener_);
    const OwnedList<Connection>& attempts = connections_.attempts();
    for (size_t i = 0; i < attempts.size(); ++i) tickPoll_.add(*attempts[i]);
    const OwnedList<Connection>& pending = connections_.pending();
    for (size_t i = 0; i < pending.size(); ++i) tickPoll_.add(*pending[i]);
    const OwnedList<UploadTransfer>& uploads = transfers_.uploads();
    for (size_t i = 0; i < uploads.size(); ++i) {
        if (Connection* connection = uploads[i]->connection()) tickPoll_.add(*connection);
    }
    const OwnedList<DownloadTransfer>& downloads = transfers_.downloads();
    for (size_t i = 0; i < downloads.size(); ++i) {
        if (Connection* connection = downloads[i]->connection()) tickPoll_.add(*connection);
    }
    if (peerNetwork_) {
        for (size_t i = 0; i < peerNetwork_->linkCount(); ++i) {
            if (Connection* connection = peerNetwork_->link(i)->connection())
                tickPoll_.add(*connection);
        }
    }
}

TickPoll& Servent::tickSockets() {
    gatherTickSockets();
    return tickPoll_;
}

void Servent::tick(const pollfd* readiness) {
    if (tickRunning_) return;
    tickRunning_ = true;

    // A scan step may take 50 ms: what a wait found before it is then out of date.
    const bool scanning = database_ && database_->scanning();
    scanTick(database_.get(), fields_.filesScanned, events_);
    // One poll for every socket the steps below serve; each uses its result once, so an idle
    // tick makes no receive, accept or readiness call of its own. Sockets that join during
    // the tick (new attempts, accepted connections) have no result and are asked directly.
    if (readiness != nullptr && !scanning) {
        tickPoll_.deliver(readiness);
    } else {
        gatherTickSockets();
        tickPoll_.poll(0);
    }
    lastTickIdle_ = tickPoll_.readyCount() == 0;
    localPeers_.tick(*this);
    portMapping_.tick(*this);
    serviceConnectAttempts(*this);
    acceptIncoming(*this, listener_.get());
    dispatchPending(*this);
    serviceUploads(*this);
    serviceDownloads(*this);
    if (peerNetwork_) peerNetwork_->pump();

    // Statistics on every 32nd tick: only the counters that changed are redrawn.
    int32_t taken = statsTickCounter_++;
    if (taken > 30) {
        uint32_t flags = 0;
        if (stats_.messagesReceived != lastShownReceived_) {
            lastShownReceived_ = stats_.messagesReceived;
            flags |= kStatMessagesReceived;
        }
        int32_t routingErrors = peerNetwork_ ? peerNetwork_->routingErrors : 0;
        if (routingErrors != lastShownRoutingErrors_) {
            lastShownRoutingErrors_ = routingErrors;
            flags |= kStatRoutingErrors;
        }
        const int64_t dropped = static_cast<int64_t>(stats_.messagesDropped) + stats_.requestsLate +
                                stats_.requestsFull;
        if (dropped != lastShownDropped_) {
            lastShownDropped_ = dropped;
            flags |= kStatMessagesDropped;
        }
        statsTickCounter_ = 0;
        refreshStatistics(*this, flags);
    }
    if (countedInTick_ != 0) refreshStatistics(*this, std::exchange(countedInTick_, 0u));

    tickRunning_ = false;
    runDeferred();
}

uint32_t Servent::announcedAddress(const Connection* source) const {
    if (int32_t forced = settings_.forcedAddress(); forced != -1)
        return static_cast<uint32_t>(forced);
    if (uint32_t external = portMapping_.externalAddress(); external != 0) return external;
    return source ? source->localAddress() : 0;
}

void Servent::linkUp(const Connection* link, const std::string& hostAndPort, bool incoming) {
    events_.linkUp(link, hostAndPort, incoming);
    showConnectionCounts(*this);
}

void Servent::listenAgain() {
    // The old port is closed first, so that the same port can be opened again; the
    // connections still waiting in its backlog are dropped.
    setListener(nullptr);
    TextField& label = fields_.portStatus;
    int32_t port = settings_.get(setting::Port);
    if (port != 0) {
        setListener(std::make_unique<Listener>(static_cast<uint16_t>(port & 0xFFFF),
                                               limits().listenBacklog));
        // Shown even when the port could not be opened: it is still the advertised one.
        label.setText("Current port: " + std::to_string(port));
        events_.listening(static_cast<uint16_t>(port & 0xFFFF), listener_->error());
    } else {
        label.setText("Listening disabled");
        events_.listening(0, 0);
    }
}

void Servent::enablePortMapping(bool on) {
    portMapping_.enable(*this, on);
}

void Servent::enableLocalDiscovery(bool on) {
    localPeers_.enable(*this, on);
}

void Servent::startSearch(const QueryInfo& query) {
    searchResults_.clear();
    sendSearch(peerNetwork_.get(), settings_, searchSession_, events_, query);
    fields_.searchStatus.setText("Searching...");
}

void Servent::countMessage(uint32_t statisticsFlag) {
    if (statisticsFlag == kStatLocalSearches) NetStats::add(stats_.localSearches);
    if (statisticsFlag == kStatMessagesDropped) NetStats::add(stats_.messagesDropped);
    // Within a tick the counter is drawn once, at its end: a flood of queries would otherwise
    // format it again for every message, and nothing is shown before the tick ends anyway.
    if (tickRunning_) {
        countedInTick_ |= statisticsFlag;
        return;
    }
    refreshStatistics(*this, statisticsFlag);
}

void Servent::pingTotalsChanged() {
    showPingTotals(*this);
}

void Servent::transfersChanged(TransferCount count) {
    if (count == TransferCount::Upload) countUpload(stats_, fields_);
    if (count == TransferCount::Download) countDownload(stats_, fields_);
    showConnectionCounts(*this);
}

void Servent::defer(DeferredAction action) {
    deferred_.push_back(action);
}

void Servent::runDeferred() {
    size_t count = deferred_.size();
    for (size_t i = 0; i < count && !deferred_.empty(); ++i) {
        DeferredAction action = deferred_.front();
        deferred_.pop_front();
        switch (action) {
            case DeferredAction::UpdateNetworkTotals:
                updateNetworkTotals(*this);
                break;
        }
    }
}

void Servent::tearDown() {
    if (tornDown_) return;
    tornDown_ = true;
    shutdownReserve_.release();
    // The peer network closes every peer connection; each is told as a link that ends.
    if (peerNetwork_) {
        for (size_t i = 0; i < peerNetwork_->linkCount(); ++i) {
            const Connection* connection = peerNetwork_->link(i)->connection();
            if (!connection) continue;
            events_.linkDown(connection, remoteEndpointText(*connection));
        }
    }
    peerNetwork_.reset();
    // Local discovery withdraws the announcement.
    localPeers_.stop();
    // The mapping on the gateway is removed (each request within its time-out).
    portMapping_.stop();
    // The listener.
    listener_.reset();
    // The resolver waits for its worker.
    resolver_.reset();
    // The settings are written now.
    if (settings_.isOpen()) {
        const std::string path = settings_.filePath();
        settingsWriteError_ = settings_.close();
        events_.settingsWritten(path, settingsWriteError_);
    }
    // The shared file database.
    database_.reset();
    // Transfers close their files and connections.
    transfers_.closeAll();
    // Loose connections.
    connections_.closeAll();
}

void scanTick(SharedFileDatabase* database, TextField& filesScanned, ServentEvents& events) {
    if (!database) return;
    bool wasScanning = database->scanning();
    int32_t count = database->scanStep(50);
    if (count != -1) filesScanned.setText("Files scanned: " + std::to_string(count));
    if (wasScanning && !database->scanning())
        events.scanFinished(database->fileCount(), database->totalKilobytes());
}

}  // namespace tessorin
