/*
 * Turns the neighbours that discovery reports into host catcher entries and one status text. Each
 * tick first publishes the listening port if it changed, then compares the discovery's generation
 * counter with the last one handled. A new generation, or a shortage of links once the re-offer
 * delay has passed, sends the whole neighbour list through the connection list check to the
 * catcher. Enabling must come before ticks, which do nothing while no discovery object exists.
 */
#include "servent/LocalPeers.h"

#include "discovery/LocalDiscovery.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/HostCatcher.h"
#include "peer/PeerList.h"
#include "peer/PeerNetwork.h"
#include "platform/Clock.h"
#include "servent/Connections.h"
#include "servent/Events.h"
#include "servent/Handshake.h"
#include "servent/Settings.h"
#include "servent/StatusFields.h"

namespace tessorin {

namespace {

std::string hostText(const discovery::Neighbour& neighbour) {
    std::string dotted;
    if (!formatDottedAddress(neighbour.address, dotted)) return {};
    return dotted + ":" + std::to_string(neighbour.port);
}

// A neighbour is offered unless the connection list shows its address already (linked,
// connecting, refused) or the catcher is full.
void offer(ConnectMediator& servent, const discovery::Neighbour& neighbour) {
    const std::string text = hostText(neighbour);
    if (text.empty()) return;
    // Rows may show a host with or without its port, so both forms are compared.
    std::string dotted = text.substr(0, text.find(':'));
    const PeerList& rows = servent.links().connections().list();
    for (int row = 0; row < rows.size(); ++row) {
        const std::string& shown = rows.at(row).hostText();
        if (sameHostText(shown, dotted) || sameHostText(shown, text)) return;
    }
    HostCatcher& catcher = servent.hostCatcher();
    // A full catcher turns away only new hosts; one it already holds still goes through to be
    // offered as local.
    if (!catcher.containsIgnoringCase(text) && catcher.size() >= kMaxLearnedHosts) return;
    catcher.offerLocal(text);
}

// Attempts under way count towards the wanted number but not towards the maximum: with 4 wanted, 3
// links and 1 attempt are enough.
bool shortOfLinks(LinkMediator& servent) {
    if (!servent.peerNetwork()) return false;
    const int64_t links = static_cast<int64_t>(servent.peerNetwork()->linkCount());
    return links + static_cast<int64_t>(servent.connections().attempts().size()) <
               servent.settings().inEffect(setting::KeepUpLinks) &&
           links < servent.settings().limits().maxPeerLinks;
}

}  // namespace

LocalPeers::LocalPeers() = default;
// Defined here, where LocalDiscovery is a complete type, as the unique_ptr needs to delete it.
LocalPeers::~LocalPeers() = default;

void LocalPeers::enable(DiscoveryMediator& servent, bool on) {
    if (on && !discovery_) {
        discovery_ = std::make_unique<discovery::LocalDiscovery>(guidToHex(servent.clientId()));
        seenGeneration_ = discovery_->generation() - 1;  // the first tick shows the status
        publishedPort_ = 0;
    } else if (!on && discovery_) {
        discovery_.reset();
        found_ = 0;
    }
    showStatus(servent);
}

void LocalPeers::stop() {
    discovery_.reset();
    found_ = 0;
}

void LocalPeers::tick(DiscoveryMediator& servent) {
    if (!discovery_) return;
    const uint16_t port =
        servent.listener() && servent.listener()->socket() >= 0 ? servent.listener()->port() : 0;
    // Without an open listener the port is 0, so a listener that closes is published as port 0.
    if (port != publishedPort_) {
        publishedPort_ = port;
        discovery_->publish(port);
    }
    const uint32_t generation = discovery_->generation();
    const bool changed = generation != seenGeneration_;
    if (!changed && found_ == 0) return;
    // Offered on every change, and again now and then while links are short: a neighbour
    // whose link ended is tried once more.
    if (!changed) {
        if (!shortOfLinks(servent.connects().links())) return;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x1400 is
        // 5376 ms.
        if (servent.connects().links().clock().tickCount() - offeredAt_ < kReofferMs) return;
    }
    // This value was read before the neighbours are fetched, so a change arriving in between shows
    // as a new generation next tick.
    seenGeneration_ = generation;
    offeredAt_ = servent.connects().links().clock().tickCount();
    std::vector<discovery::Neighbour> neighbours = discovery_->neighbours();
    found_ = neighbours.size();
    for (const discovery::Neighbour& neighbour : neighbours) offer(servent.connects(), neighbour);
    if (changed) showStatus(servent);
}

void LocalPeers::showStatus(DiscoveryMediator& servent) {
    std::string text;
    if (!discovery_) {
        text = "local discovery: off (turned off in the settings)";
    } else if (discovery_->state() == discovery::DiscoveryState::Starting) {
        // Starting is shown in the field but not reported as an event.
        servent.fields().localDiscovery.setText("local discovery: starting");
        return;
    } else if (discovery_->state() != discovery::DiscoveryState::Running) {
        text = "local discovery: off, no avahi-daemon answers";
    } else {
        text = "local discovery: on, " + std::to_string(found_) + " found";
    }
    // An unchanged text ends here, so the event goes out only when the status differs.
    if (text == servent.fields().localDiscovery.text()) return;
    servent.fields().localDiscovery.setText(text);
    servent.events().localDiscovery(text);
}

}  // namespace tessorin
