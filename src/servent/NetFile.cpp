#include "servent/NetFile.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "net/Connection.h"
#include "peer/HostCatcher.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "servent/Connections.h"
#include "servent/DownloadManager.h"
#include "servent/Events.h"
#include "servent/Handshake.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "transfer/CreatedFiles.h"
#include "transfer/QueueItem.h"

namespace tessorin {

namespace {

// Longest piece one read of the net file takes, its LF included: longer lines come back as
// several pieces.
constexpr size_t kNetFileReadLimit = 511;
// How much of a text is saved: a host of the connection list, and the file name and location
// of a download (the longest text kept is one less).
constexpr int kConnectionTextLimit = 512;
constexpr int kDownloadTextLimit = 256;

// Reads the net file the way a line-buffered stream does: each read takes up to and including
// the next LF, at most 511 characters. A read that runs into the end of the data before it
// finds an LF or fills its 511 characters reports the end, and its text is not used.
class NetFileReader {
  public:
    explicit NetFileReader(const std::string& data) : data_(data) {}

    // False when the end of the file was reached by this read.
    bool read(std::string& line) {
        line.clear();
        while (line.size() < kNetFileReadLimit) {
            if (position_ >= data_.size()) return false;
            char c = data_[position_++];
            line.push_back(c);
            if (c == '\n') return true;
        }
        return true;
    }

  private:
    const std::string& data_;
    size_t position_ = 0;
};

// Removes the line end: one LF, and one CR before it, so that a file whose lines end in CR LF
// (edited elsewhere) reads as one with LF lines.
void removeLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        while (!line.empty() && line.back() == '\r') line.pop_back();
    }
}

// A text that would come back from the file as exactly the line it was written as: no LF inside
// (a file name announced by a peer may carry one), no CR at its end (reading takes it for part
// of a CR LF line end), and short enough, with its LF, for one read. Anything else would shift
// the lines after it, or change, what is restored.
bool readsBackAsOneLine(const std::string& text) {
    return text.find('\n') == std::string::npos && (text.empty() || text.back() != '\r') &&
           text.size() + 1 <= kNetFileReadLimit;
}

// A host line must also not read back as the empty line that ends the host section.
bool isSavableHostLine(const std::string& text) {
    return text.find(':') != std::string::npos && text.size() >= 2 && readsBackAsOneLine(text);
}

void appendLine(std::string& out, const std::string& text) {
    out += text;
    out += '\n';
}

}  // namespace

int32_t isReachableAddress(const PeerNetwork* network, const Settings& settings,
                           const std::string& addressText) {
    std::vector<uint32_t> linkAddresses;
    if (network) {
        for (size_t i = 0; i < network->linkCount(); ++i) {
            const Connection* connection = network->link(i)->connection();
            linkAddresses.push_back(connection ? connection->localAddress() : 0);
        }
    }
    return isReachableFrom(addressText, linkAddresses, settings.forcedAddress());
}

void offerHost(ConnectMediator& servent, uint32_t address, uint16_t port) {
    if (port == 0 || address == 0 || servent.hostCatcher().size() >= kMaxLearnedHosts) return;
    std::string host;
    if (!formatDottedAddress(address, host)) return;
    std::string text = host + ":" + std::to_string(port);
    LinkMediator& links = servent.links();
    if (isReachableAddress(links.peerNetwork(), links.settings(), text) != 1) return;
    const PeerList& rows = links.connections().list();
    for (int row = 0; row < rows.size(); ++row) {
        if (sameHostText(rows.at(row).hostText().substr(0, 255), text)) return;
    }
    if (servent.hostCatcher().containsIgnoringCase(text)) return;
    servent.hostCatcher().append(text);
}

