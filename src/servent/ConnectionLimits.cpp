#include "servent/ConnectionLimits.h"

#include <algorithm>

#include "servent/ConfigFile.h"

namespace tessorin {

ConnectionLimits ConnectionLimits::load(ConfigFile& config) {
    ConnectionLimits defaults;
    ConnectionLimits limits;
    auto read = [&config](const char* key, int32_t fallback) {
        return std::max<int32_t>(config.getInt(key, fallback), 1);
    };
    limits.acceptPerTick = read("acceptpertick", defaults.acceptPerTick);
    limits.listenBacklog = read("listenbacklog", defaults.listenBacklog);
    limits.maxPendingPerAddress = read("maxpendingperip", defaults.maxPendingPerAddress);
    limits.maxPending = read("maxpending", defaults.maxPending);
    limits.pendingTimeoutSeconds = read("pendingtimeout", defaults.pendingTimeoutSeconds);
    limits.pushTimeoutSeconds = read("pushtimeout", defaults.pushTimeoutSeconds);
    limits.stallTimeoutSeconds = read("stalltimeout", defaults.stallTimeoutSeconds);
    limits.linkQueueBytes = read("linkqueuebytes", defaults.linkQueueBytes);
    limits.maxPeerLinks = read("maxlinks", defaults.maxPeerLinks);
    limits.pushesPerLinkPerMinute = read("pushesperlink", defaults.pushesPerLinkPerMinute);
    limits.connectTimeoutSeconds = read("connecttimeout", defaults.connectTimeoutSeconds);
    return limits;
}

}  // namespace tessorin
