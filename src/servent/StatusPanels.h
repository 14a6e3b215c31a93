#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class PeerNetwork;
class Transfers;
struct NetStats;
struct StatusFields;

// What the panels and counters are drawn from: the fields they are written into, the
// counters, the links and the transfers. The Servent implements it.
class StatusMediator {
  public:
    virtual StatusFields& fields() = 0;
    virtual NetStats& stats() = 0;
    // Null before start-up and after shut-down: no links, no routing errors.
    virtual PeerNetwork* peerNetwork() const = 0;
    virtual Transfers& transfers() = 0;

  protected:
    ~StatusMediator() = default;
};

// Change flags of refreshStatistics: one per counter field of the network view.
enum StatisticsFlag : uint32_t {
    kStatMessagesReceived = 0x01,
    kStatLocalSearches = 0x02,
    kStatRoutingErrors = 0x04,
    kStatMessagesDropped = 0x08,
    kStatDownloadCount = 0x10,
    kStatUploadCount = 0x20,
    kStatAll = 0xFFFFFFFFu,
};

// Writes each selected counter, as an unsigned decimal, into its field of the network view.
void refreshStatistics(StatusMediator& servent, uint32_t flags);
// One more download, or upload, started: its counter (with 32-bit wrap-around) and its field.
void countDownload(NetStats& stats, StatusFields& fields);
void countUpload(NetStats& stats, StatusFields& fields);
// The "Dropped messages:" text: the messages the send queues refused, then, once there are
// any, the received requests dropped unanswered for waiting too long (L) and for want of room
// (F): "12 +30L +4F".
std::string droppedText(const NetStats& stats);
// "%d hosts\r\n%s files\r\n%s MB\r\n" into the main window's ping totals panel.
void showPingTotals(StatusMediator& servent);
// "%d tessorinNet\r\n%d uploads\r\n%d downloads\r\n" into the main window's connections panel.
void showConnectionCounts(StatusMediator& servent);
// The number with a comma before every group of three digits: 1234567 gives "1,234,567".
std::string formatGrouped(uint32_t n);

}  // namespace tessorin