void loadNetFile(NetFileMediator& servent) {
    HostCatcher& catcher = servent.connects().hostCatcher();
    DownloadMediator& downloads = servent.downloads();
    bool defaultPending = true;
    const std::string defaultEntry = kDefaultHostCacheEntry;

    // A net file written before the servent kept its record of created files names partial
    // downloads that were never recorded: they are adopted once, the first time there is no
    // record, so that stored downloads still resume. From then on the record exists.
    CreatedFiles& createdFiles = downloads.downloadServices().createdFiles;
    const bool adoptOlderPartials = !createdFiles.recordExisted();
    const std::string directory =
        adoptOlderPartials ? downloadDirectory(downloads.settings()) : std::string();

    // A missing file, a directory or anything else that cannot be read loads nothing.
    std::optional<std::string> contents =
        platform::readWholeFile(servent.files(), servent.netFilePath());
    if (contents) {
        NetFileReader reader(*contents);
        std::string line;
        bool atEnd = false;
        // Hosts, up to the first line of at most one character.
        for (;;) {
            if (!reader.read(line)) {
                atEnd = true;
                break;
            }
            removeLineEnd(line);
            if (line.size() <= 1) break;
            if (defaultPending && sameHostText(line, defaultEntry)) defaultPending = false;
            catcher.append(line);
            catcher.remember(line);
        }
        // Downloads: file name and location pairs, restored into the queue.
        std::string name, location;
        while (!atEnd) {
            if (!reader.read(name) || !reader.read(location)) break;
            removeLineEnd(name);
            removeLineEnd(location);
            if (name.size() < 2 || location.size() < 2) continue;
            QueueItem item{name.substr(0, QueueItem::kNameLimit), "?", location};
            if (adoptOlderPartials) createdFiles.adoptOlderPartial(directory, item.fileName);
            downloads.transfers().queue().append(std::move(item));
        }
    }
    if (catcher.size() < 4 && defaultPending) catcher.append(defaultEntry);
    if (adoptOlderPartials) createdFiles.save();
}

void saveNetFile(NetFileMediator& servent) {
    const HostCatcher& catcher = servent.connects().hostCatcher();
    Transfers& transfers = servent.downloads().transfers();
    std::string out;
    const PeerList& connections = servent.connects().links().connections().list();
    for (int row = 0; row < connections.size(); ++row) {
        std::string host = connections.at(row).hostText().substr(0, kConnectionTextLimit - 1);
        if (isSavableHostLine(host)) appendLine(out, host);
    }
    for (size_t i = 0; i < catcher.size(); ++i) {
        const std::string& entry = catcher.entry(i);
        if (isSavableHostLine(entry)) appendLine(out, entry);
    }
    out += '\n';

    auto appendPair = [&out](std::string name, std::string location) {
        // A text cut by its list may end in a CR, which reading drops with the line end.
        while (!name.empty() && name.back() == '\r') name.pop_back();
        while (!location.empty() && location.back() == '\r') location.pop_back();
        // A pair is written whole or not at all, so that the pairs after it stay aligned.
        if (!readsBackAsOneLine(name) || !readsBackAsOneLine(location)) return;
        appendLine(out, name);
        appendLine(out, location);
    };
    const DownloadList& downloads = transfers.downloadList();
    for (int row = 0; row < downloads.size(); ++row) {
        // Completed downloads are not restored.
        const Download& download = downloads.at(row);
        if (isComplete(download.status)) continue;
        appendPair(download.fileName.substr(0, kDownloadTextLimit - 1),
                   download.locationText.substr(0, kDownloadTextLimit - 1));
    }
    for (const QueueItem& item : transfers.queue().items()) {
        appendPair(item.fileName.substr(0, kDownloadTextLimit - 1),
                   item.location.substr(0, kDownloadTextLimit - 1));
    }

    // An unwritable place leaves the old file as it was.
    errno = 0;
    bool written = platform::writeFileAtomically(servent.files(), servent.netFilePath(), out);
    servent.downloads().events().netFileWritten(servent.netFilePath(),
                                                written ? 0 : (errno ? errno : EIO));
}

}  // namespace tessorin
