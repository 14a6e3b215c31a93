#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/HostLookup.h"

namespace tessorin {
class Application;
class Clock;
class FrontEnd;
class RandomSource;
class Servent;
class ServentEvents;
struct AppOptions;
namespace platform {
class FileSystem;
}
}  // namespace tessorin

namespace tessorin::test {

class Sandbox;

// The lookup every servent under test uses unless it is given another: "localhost" is
// 127.0.0.1, nothing else resolves.
uint32_t loopbackOnlyLookup(const std::string& name);

// Builds one in-process servent under test in a sandbox: its settings file, net file and
// shared files, then its Application with what the test injects (clock, random picks, name
// lookup, front end, events, file system), started or not. What is not injected is the
// system's, except the name lookup, which is loopbackOnlyLookup. The sandbox and everything
// injected must outlive the Application.
class ServentBuilder {
  public:
    explicit ServentBuilder(Sandbox& box) : box_(box) {}

    // The settings section: automatic connecting off, the listening port (0: none), the
    // shared and download folders in the sandbox, then `lines` ("key=value\n"...); a key that
    // `lines` sets itself is left to them.
    ServentBuilder& settings(const std::string& lines = {}, int port = 0);
    // A default of its own for `key` (replacing the one above, if any), given before `lines`
    // unless they set the key.
    ServentBuilder& defaultSetting(const std::string& key, const std::string& value);
    // The settings file exactly as given (none at all: not even an empty one is written when
    // neither this nor settings() is called).
    ServentBuilder& wholeIni(std::string text);
    ServentBuilder& netFile(std::string text);
    // A file below the shared folder (parent folders made): these bytes, or a sparse file of
    // `size` zero bytes.
    ServentBuilder& share(const std::string& relative, const std::string& contents);
    ServentBuilder& shareSparse(const std::string& relative, int64_t size);

    ServentBuilder& clock(Clock& clock);
    ServentBuilder& random(RandomSource& random);
    ServentBuilder& lookup(HostLookup lookup);
    ServentBuilder& frontEnd(FrontEnd* frontEnd);
    ServentBuilder& events(ServentEvents* events);
    ServentBuilder& files(platform::FileSystem* files);
    ServentBuilder& profileWarning(std::string warning);

    // Writes the settings, net and shared files given (again on each call).
    void writeFiles() const;
    // writeFiles() the first time, then the Application over the files, not started.
    std::unique_ptr<Application> create();
    // create() and its start-up; startResult() says how the start-up ended (0: running).
    std::unique_ptr<Application> start();
    int startResult() const { return startResult_; }
    // writeFiles() the first time, then a servent alone (no tables, no main window), not
    // started.
    std::unique_ptr<Servent> createServent();

  private:
    // writeFiles() the first time, then the options of what is injected.
    AppOptions options();

    struct SharedFile {
        std::string relative;
        std::string contents;
        int64_t sparseSize = -1;
    };

    Sandbox& box_;
    std::optional<std::string> settingsLines_;
    int port_ = 0;
    std::vector<std::pair<std::string, std::string>> defaults_;
    std::optional<std::string> wholeIni_;
    std::optional<std::string> netFile_;
    std::vector<SharedFile> shared_;
    Clock* clock_ = nullptr;
    RandomSource* random_ = nullptr;
    HostLookup lookup_ = loopbackOnlyLookup;
    FrontEnd* frontEnd_ = nullptr;
    ServentEvents* events_ = nullptr;
    platform::FileSystem* files_ = nullptr;
    std::string profileWarning_;
    bool written_ = false;
    int startResult_ = -1;
};

}  // namespace tessorin::test
