#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "model/RowTag.h"
#include "model/TextField.h"
#include "model/TextList.h"
#include "net/HostLookup.h"
#include "net/TickPoll.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "peer/NetStats.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "servent/ConnectionLimits.h"
#include "servent/Connections.h"
#include "servent/Deferred.h"
#include "servent/Dispatch.h"
#include "servent/DownloadManager.h"
#include "servent/Events.h"
#include "servent/Handshake.h"
#include "servent/LocalHandler.h"
#include "servent/LocalPeers.h"
#include "servent/NetFile.h"
#include "servent/PortMapping.h"
#include "servent/PushDials.h"
#include "servent/SearchResults.h"
#include "servent/Sessions.h"
#include "servent/Settings.h"
#include "servent/StatusFields.h"
#include "servent/StatusPanels.h"
#include "servent/Transfers.h"
#include "servent/UploadManager.h"
#include "servent/ViewMediators.h"
#include "transfer/CreatedFiles.h"
#include "transfer/PartMap.h"

namespace tessorin {

class Connection;
class DownloadTransfer;
class FrontEnd;
class HostResolver;
class Listener;
class PeerNetwork;
class SharedFileDatabase;
class UploadTransfer;

// How one servent is set up. Tests run several servents in one process, each with its own
// directory, clock and random source.
struct AppOptions {
    // The path the settings file and the net file are named after; the executable's own path
    // when empty (a program "dir/tessorin" keeps "dir/tessorin.ini" and "dir/tessorin.net").
    std::string programPath;
    // Not owned; the system's when null. They must outlive the Servent.
    Clock* clock = nullptr;
    RandomSource* random = nullptr;
    // The resolver's blocking lookup; the system's when empty.
    HostLookup hostLookup;
    // What the desktop supplies (directory chooser, opening files, widths); headless when null.
    FrontEnd* frontEnd = nullptr;
    // Why the settings and the net file cannot be saved in this run; empty when they can.
    std::string profileWarning = {};
    // Hears what happens (status lines); nothing when null. Not owned; must outlive it.
    ServentEvents* events = nullptr;
    // The files of transfers, the scan, the record of created files and the playlist; the
    // system's when null. Not owned; must outlive the Servent. Tests wrap the system's to
    // make chosen calls fail.
    platform::FileSystem* fileSystem = nullptr;
    // Whether this servent may ask the gateway to map its port. A process that runs servents
    // where no gateway of theirs is (a test outside a network namespace of its own) says no:
    // mapping then stays off whatever the settings say, and its status says so.
    bool mayMapPorts = true;
};

// One servent: owns every long-lived object and every process-wide list and value, and runs
// the tick. It knows nothing of its views: the Application adds the main window on top.
// Everything runs on the one user-interface thread; only the resolver has a worker.
// Each tick step sees it through the mediator of that step, the few calls the step uses.
class Servent : public ConnectMediator,
                public LinkMediator,
                public DispatchMediator,
                public UploadMediator,
                public DownloadMediator,
                public AnswerMediator,
                public ReplyMediator,
                public ConfigMediator,
                public NetworkMediator,
                public SearchMediator,
                public StatusMediator,
                public DiscoveryMediator,
                public MappingMediator,
                public NetFileMediator {
    // Declared first: the clock and random references below may point into them.
    std::unique_ptr<SystemClock> ownClock_;
    std::unique_ptr<SystemRandom> ownRandom_;
    std::unique_ptr<platform::SystemFileSystem> ownFiles_;
    ServentEvents silentEvents_;

  public:
    explicit Servent(AppOptions options = {});
    // Runs whatever of tearDown has not run yet.
    virtual ~Servent();
    Servent(const Servent&) = delete;
    Servent& operator=(const Servent&) = delete;

    // The services' start-up: settings, identifier, shared files, resolver, peer network.
    // 0 when running, 1 when the process cannot set up its sockets.
    int startServices();
    // One timer tick: every service in its fixed order, the statistics every 32nd tick, then
    // the work its steps deferred (defer), so a tick returns with all of it done.
    // A tick that arrives while one runs is skipped. After the scan step one poll over every
    // socket the tick serves tells each service which of its sockets to call at all; a front
    // end that has just waited on tickSockets()'s entries may hand in what that wait found
    // (`readiness`, one result per entry, nothing run since), and then the tick asks the
    // system about none of them, unless the scan step ran.
    void tick(const pollfd* readiness = nullptr);
    // The sockets the next tick serves (the listener, the waiting and establishing
    // connections, the peer links, the transfers), gathered now, for a front end's own wait.
    TickPoll& tickSockets();
    // The same sockets as last gathered, not gathered again: for a front end that gathered
    // them right after a turn (while the tick's steps had just touched them) and has run
    // nothing of the servent's since.
    TickPoll& tickSocketsAsGathered() { return tickPoll_; }
    // Whether the last tick found none of its sockets ready. Only then is a wait on them worth
    // it: on a busy servent they would end the wait early, one wake-up more per tick.
    bool lastTickIdle() const { return lastTickIdle_; }
    // Queues an action for the end of the current tick, after every step; the same with or
    // without a window.
    void defer(DeferredAction action) override;
    // Drops the actions still deferred (the run is ending).
    void clearDeferred() { deferred_.clear(); }
    // The shut-down of the services, after the loop has ended: peer network, listener,
    // resolver, settings (written now), database, transfers, loose connections. Once only.
    void tearDown();
    // After tearDown: 0 when the settings were written (or nothing needed writing), else the
    // errno of the failed write.
    int settingsWriteError() const { return settingsWriteError_; }

    // The net file's path: the program path with its extension (or last component) turned
    // into "net", as the settings file is named.
    std::string netFilePath() const override;
    // The record of the files this servent created for downloads, beside the net file: its
    // path with the extension "created" in place of "net".
    std::string createdFilesPath() const;
    // The map of the stretches that downloads in parts hold, beside that record: the extension
    // "parts".
    std::string partMapPath() const;

    // Descriptors kept for the end of the run: the net file and the settings are written even
    // when a flood of connections has taken every other descriptor. Given back by the first
    // step of shut-down (releaseShutdownReserve) and by tearDown.
    static constexpr int kShutdownReserve = 3;
    void releaseShutdownReserve() { shutdownReserve_.release(); }

    Clock& clock() const override { return clock_; }
    // Every file the services read or write, but the settings and the net file.
    platform::FileSystem& files() const override { return files_; }
    const std::string& programPath() const { return programPath_; }
    // Shown by the window when set: nothing of this run will be saved.
    const std::string& profileWarning() const { return profileWarning_; }
    // What the desktop supplies; null when headless.
    FrontEnd* frontEnd() const { return frontEnd_; }
    ServentEvents& events() const override { return events_; }

    // The settings (open from startServices to tearDown) and the values in effect.
    Settings& settings() override { return settings_; }
    const Settings& settings() const override { return settings_; }
    // Bounds on connections, read from the settings at start-up.
    const ConnectionLimits& limits() const { return settings_.limits(); }
    // The last Update's Ping and the last search's Query: whose replies count.
    const PingSession& pingSession() const { return pingSession_; }
    const SearchSession& searchSession() const { return searchSession_; }

    // This servent's identifier, chosen at start-up (or restored from the settings).
    const Guid& clientId() const override { return clientId_; }
    // The shared files and the peer network exist from startServices to tearDown (the
    // resolver too, reached through ConnectMediator), the listener while a port is open; null
    // otherwise.
    SharedFileDatabase* database() const override { return database_.get(); }
    PeerNetwork* peerNetwork() const override { return peerNetwork_.get(); }
    Listener* listener() const override { return listener_.get(); }
    // Replaces the listener (null: none); the old one closes its socket.
    void setListener(std::unique_ptr<Listener> listener);
    // Local discovery: the announcement, the neighbours found, its status.
    const LocalPeers& localPeers() const { return localPeers_; }
    PortMapping& portMapping() { return portMapping_; }
    const PortMapping& portMapping() const { return portMapping_; }
    // The address this servent announces in its Pongs, Query Hits and Pushes: the forced one
    // when in force, else the external address the gateway gave once believed, else the local
    // end of `source` (0 without one).
    uint32_t announcedAddress(const Connection* source) const override;
    HostCatcher& hostCatcher() override { return hostCatcher_; }
    const HostCatcher& hostCatcher() const { return hostCatcher_; }
    NetStats& stats() override { return stats_; }
    const NetStats& stats() const { return stats_; }

    // The running transfers and the lists behind the transfer views.
    Transfers& transfers() override { return transfers_; }
    const Transfers& transfers() const { return transfers_; }
    // Accepted connections and connection attempts that are no peer links yet, and the
    // connections list.
    Connections& connections() override { return connections_; }
    const Connections& connections() const { return connections_; }

    // The search results of the search view; they exist for the whole run.
    SearchResults& searchResults() override { return searchResults_; }
    const SearchResults& searchResults() const { return searchResults_; }
    // Passing searches for the monitor view, newest first; not saved.
    TextList& monitorList() override { return monitorList_; }
    const TextList& monitorList() const { return monitorList_; }
    // The counters and status lines the views show.
    StatusFields& fields() override { return fields_; }
    const StatusFields& fields() const { return fields_; }

    // Test hooks, for tests only: a tick marked as running makes the next tick() return at
    // once, as when the timer fires while a tick runs; the counter of ticks towards the next
    // redraw of the statistics (the redraw comes on the tick that finds it above 30); a peer
    // network or a shared file database of the test's own making in place of the started one
    // (null: none).
    void TEST_markTickRunning(bool running) { tickRunning_ = running; }
    void TEST_setPeerNetwork(std::unique_ptr<PeerNetwork> network);
    void TEST_setDatabase(std::unique_ptr<SharedFileDatabase> database);
    int32_t TEST_statsTickCounter() const { return statsTickCounter_; }
    void TEST_setStatsTickCounter(int32_t ticks) { statsTickCounter_ = ticks; }

  protected:
    bool started() const { return started_; }
    bool tornDown() const { return tornDown_; }

  private:
    // The calls only the tick steps make, through their mediators: the random source and the
    // resolver of the connect side, the dials made to answer Pushes (per address named), the
    // record of which files of the download directory downloads may write into
    // (downloadServices).
    RandomSource& random() const override { return random_; }
    HostResolver* resolver() const override { return resolver_.get(); }
    PushDials& pushDials() override { return pushDials_; }
    PingSession& lastPing() override { return pingSession_; }
    SearchSession& lastSearch() override { return searchSession_; }
    LinkMediator& links() override { return *this; }
    ConnectMediator& connects() override { return *this; }
    void countMessage(uint32_t statisticsFlag) override;
    void pingTotalsChanged() override;
    TextField& searchStatus() override { return fields_.searchStatus; }
    ReplyMediator& replies() override { return *this; }
    void listenAgain() override;
    bool localDiscoveryEnabled() const override { return localPeers_.enabled(); }
    void enableLocalDiscovery(bool on) override;
    bool portMappingEnabled() const override { return portMapping_.enabled(); }
    void enablePortMapping(bool on) override;
    void startSearch(const QueryInfo& query) override;
    bool partsPending(const std::string& path, const platform::FileIdentity& identity) override {
        return partMap_.held(path, identity, -1).has_value();
    }
    UploadMediator& uploads() override { return *this; }
    DownloadMediator& downloads() override { return *this; }
    void linkUp(const Connection* link, const std::string& hostAndPort, bool incoming) override;
    void transfersChanged(TransferCount count) override;
    DownloadServices downloadServices() override {
        return DownloadServices{clock_,          files_,          createdFiles_,     partMap_,
                                resolver_.get(), listener_.get(), peerNetwork_.get()};
    }

    Clock& clock_;
    RandomSource& random_;
    platform::FileSystem& files_;
    const std::string programPath_;
    const std::string profileWarning_;
    FrontEnd* frontEnd_;
    ServentEvents& events_;

    Guid clientId_;
    std::unique_ptr<SharedFileDatabase> database_;
    std::unique_ptr<HostResolver> resolver_;
    std::unique_ptr<PeerNetwork> peerNetwork_;
    std::unique_ptr<Listener> listener_;
    HostCatcher hostCatcher_;
    LocalPeers localPeers_;
    PortMapping portMapping_;
    CreatedFiles createdFiles_;
    PartMap partMap_;
    NetStats stats_;
    SearchResults searchResults_;
    TextList monitorList_;
    StatusFields fields_;

    // Destroyed before the services they use (the resolver, the database).
    Connections connections_;
    Transfers transfers_;
    HostLookup hostLookup_;
    Settings settings_;
    PingSession pingSession_;
    PushDials pushDials_;
    SearchSession searchSession_;
    // Fills tickPoll_ with the sockets of the listener, connections, links and transfers.
    void gatherTickSockets();
    // The tick's own state: re-entry guard, one poll's entries over its sockets, statistics
    // pacing and the counters last shown.
    bool tickRunning_ = false;
    TickPoll tickPoll_;
    bool lastTickIdle_ = false;
    int32_t statsTickCounter_ = 0;
    // The counters countMessage changed during the running tick, drawn at its end.
    uint32_t countedInTick_ = 0;
    int32_t lastShownReceived_ = 0;
    int32_t lastShownRoutingErrors_ = 0;
    int64_t lastShownDropped_ = 0;
    std::deque<DeferredAction> deferred_;
    // Runs the actions deferred so far; those they defer wait for the next tick.
    void runDeferred();
    bool started_ = false;
    bool tornDown_ = false;
    int settingsWriteError_ = 0;
    platform::DescriptorReserve shutdownReserve_;
};

// Tick step: at most 50 ms of the shared file scan (none without a database), then "Files
// scanned: %d" into `filesScanned` while a scan runs or when it has just ended, and the end of
// a scan reported to `events`.
void scanTick(SharedFileDatabase* database, TextField& filesScanned, ServentEvents& events);

}  // namespace tessorin
