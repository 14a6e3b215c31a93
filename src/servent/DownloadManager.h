#pragma once
#include <cstdint>
#include <string>

#include "model/ListViewTable.h"
#include "peer/Location.h"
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
inline constexpr RowTag kRowEnded = 0;
inline constexpr RowTag kRowWaitingForPush = 1;

// What a download uses of the servent: its clock, the downloads list, the record of created
// files and setting "dlaltnames" (read now; 99 without settings).
DownloadContext downloadContext(Servent& app);

// The default of setting "downloadpath": the desktop folder, or the download folder when there
// is none; never the home directory.
std::string defaultDownloadDirectory();
// The directory downloads are written to: setting "downloadpath", whose value the configuration
// view normally fixes first; the user's home directory when nothing else named one.
std::string downloadDirectory(Servent& app);

}  // namespace tessorin
