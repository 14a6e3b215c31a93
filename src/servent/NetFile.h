#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class ConnectMediator;
class DownloadMediator;
class PeerNetwork;
class Settings;
namespace platform {
class FileSystem;
}

// What the net file is read into and written from: the host catcher and the connections list
// (the connect side), the queue and the downloads (the download side), where it lives. The
// Servent implements it.
class NetFileMediator {
  public:
    virtual ConnectMediator& connects() = 0;
    virtual DownloadMediator& downloads() = 0;
    virtual platform::FileSystem& files() const = 0;
    virtual std::string netFilePath() const = 0;

  protected:
    ~NetFileMediator() = default;
};

// Offers an address learned from a Pong (network byte order); appended as "%s:%d" when port
// and address are not 0, the catcher holds fewer than 512 entries, the address is reachable
// and the text is neither a connection row's Host nor an entry already (ASCII case ignored).
void offerHost(ConnectMediator& servent, uint32_t address, uint16_t port);
// 1 when the address text may be used: public, or private/loopback sharing its network
// prefix with an address of this servent (the local ends of the links of `network`, or the
// forced address of `settings`); 0 otherwise.
int32_t isReachableAddress(const PeerNetwork* network, const Settings& settings,
                           const std::string& addressText);
// The net file beside the program: known hosts, an empty line, then file name and location
// line pairs of unfinished and queued downloads. loadNetFile appends to the host catcher and
// the download queue (and its list); saveNetFile replaces the file atomically, and leaves it
// untouched when it cannot be written. User-interface thread only.
void loadNetFile(NetFileMediator& servent);
void saveNetFile(NetFileMediator& servent);

}  // namespace tessorin
