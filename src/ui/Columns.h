#pragma once

namespace tessorin {

// The columns of the five lists, by name: every writer and reader of a cell names its column
// here, so a column's place is written once. The titles and width settings are the views'.

// The connections list of the network view: "Host", "Type", "Info (S,R,D)".
namespace connection_columns {
inline constexpr int kHost = 0;       // "address:port" (or the host as typed, while connecting)
inline constexpr int kDirection = 1;  // "Incoming" / "Outgoing"
inline constexpr int kInfo = 2;       // "Connecting", "OK: sent,received,dropped", "Not ..."
inline constexpr int kCount = 3;
}  // namespace connection_columns

// The uploads list: "File", "Host", "Status".
namespace upload_columns {
inline constexpr int kFile = 0;
inline constexpr int kHost = 1;
inline constexpr int kStatus = 2;
inline constexpr int kCount = 3;
}  // namespace upload_columns

// The downloads list: "File", "Size", "Status", "Location".
namespace download_columns {
inline constexpr int kFile = 0;
inline constexpr int kSize = 1;
inline constexpr int kStatus = 2;
inline constexpr int kLocation = 3;
inline constexpr int kCount = 4;
}  // namespace download_columns

// The download queue list: "File", "Size", "Location".
namespace queue_columns {
inline constexpr int kFile = 0;
inline constexpr int kSize = 1;
inline constexpr int kLocation = 2;
inline constexpr int kCount = 3;
}  // namespace queue_columns

// The search results: "File", "Size", "Speed", "Location", "Host". Size and Speed sort as
// numbers (the size by its byte count). Host, the source's "address:port", comes last so that
// the columns before it keep their places for the web API's readers.
namespace result_columns {
inline constexpr int kFile = 0;
inline constexpr int kSize = 1;
inline constexpr int kSpeed = 2;
inline constexpr int kLocation = 3;
inline constexpr int kHost = 4;
inline constexpr int kSources = 5;  // the distinct hosts of a grouped row; empty ungrouped
inline constexpr int kCount = 6;
}  // namespace result_columns

}  // namespace tessorin
