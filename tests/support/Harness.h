#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/ServentBuilder.h"

namespace tessorin {
class Application;
class Dialog;
class MainWindow;
}  // namespace tessorin

namespace tessorin::test {

// A file put below a servent's shared folder before it starts.
struct ShareFile {
    std::string path;         // relative to the shared folder; parent folders are made
    std::string contents;     // written as they are, unless sparseSize is set
    int64_t sparseSize = -1;  // 0 or more: a sparse file of that many zero bytes instead
};

// How a servent of a harness is set up before its first start.
struct ServentSetup {
    // Further "key=value" lines of the settings section; a key given here wins over the
    // harness's own line for it.
    std::string extraIni;
    // The net file's contents; none: no net file (the default host-cache entry then joins
    // the catcher, which is harmless: names other than "localhost" never resolve here).
    std::optional<std::string> netFile;
    std::vector<ShareFile> shared;
    int keepUp = 0;      // "keepupnet": automatic connections, off by default
    bool listen = true;  // false: "port=0", no listener
    // Announce the servent's own loopback address (the configuration view's "Force local IP
    // to:"), as a servent on its own machine would announce its own address. Without it a
    // servent announces whichever local end a connection has, and on loopback every dialled
    // connection starts from 127.0.0.1.
    bool announceAddress = true;
};

// One servent of a harness: its own directory (settings file, net file, shared and download
// folders), its own listening port and loopback address, and its own Application, with a
// host lookup that knows only "localhost".
struct Servent {
    std::unique_ptr<Sandbox> box;
    int port = 0;
    // Other servents reach this one at this address of 127.0.0.0/8 (the listener accepts on
    // every local address); it is announced in Pongs and hits when announceAddress is set.
    std::string address;
    std::unique_ptr<Application> app;

    std::string hostText() const { return address + ":" + std::to_string(port); }
    bool running() const { return app != nullptr; }
    MainWindow& main() const;
    // The dialog of view `index` (MainWindow::kNetworkView ...).
    Dialog& view(int index) const;
    size_t linkCount() const;
    std::string sharedPath(const std::string& relative) const {
        return box->sharedDir() + "/" + relative;
    }
    std::string downloadPath(const std::string& name) const {
        return box->downloadDir() + "/" + name;
    }
};

// Runs several servents in one process, all ticked by one loop at the 20 ms period, as their
// main windows' timers would tick them. Every wait settles on a condition with a deadline.
class Harness {
  public:
    static constexpr int kTickMs = 20;

    Harness() = default;
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // A new servent on a free port and the next free loopback address (127.0.0.11 first).
    // Started at once (and ticked until its shared files are indexed) unless `start` is false.
    Servent& add(const ServentSetup& setup = {}, bool start = true);
    // The same with only further settings lines and a net file (none when empty).
    Servent& add(const std::string& extraIni, const std::string& netFile = {}, bool start = true);
    Servent& at(size_t index) { return *servents_[index]; }
    size_t size() const { return servents_.size(); }

    // Starts a servent that is not running (first start, or after stop or kill) in its
    // directory, and ticks until its scan of the shared folders has ended. False when the
    // scan did not end in time.
    bool start(size_t index);
    // Starts every servent that is not running, all before the first tick, so that each
    // already listens when the others begin to dial; then ticks until every scan has ended.
    bool startAll();
    // The orderly shut-down, as when the main window closes: net file and settings written.
    void stop(size_t index);
    // Ends a servent as a crash would: its sockets close, and its settings file and net file
    // stay as they were before (the last orderly shut-down's).
    void kill(size_t index);

    // One tick of every running servent whose timer runs, then their posted commands.
    void tickAll();
    // Ticks every 20 ms until `condition` holds or `timeoutMs` has passed; whether it held.
    bool runUntil(const std::function<bool()>& condition, int timeoutMs);
    // Ticks until no message moves any more: every link's queue and buffers are empty and
    // no servent received a message for a few ticks in a row. False at the deadline.
    bool settle(int timeoutMs);
    // The user of servent `from` types `to`'s host text into the network view and presses
    // "Add"; ticks until both hold the link. False when it did not come up in time.
    bool connectByHand(size_t from, size_t to, int timeoutMs = 5000);

    // How many times a tick was measured and their durations in microseconds, when measuring
    // is on (for the figures of a run; tests never assert on them).
    void measureTicks(bool on) { measure_ = on; }
    const std::vector<int64_t>& tickMicros() const { return tickMicros_; }

  private:
    std::vector<std::unique_ptr<Servent>> servents_;
    std::vector<ServentSetup> setups_;
    bool measure_ = false;
    std::vector<int64_t> tickMicros_;
};

// The settings-file value of a dotted address for "forceip_addr": network byte order read as
// a signed 32-bit integer.
int32_t forcedAddressValue(const std::string& dotted);
// Net file text listing `hosts` (one per line), the empty line, then no downloads.
std::string netFileWithHosts(const std::vector<std::string>& hosts);

}  // namespace tessorin::test
