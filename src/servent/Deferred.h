#pragma once

namespace tessorin {

// Work a tick step leaves for the end of the tick, when every step has run: the Update after a
// new link (updateNetworkTotals) then pings that link too.
enum class DeferredAction { UpdateNetworkTotals };

}  // namespace tessorin
