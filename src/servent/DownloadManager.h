#pragma once
#include <cstdint>
#include <string>

#include "transfer/DownloadTransfer.h"

namespace tessorin {

class Servent;

// Tick step: starts queued items from the head of app.downloadQueue while running downloads
// plus rows waiting for a push stay below app.maxDownloads, polls every running download once,
// and settles those that ended: an unreachable servent is asked by a flooded Push to connect
// back (the row then waits with tag 1), completed rows are deleted when "autocleardl" is on.
// Never blocks. User-interface thread only, inside the tick.
void serviceDownloads(Servent& app);

// Row tags of the downloads list besides a running transfer.
inline constexpr std::intptr_t kRowEnded = 0;
inline constexpr std::intptr_t kRowWaitingForPush = 1;

// The parts of a location text "address:port:index:servent id" that a download needs.
struct DownloadLocation {
    std::string host;   // text before the first ':'
    uint16_t port = 0;  // after the first ':', as a 16-bit number; 6346 without one
    int32_t fileIndex = 0;
    bool valid = false;  // a second ':' and a file index from 0 to 2^31 - 1
};
DownloadLocation parseDownloadLocation(const std::string& location);

// What a download uses of the servent: its clock, the downloads list, the record of created
// files and setting "dlaltnames" (read now; 99 without settings).
DownloadContext downloadContext(Servent& app);

// The directory downloads are written to: setting "downloadpath", whose value the configuration
// view normally fixes first; the user's home directory when nothing else named one.
std::string downloadDirectory(Servent& app);

}  // namespace tessorin
