// Placeholder: the upload manager is built in its own change.
#include "transfer/UploadManager.h"

namespace tessorin {
void serviceUploads(Application&) {}
}  // namespace tessorin
