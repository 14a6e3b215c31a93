#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessorin {

class Clock;
class Connection;

// What bounds the uploads' file bytes: each upload's ceiling per tick (0: none) and the
// bytes per second of all of them together (0: no limit).
struct UploadRates {
    int32_t bytesPerTick = 0;
    int64_t bytesPerSecond = 0;
};

class ServentEvents;
class Settings;
class SharedFileDatabase;
class Transfers;
namespace platform {
class FileSystem;
}

// Which counter a transfer that starts adds one to ("Upload count (files):", "Download count
// (files):"), or none.
enum class TransferCount { None, Upload, Download };

// What the upload service uses of the servent, and nothing more. The Servent implements it.
class UploadMediator {
  public:
    // The running uploads and the uploads list.
    virtual Transfers& transfers() = 0;
    // Hears each upload that starts and ends serving a file.
    virtual ServentEvents& events() const = 0;
    virtual Clock& clock() const = 0;
    // How long a request has for its header lines ("pendingtimeout"), whether an ended
    // upload's row goes ("autoclearul").
    virtual Settings& settings() = 0;
    // The shared files an upload serves; null before start-up and after shut-down.
    virtual SharedFileDatabase* database() const = 0;
    virtual platform::FileSystem& files() const = 0;
    // A transfer started (counted as `count` says) or ended: the connection counts change.
    virtual void transfersChanged(TransferCount count) = 0;

  protected:
    ~UploadMediator() = default;
};

// An accepted connection whose first line asked for a file ("GET " or "HEAD "): it becomes an
// upload, counted and shown at the top of the uploads list unless it is a HEAD request or
// names no file. The header lines wait in the connection for the transfer to read. Needs the
// shared files (database() not null).
void startUpload(UploadMediator& servent, std::unique_ptr<Connection> connection,
                 const std::string& requestLine);

// The rates in effect for uploads now: "ulpertick", and "ulrate" while "throttle" is on.
UploadRates uploadRates(Settings& settings);

// Tick step: polls every running upload once and destroys those that ended, leaving their rows
// with tag 0 or, with "autoclearul" on, deleting them; then sends the file bytes of those that
// go on, each within its ceiling, all of them within the global limit shared fairly (what one
// cannot use goes to the others). User-interface thread only, inside the tick.
void serviceUploads(UploadMediator& servent);

}  // namespace tessorin
