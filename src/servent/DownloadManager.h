#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "servent/UploadManager.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadTransfer.h"

namespace tessorin {

class Clock;
class Connection;
class CreatedFiles;
class HostResolver;
class Listener;
class PeerNetwork;
class ServentEvents;
class Settings;
class Transfers;
namespace platform {
class FileSystem;
}

// The services a download uses beside its lists, each null while it does not run: the clock,
// the files it writes, the record of created files, the resolver a source is dialled through,
// the listener a pushed connection comes back to and the network a Push goes out on.
struct DownloadServices {
    Clock& clock;
    platform::FileSystem& files;
    CreatedFiles& createdFiles;
    PartMap& partMap;  // what downloads in parts hold
    HostResolver* resolver;
    const Listener* listener;
    PeerNetwork* network;
};

// What the download service uses of the servent, and nothing more. The Servent implements it.
class DownloadMediator {
  public:
    // The running downloads, the downloads list and the queue.
    virtual Transfers& transfers() = 0;
    // "maxdl", "autoclear", "othernames", the download directory, "myttl", the forced
    // address and the bounds on downloads.
    virtual Settings& settings() = 0;
    virtual DownloadServices downloadServices() = 0;
    // The address a Push asks the holder to connect back to (`first`: the first link).
    virtual uint32_t announcedAddress(const Connection* first) const = 0;
    // Hears each download that starts and ends.
    virtual ServentEvents& events() const = 0;
    // A transfer started (counted as `count` says) or ended: the connection counts change.
    virtual void transfersChanged(TransferCount count) = 0;

  protected:
    ~DownloadMediator() = default;
};

// Tick step: starts queued items from the head of the download queue while running downloads
// plus rows holding a slot (holdsDownloadSlot) stay below setting::MaxDownloads, polls every
// running download once, and settles those that ended: one that falls back to a Push asks the
// unreachable servent by a flooded Push to connect back (the row then waits with
// kRowWaitingForPush), completed rows are deleted when setting::AutoClearDownloads is on.
// Never blocks. User-interface thread only, inside the tick.
void serviceDownloads(DownloadMediator& servent);

// The row of the downloads list waiting for the push a "GIV " line answers (the parts after
// "GIV ": the file index and servent identifier, and the file name, as parseGivLine splits
// them); -1 when none waits for it.
int rowWaitingForPush(const DownloadList& rows, const std::string& key,
                      const std::string& fileName);
// A connection that answered this servent's Push for `row`: the download runs on it.
void startPushedDownload(DownloadMediator& servent, int row, const std::string& key,
                         std::unique_ptr<Connection> connection);

// What a download uses of the servent: its clock, the downloads list, the record of created
// files and setting::OtherNames (read now).
DownloadContext downloadContext(DownloadMediator& servent);

// The directory downloads are written to: setting::DownloadPath, whose value the
// configuration view normally fixes first.
std::string downloadDirectory(Settings& settings);
// The size a row or queue item announces ("1024"); 0 for anything else ("?", empty).
int64_t announcedSize(const std::string& sizeText);

}  // namespace tessorin
