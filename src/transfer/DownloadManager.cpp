// Placeholder: the download manager is built in its own change.
#include "transfer/DownloadManager.h"

namespace tessorin {
void serviceDownloads(Application&) {}
}  // namespace tessorin
