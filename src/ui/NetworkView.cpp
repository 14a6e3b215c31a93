/*
 * Binds the dialog's counters and host list to data the servent keeps, then turns its
 * notifications into changes to connections, known hosts and settings. The constructor only hands
 * on references; initDialog does the binding and must run before any command can work on the
 * lists. From there command picks the action by control id. A typed host and a selected one both
 * end in connectTo, but only the typed one is checked for its form and for an existing outgoing
 * connection. Column widths are the one thing left to store when the dialog goes.
 */
#include "ui/NetworkView.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

#include "net/Connection.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/Connections.h"
#include "servent/Handshake.h"
#include "servent/LocalHandler.h"
#include "servent/Settings.h"
#include "servent/ViewMediators.h"
#include "ui/Columns.h"
#include "ui/ListTables.h"

namespace tessorin {

namespace {

// One table serves both addColumns when the dialog opens and storeColumnWidths when it closes, so
// a heading and its width setting stay paired. The assertion below checks the count only: two
// entries swapped would still compile.
constexpr ListColumn kColumns[] = {
    {"Host", setting::width::NetworkHost,
     "The other servent's address, with its port for a connection this servent made"},
    {"Type", setting::width::NetworkType,
     "Incoming: the other servent connected here; Outgoing: this servent connected to it"},
    {"Info (S,R,D)", setting::width::NetworkInfo,
     "Connecting, or for a link: messages Sent, Received, and Dropped because its send queue "
     "was full"},
};
static_assert(std::size(kColumns) == connection_columns::kCount);

}  // namespace

NetworkView::NetworkView(NetworkMediator& servent, MainWindow& mainWindow)
    : View(servent.settings(), mainWindow, kNetworkViewDialog), servent_(servent) {}

void NetworkView::initDialog(Dialog& dialog) {
    dialog.bindField(ids::kNetMessages, servent_.fields().messagesReceived);
    dialog.bindField(ids::kNetLocalSearches, servent_.fields().localSearches);
    dialog.bindField(ids::kNetRoutingErrors, servent_.fields().routingErrors);
    dialog.bindField(ids::kNetDropped, servent_.fields().messagesDropped);
    dialog.bindField(ids::kNetDownloadCount, servent_.fields().downloadCount);
    dialog.bindField(ids::kNetUploadCount, servent_.fields().uploadCount);
    dialog.bindField(ids::kNetLocalDiscovery, servent_.fields().localDiscovery);
    dialog.bindField(ids::kNetPortMapping, servent_.fields().portMapping);

    // The connection list's columns.
    prepareList(ids::kNetConnectionList, tables_.connections().viewTable());
    addColumns(tables_.connections().viewTable(), kColumns);
    // The host catcher is shown in the host list.
    dialog.bindItems(ids::kNetHostList, servent_.connects().hostCatcher().entries());
    // The peer network keeps its peers' rows in the connection list.
    LinkMediator& links = servent_.connects().links();
    // Without a peer network there is nothing to point at the list, and the rest of the dialog is
    // still set up.
    if (links.peerNetwork()) links.peerNetwork()->networkList = &links.connections().list();
    // The wanted number of connections; showing it stores it through the edit's handler.
    dialog.setUnsigned(ids::kNetKeepUp,
                       static_cast<uint32_t>(settings_.load(setting::KeepUpLinks)));
}

void NetworkView::destroyDialog(Dialog&) {
    storeColumnWidths(tables_.connections().viewTable(), kColumns);
}

// Buttons act on a click alone and return false for other notifications. A click with nothing
// selected still returns true, as does every notification of the keep-up edit; when that field
// yields no number, the stored setting stays as it was.
bool NetworkView::command(Dialog& dialog, int id, Notification code, int) {
    switch (id) {
        case ids::kNetRemoveConnections:
            if (code != Notification::Click) return false;
            removeSelectedConnections();
            return true;
        case ids::kNetAdd:
            if (code != Notification::Click) return false;
            addTypedHost();
            return true;
        case ids::kNetKeepUp:
            // Every notification of the edit, as it sends them.
            if (std::optional<uint32_t> n = dialog.unsignedValue(ids::kNetKeepUp))
                settings_.set(setting::KeepUpLinks, static_cast<int32_t>(*n));
            return true;
        case ids::kNetRemoveHost:
            if (code != Notification::Click) return false;
            if (int selected = dialog.selectedItem(ids::kNetHostList); selected >= 0) {
                servent_.connects().hostCatcher().remove(static_cast<size_t>(selected));
                // The index now belongs to whatever entry moved into the gap, so the selection is
                // dropped; otherwise a second click would remove a host nobody chose.
                dialog.selectItem(ids::kNetHostList, -1);
            }
            return true;
        case ids::kNetConnect:
            if (code != Notification::Click) return false;
            connectToSelectedHost();
            return true;
        case ids::kNetGetMore:
            if (code != Notification::Click) return false;
            updateNetworkTotals(servent_.replies());
            return true;
        case ids::kNetClearHosts:
            if (code != Notification::Click) return false;
            servent_.connects().hostCatcher().clear();
            dialog.selectItem(ids::kNetHostList, -1);
            return true;
        case ids::kNetHostList:
            if (code != Notification::DoubleClick) return false;
            connectToSelectedHost();
            return true;
        default:
            return false;
    }
}

// Each pass must either advance the row or shorten the list, or the loop would not end, and the
// size is read afresh each time. With rows 0 and 1 of three selected, row 0 is removed twice, then
// the former row 2 is looked at and kept.
void NetworkView::removeSelectedConnections() {
    LinkMediator& links = servent_.connects().links();
    const ListViewTable& rows = tables_.connections().table();
    // From the top; a deleted row's place is looked at again, since the next row moved up.
    for (int row = 0; row < links.connections().list().size();) {
        // The selection comes from the table and the bound from the peer list, so both have to
        // keep the same rows in the same order.
        if (!rows.isRowSelected(row)) {
            ++row;
            continue;
        }
        removeConnectionRow(links, row);
    }
}

std::string NetworkView::addHost(const std::string& typed) {
    // Blanks around the text are not part of it.
    const size_t first = typed.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For " a:1 " the first kept character is at 1 and the last at 3, so 3 characters are taken.
    const std::string text = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    // One colon can only set off a port, so a second one or a bracket is read as IPv6 notation.
    // This comes before the split, which would cut "::1" into an empty host and ":1".
    if (text.find('[') != std::string::npos || std::count(text.begin(), text.end(), ':') > 1)
        return "Not added: the network's messages carry IPv4 addresses only, not IPv6";
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    auto hostChar = [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; };
    // The empty test is needed because all_of is true for an empty range.
    bool valid = !host.empty() && std::all_of(host.begin(), host.end(), hostChar);
    uint32_t port = kDefaultPort;
    if (colon != std::string::npos) {
        // The tests before the conversion keep stoul from throwing: there is at least one digit,
        // nothing but digits, and at most five of them. The largest value, 99999, fits and is
        // refused by the range check below.
        valid = valid && !portText.empty() && portText.size() <= 5 &&
                std::all_of(portText.begin(), portText.end(),
                            [](unsigned char c) { return std::isdigit(c) != 0; });
        port = valid ? static_cast<uint32_t>(std::stoul(portText)) : 0;
    }
    // Port 0 also stands for a port text that failed, so "name:0" gets the same answer as
    // "name:x".
    if (!valid || port == 0 || port > 65535)
        return "Not added: \"" + text + "\" is not a host (an address or name, :port after it)";
    const std::string named = host + ":" + std::to_string(port);
    // A host this servent is linked to or already trying is not dialled twice.
    const PeerList& peers = servent_.connects().links().connections().list();
    for (int row = 0; row < peers.size(); ++row) {
        const Peer& peer = peers.at(row);
        // Only outgoing peers count, so an incoming link from the same host does not stop the
        // dial. Host texts are compared exactly as written, without looking names up.
        if (peer.direction != PeerDirection::Outgoing || peer.host != host || peer.port != port)
            continue;
        return peer.state == PeerState::Linked ? "Not added: already linked to " + named
                                               : "Not added: already trying " + named;
    }
    connectTo(servent_.connects(), host, static_cast<uint16_t>(port));
    return "Trying " + named;
}

// The start of addHost's message is the only sign of success here, so rewording "Trying " there
// would leave dialled hosts in the field. Refused text stays for correction, and blank input
// leaves the previous message standing.
void NetworkView::addTypedHost() {
    std::string message = addHost(dialog_.text(ids::kNetAddress, 511));
    if (message.empty()) return;
    // A host being tried leaves the field, so a second Add or Return does not dial it again.
    if (message.rfind("Trying ", 0) == 0) dialog_.setText(ids::kNetAddress, "");
    dialog_.setText(ids::kNetAddMessage, message);
}

void NetworkView::connectToSelectedHost() {
    int selected = dialog_.selectedItem(ids::kNetHostList);
    if (selected < 0) return;
    // The text is copied out before the removal, after which the same index means another entry or
    // none. The host leaves the catcher before it is dialled, whatever becomes of the attempt.
    std::string text = servent_.connects().hostCatcher().entry(static_cast<size_t>(selected));
    servent_.connects().hostCatcher().remove(static_cast<size_t>(selected));
    dialog_.selectItem(ids::kNetHostList, -1);
    std::string host;
    int32_t port = kDefaultPort;
    splitHostPort(text, host, port);
    connectTo(servent_.connects(), host, static_cast<uint16_t>(port));
}

}  // namespace tessorin
