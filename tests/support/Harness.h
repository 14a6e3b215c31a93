#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Application.h"
#include "support/Sandbox.h"

namespace tessorin::test {

// One servent of a harness: its own directory (settings file, net file, shared and download
// folders), its own loopback port and its own Application.
struct Servent {
    std::unique_ptr<Sandbox> box;
    int port = 0;
    std::unique_ptr<Application> app;

    std::string hostText() const { return "127.0.0.1:" + std::to_string(port); }
    bool running() const { return app != nullptr; }
};

// Runs several servents in one process, all ticked by one loop at the 20 ms period.
// Every wait settles on a condition with a deadline.
class Harness {
public:
    static constexpr int kTickMs = 20;

    ~Harness();

    // A new servent listening on a free loopback port, with automatic connections off unless
    // `extraIni` sets keepupnet. `extraIni` holds further "key=value" lines of its section;
    // `netFile` becomes its net file. Started at once unless `start` is false.
    Servent& add(const std::string& extraIni = {}, const std::string& netFile = {}, bool start = true);
    Servent& at(size_t index) { return *servents_[index]; }
    size_t size() const { return servents_.size(); }

    // Starts a servent that is not running (first start or after stop), in its directory.
    void start(size_t index);
    // The orderly shut-down, as when the main window closes: net file and settings written.
    void stop(size_t index);
    // Ends a servent without its shut-down, as a crash would, closing its sockets.
    void kill(size_t index);

    // One tick of every running servent, then their posted commands.
    void tickAll();
    // Ticks every 20 ms until `condition` holds or `timeoutMs` has passed; whether it held.
    bool runUntil(const std::function<bool()>& condition, int timeoutMs);
    // Ticks for `ms` milliseconds (to let traffic settle where nothing can be waited on).
    void runFor(int ms);

private:
    std::vector<std::unique_ptr<Servent>> servents_;
};

}  // namespace tessorin::test
