#pragma once
#include <string>
#include <string_view>

#include "platform/Units.h"
#include "transfer/TransferProgress.h"

namespace tessorin {

// The tooltip of a size: "8,315,904 bytes (8.3 MB)", "999 bytes"; empty without a size.
std::string sizeToolTip(std::string_view sizeText);
// The tooltip of a running transfer: "205.1 kB/s, 4.0 MB of 8.1 MB, 20 s left" (", stalled"
// while nothing moves; the rate alone when no size was announced).
std::string progressToolTip(const TransferProgress& progress);

}  // namespace tessorin
