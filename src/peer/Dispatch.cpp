// Placeholder: incoming dispatch is built in its own change.
#include "peer/Dispatch.h"

namespace tessorin {
void dispatchPending(Application&) {}
}  // namespace tessorin
