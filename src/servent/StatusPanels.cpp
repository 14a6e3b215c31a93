#include "servent/StatusPanels.h"

#include <cstdio>

#include "peer/NetStats.h"
#include "peer/PeerNetwork.h"
#include "platform/Units.h"
#include "servent/StatusFields.h"
#include "servent/Transfers.h"

namespace tessorin {

namespace {
std::string unsignedText(int32_t value) {
    // The cast makes a negative count show as a large number: -1 gives 4294967295.
    return std::to_string(static_cast<uint32_t>(value));
}
}  // namespace

std::string droppedText(const NetStats& stats) {
    std::string text = unsignedText(stats.messagesDropped);
    // Received requests dropped unanswered follow the send queues' drops, with their reason.
    if (stats.requestsLate != 0 || stats.requestsFull != 0)
        text += " +" + unsignedText(stats.requestsLate) + "L +" + unsignedText(stats.requestsFull) +
                "F";
    return text;
}

void refreshStatistics(StatusMediator& servent, uint32_t flags) {
    StatusFields& f = servent.fields();
    if (flags & kStatMessagesReceived)
        f.messagesReceived.setText(unsignedText(servent.stats().messagesReceived));
    if (flags & kStatLocalSearches)
        f.localSearches.setText(unsignedText(servent.stats().localSearches));
    if (flags & kStatRoutingErrors) {
        f.routingErrors.setText(
            unsignedText(servent.peerNetwork() ? servent.peerNetwork()->routingErrors : 0));
    }
    if (flags & kStatMessagesDropped) f.messagesDropped.setText(droppedText(servent.stats()));
    if (flags & kStatDownloadCount)
        f.downloadCount.setText(unsignedText(servent.stats().downloadCount));
    if (flags & kStatUploadCount) f.uploadCount.setText(unsignedText(servent.stats().uploadCount));
}

void countDownload(NetStats& stats, StatusFields& fields) {
    NetStats::add(stats.downloadCount);
    fields.downloadCount.setText(unsignedText(stats.downloadCount));
}

void countUpload(NetStats& stats, StatusFields& fields) {
    NetStats::add(stats.uploadCount);
    fields.uploadCount.setText(unsignedText(stats.uploadCount));
}

void showPingTotals(StatusMediator& servent) {
    char text[128];
    // The size in decimal units with one decimal, so a small non-zero total never reads "0".
    std::snprintf(text, sizeof text, "%d hosts\r\n%s files\r\n%s\r\n", servent.stats().pingHosts,
                  formatGrouped(static_cast<uint32_t>(servent.stats().pingFiles)).c_str(),
                  sizeText(servent.stats().pingKilobytes * 1024).c_str());
    servent.fields().pingTotals.setText(text);
}

void showConnectionCounts(StatusMediator& servent) {
    char text[128];
    int links = servent.peerNetwork() ? static_cast<int>(servent.peerNetwork()->linkCount()) : 0;
    std::snprintf(text, sizeof text, "%d tessorinNet\r\n%d uploads\r\n%d downloads\r\n", links,
                  static_cast<int>(servent.transfers().uploads().size()),
                  static_cast<int>(servent.transfers().downloads().size()));
    servent.fields().connectionCounts.setText(text);
}

std::string formatGrouped(uint32_t n) {
    if (n == 0) return "0";
    uint32_t d = 1;
    // Finds the largest power of 1000 not above n, which marks the leading group; below 1000, d
    // stays 1 and no comma is written.
    for (uint32_t candidate : {1000000000u, 1000000u, 1000u}) {
        if (n / candidate != 0) {
            d = candidate;
            break;
        }
    }
    char piece[16];
    // The leading group has no zero padding; later ones need %03u, or 1002003 would lose its inner
    // zeros. For 1234567, d starts at 1000000 and the pieces are "1,", "234," and "567".
    std::snprintf(piece, sizeof piece, d > 1 ? "%u," : "%u", (n / d) % 1000);
    std::string out = piece;
    while (d > 1) {
        d /= 1000;
        std::snprintf(piece, sizeof piece, d > 1 ? "%03u," : "%03u", (n / d) % 1000);
        out += piece;
    }
    return out;
}

}  // namespace tessorin
