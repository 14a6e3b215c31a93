#pragma once
#include <array>
#include <optional>
#include <string>

#include "model/RowTag.h"
#include "peer/PeerList.h"
#include "servent/SearchResults.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadQueue.h"
#include "transfer/UploadList.h"
#include "ui/Columns.h"

namespace tessorin {

// The texts the lists show for what their records hold; they exist here alone.
// A running transfer's Status text: "52% (205.1 kB/s)"; the rate alone, "6.1 kB/s", when no
// size was announced.
std::string progressText(const TransferProgress& progress);
// A download's Status column: "Connecting", "Requesting", ..., or the progress text.
std::string statusText(DownloadStatus status, const TransferProgress& progress = {});
// An upload's Status column: "Connecting", "Complete", "Error", or the progress text.
std::string statusText(UploadStatus status, const TransferProgress& progress = {});
// The tooltip of a download's Status cell: the progress while it runs, why the file could not
// be written for "Can't Write" ("Can't Write: No space left on device", the system's words for
// the failing call), then for a download in parts one line per source with its rate, or why it
// was dropped; else empty.
std::string statusToolTip(const Download& download);
// The system's words for an errno ("No space left on device"); empty for 0.
std::string systemErrorText(int error);
// A download's Location column: its location, or while parts come from several sources the
// ones in use ("3 sources: 127.0.0.1:6346, ..."); a source dropped because its bytes differed
// is named after them ("; dropped, other bytes: 127.0.0.1:6348").
std::string locationText(const Download& download);
// A connection's Type column: "Incoming" / "Outgoing".
std::string directionText(PeerDirection direction);
// A connection's Info column: "Connecting", "OK: sent,received,dropped", "Not tessorin".
std::string infoText(const Peer& peer);

// The sources of a result's row, one a line, best first: "10.0.0.1:6346  900 kbps" (the
// speed its holder announced).
std::string sourcesText(const SearchResult& result);

// Where a download comes from: "From 10.0.0.1:6346", with "(source 2 of 3)" when it knows
// several sources.
std::string downloadSourceText(const Download& download);

// The row writers of the five lists, one per list, for ListTable: `List` the model shown,
// `cells` what a record shows in each column (by the list's column numbers), `tag` its row's
// tag. A sorted list (kSorted) places each new row by the table's sort column (`sortKeys`:
// what a column sorts by where that is not its text) and tags it with its record's index
// instead.

struct DownloadRows {
    using List = DownloadList;
    static constexpr bool kSorted = false;
    static std::array<std::string, download_columns::kCount> cells(const Download& download);
    static RowTag tag(const Download& download) { return download.tag; }
};

struct QueueRows {
    using List = DownloadQueue;
    static constexpr bool kSorted = false;
    static std::array<std::string, queue_columns::kCount> cells(const QueueItem& item);
    static RowTag tag(const QueueItem&) { return 0; }
};

struct UploadRows {
    using List = UploadList;
    static constexpr bool kSorted = false;
    static std::array<std::string, upload_columns::kCount> cells(const Upload& upload);
    static RowTag tag(const Upload& upload) { return upload.tag; }
};

struct ConnectionRows {
    using List = PeerList;
    static constexpr bool kSorted = false;
    static std::array<std::string, connection_columns::kCount> cells(const Peer& peer);
    static RowTag tag(const Peer& peer) { return peer.tag; }
};

struct ResultRows {
    using List = SearchResults;
    static constexpr bool kSorted = true;
    static std::array<std::string, result_columns::kCount> cells(const SearchResult& result);
    // What a column sorts by where it is not its text: the size's byte count.
    static std::array<std::optional<std::string>, result_columns::kCount> sortKeys(
        const SearchResult& result);
};

}  // namespace tessorin
