/*
 * Turns the servent's records into the texts that the lists and tooltips show. A cells function
 * per list builds one string per column, placed by that list's column numbers, and leaves the
 * wording of states, progress and places to the smaller text functions. ListTable calls cells when
 * it inserts or rewrites a row, so a text changes on screen only after the list has reported its
 * record as changed. The functions keep no state between calls.
 */
#include "ui/ListRows.h"

#include <cstdio>
#include <cstring>

#include "platform/Units.h"
#include "ui/Units.h"

namespace tessorin {

// An absent percentage is different from 0: with 0 the text still starts with "0% (", while
// without one only the rate is shown.
std::string progressText(const TransferProgress& progress) {
    if (!progress.percent) return rateText(progress.bytesPerSecond);
    return std::to_string(*progress.percent) + "% (" + rateText(progress.bytesPerSecond) + ")";
}

// Only the Progress state reads `progress`, so callers that ask for the wording of another state,
// as statusToolTip does, can leave it out.
std::string statusText(DownloadStatus status, const TransferProgress& progress) {
    switch (status) {
        case DownloadStatus::Connecting:
            return "Connecting";
        case DownloadStatus::ConnectingPushed:
            return "Connecting(2)";
        case DownloadStatus::Downloading:
            return "Downloading";
        case DownloadStatus::Progress:
            return progressText(progress);
        case DownloadStatus::Complete:
            return "Complete";
        case DownloadStatus::Error:
            return "Error";
        case DownloadStatus::ErrorResponse:
            return "Error Resp";
        case DownloadStatus::Requesting:
            return "Requesting";
        case DownloadStatus::NotFound:
            return "Not Found";
        case DownloadStatus::Busy:
            return "Busy";
        case DownloadStatus::BusyRetrying:
            return "Busy, retrying";
        case DownloadStatus::CannotWrite:
            return "Can't Write";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, which lets
    // compilers warn when a new status is not handled.
    return {};
}

std::string statusText(UploadStatus status, const TransferProgress& progress) {
    switch (status) {
        case UploadStatus::Connecting:
            return "Connecting";
        case UploadStatus::Progress:
            return progressText(progress);
        case UploadStatus::Complete:
            return "Complete";
        case UploadStatus::Error:
            return "Error";
    }
    return {};
}

std::string systemErrorText(int error) {
    // Zero is caught first because strerror has words for it too, and they would read as a reason.
    // The result is copied into a string at once, since a later strerror call may overwrite its
    // buffer.
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

// Builds the tip from an optional first line on the whole download and one line per part source.
// The first line is left out for the other states, and for CannotWrite without an error number, so
// the source lines may stand alone.
std::string statusToolTip(const Download& download) {
    std::string tip;
    if (download.status == DownloadStatus::Progress)
        tip = progressToolTip(download.progress);
    else if (download.status == DownloadStatus::CannotWrite && download.writeError != 0)
        tip = statusText(download.status) + ": " + systemErrorText(download.writeError);
    // A download in parts: each source in use with its rate, each dropped for its bytes.
    for (const PartSource& source : download.partSources) {
        // Sources that are neither in use nor dropped for their bytes get no line.
        if (!source.running && !source.disagreed) continue;
        // The line break goes before a line, and only if there is text already, so the tip neither
        // starts nor ends with one.
        if (!tip.empty()) tip += '\n';
        tip += source.label + ": " +
               (source.running ? rateText(source.bytesPerSecond)
                               : std::string("dropped, its bytes differed from the others'"));
    }
    return tip;
}

std::string directionText(PeerDirection direction) {
    return direction == PeerDirection::Incoming ? "Incoming" : "Outgoing";
}

std::string infoText(const Peer& peer) {
    switch (peer.state) {
        case PeerState::Connecting:
            return "Connecting";
        case PeerState::Linked: {
            char text[96];
            // `n` is the length written and serves as the offset for the second part. With 32-bit
            // counters the longest text is 39 + 34 = 73 characters, so both parts fit in the 96
            // bytes and the remaining size cannot wrap below zero. Counts 5, 7, 2 with late 1 and
            // full 0 give "OK: 5,7,2 late 1 full 0".
            int n = std::snprintf(text, sizeof text, "OK: %d,%d,%d", peer.sent, peer.received,
                                  peer.dropped);
            // Received requests dropped unanswered, and why.
            if (peer.late != 0 || peer.full != 0)
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " late %d full %d",
                              peer.late, peer.full);
            return text;
        }
        case PeerState::Refused:
            return "Not tessorin";
    }
    return {};
}

// Collects running and dropped sources separately in one pass, so the dropped ones come last
// whatever their order. Running a and b with c dropped gives "2 sources: a, b; dropped, other
// bytes: c". With none running, the download's own location text is used, and dropped sources are
// still added to it.
std::string locationText(const Download& download) {
    std::string running;
    std::string dropped;
    int count = 0;
    for (const PartSource& source : download.partSources) {
        if (source.running) {
            // The count is raised after the test, so the first label gets no comma before it.
            running += (count++ > 0 ? ", " : "") + source.label;
        } else if (source.disagreed) {
            // `running` is tested first, so a source that has both flags set is listed as in use
            // and not as dropped.
            dropped += (dropped.empty() ? "" : ", ") + source.label;
        }
    }
    std::string text =
        count > 0 ? std::to_string(count) + (count == 1 ? " source: " : " sources: ") + running
                  : download.locationText;
    if (!dropped.empty()) text += "; dropped, other bytes: " + dropped;
    return text;
}

std::array<std::string, download_columns::kCount> DownloadRows::cells(const Download& download) {
    std::array<std::string, download_columns::kCount> cells;
    cells[download_columns::kFile] = download.fileName;
    cells[download_columns::kSize] = shownSize(download.sizeText);
    cells[download_columns::kStatus] = statusText(download.status, download.progress);
    cells[download_columns::kLocation] = locationText(download);
    return cells;
}

std::array<std::string, queue_columns::kCount> QueueRows::cells(const QueueItem& item) {
    std::array<std::string, queue_columns::kCount> cells;
    cells[queue_columns::kFile] = item.fileName;
    cells[queue_columns::kSize] = shownSize(item.sizeText);
    cells[queue_columns::kLocation] = item.location;
    return cells;
}

std::array<std::string, upload_columns::kCount> UploadRows::cells(const Upload& upload) {
    std::array<std::string, upload_columns::kCount> cells;
    cells[upload_columns::kFile] = upload.fileName;
    cells[upload_columns::kHost] = upload.host;
    cells[upload_columns::kStatus] = statusText(upload.status, upload.progress);
    return cells;
}

std::array<std::string, connection_columns::kCount> ConnectionRows::cells(const Peer& peer) {
    std::array<std::string, connection_columns::kCount> cells;
    cells[connection_columns::kHost] = peer.hostText();
    cells[connection_columns::kDirection] = directionText(peer.direction);
    cells[connection_columns::kInfo] = infoText(peer);
    return cells;
}

std::array<std::string, result_columns::kCount> ResultRows::cells(const SearchResult& result) {
    std::array<std::string, result_columns::kCount> cells;
    cells[result_columns::kFile] = result.fileName;
    cells[result_columns::kSize] = shownSize(result.sizeText);
    cells[result_columns::kSpeed] = result.speedText;
    cells[result_columns::kLocation] = result.locationText;
    // A grouped row with a single host still shows its address. With three hosts the Host cell
    // reads "3 hosts" and the Sources cell "3"; an ungrouped result leaves Sources empty.
    if (result.grouped && result.hostCount > 1) {
        cells[result_columns::kHost] = std::to_string(result.hostCount) + " hosts";
    } else {
        cells[result_columns::kHost] =
            result.location.host + ":" + std::to_string(result.location.port);
    }
    if (result.grouped) cells[result_columns::kSources] = std::to_string(result.hostCount);
    return cells;
}

std::string downloadSourceText(const Download& download) {
    std::string text =
        "From " + download.location.host + ":" + std::to_string(download.location.port);
    if (download.sources.size() > 1)
        text += " (source " + std::to_string(download.source + 1) + " of " +
                std::to_string(download.sources.size()) + ")";
    return text;
}

std::string sourcesText(const SearchResult& result) {
    std::string text;
    // Keeps the order in which the result holds its sources; nothing is sorted here.
    for (const DownloadSource& source : result.sources) {
        if (!text.empty()) text += '\n';
        text += source.location.host + ":" + std::to_string(source.location.port) + "  " +
                std::to_string(source.speed) + " kbps";
    }
    return text;
}

// Only the size has a key of its own, as its cell shows a text made by shownSize and not the
// stored one. The other columns stay empty, which makes ListTable sort by their cell text.
std::array<std::optional<std::string>, result_columns::kCount> ResultRows::sortKeys(
    const SearchResult& result) {
    std::array<std::optional<std::string>, result_columns::kCount> keys;
    keys[result_columns::kSize] = result.sizeText;
    return keys;
}

}  // namespace tessorin
