#pragma once
#include <cstdint>
#include <string>

#include "transfer/DownloadList.h"
#include "transfer/DownloadTransfer.h"

namespace tessorin {

class Servent;

// Tick step: starts queued items from the head of the download queue while running downloads
// plus rows holding a slot (holdsDownloadSlot) stay below setting::MaxDownloads, polls every
// running download once, and settles those that ended: one that falls back to a Push asks the
// unreachable servent by a flooded Push to connect back (the row then waits with
// kRowWaitingForPush), completed rows are deleted when setting::AutoClearDownloads is on.
// Never blocks. User-interface thread only, inside the tick.
void serviceDownloads(Servent& servent);

// What a download uses of the servent: its clock, the downloads list, the record of created
// files and setting::OtherNames (read now).
DownloadContext downloadContext(Servent& servent);

// The directory downloads are written to: setting::DownloadPath, whose value the
// configuration view normally fixes first.
std::string downloadDirectory(Servent& servent);
// The size a row or queue item announces ("1024"); 0 for anything else ("?", empty).
int64_t announcedSize(const std::string& sizeText);

}  // namespace tessorin
