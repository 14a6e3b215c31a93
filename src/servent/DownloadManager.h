#pragma once
#include <cstdint>
#include <string>

#include "model/ListViewTable.h"
#include "peer/Location.h"
#include "transfer/DownloadTransfer.h"

namespace tessorin {

class Servent;

// Tick step: starts queued items from the head of app.downloadQueue while running downloads
// plus rows waiting for a push stay below setting::MaxDownloads, polls every running download
// once, and settles those that ended: an unreachable servent is asked by a flooded Push to
// connect back (the row then waits with tag 1), completed rows are deleted when
// setting::AutoClearDownloads is on. Never blocks. User-interface thread only, inside the tick.
void serviceDownloads(Servent& app);

// Row tags of the downloads list besides a running transfer.
inline constexpr RowTag kRowEnded = 0;
inline constexpr RowTag kRowWaitingForPush = 1;

// What a download uses of the servent: its clock, the downloads list, the record of created
// files and setting::OtherNames (read now).
DownloadContext downloadContext(Servent& app);

// The directory downloads are written to: setting::DownloadPath, whose value the
// configuration view normally fixes first.
std::string downloadDirectory(Servent& app);

}  // namespace tessorin
