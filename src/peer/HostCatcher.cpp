// Placeholder: the host catcher and net file are built in their own change.
#include "peer/HostCatcher.h"

namespace tessorin {
void loadNetFile(Application&) {}
void saveNetFile(Application&) {}
}  // namespace tessorin
