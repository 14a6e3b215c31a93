// Placeholder: the host catcher and net file are built in their own change.
#include "peer/HostCatcher.h"

namespace tessorin {
void offerHost(Application&, uint32_t, uint16_t) {}
int32_t isReachableAddress(Application&, const std::string&) { return 1; }
void loadNetFile(Application&) {}
void saveNetFile(Application&) {}
}  // namespace tessorin
