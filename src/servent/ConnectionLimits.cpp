#include "servent/ConnectionLimits.h"

#include <algorithm>

#include "servent/Settings.h"

namespace tessorin {

ConnectionLimits ConnectionLimits::load(Settings& settings) {
    auto read = [&settings](const IntSetting& s) { return std::max<int32_t>(settings.get(s), 1); };
    ConnectionLimits limits;
    limits.acceptPerTick = read(setting::AcceptPerTick);
    limits.listenBacklog = read(setting::ListenBacklog);
    limits.maxPendingPerAddress = read(setting::MaxPendingPerAddress);
    limits.maxPending = read(setting::MaxPending);
    limits.pendingTimeoutSeconds = read(setting::PendingTimeout);
    limits.pushTimeoutSeconds = read(setting::PushTimeout);
    limits.stallTimeoutSeconds = read(setting::StallTimeout);
    limits.linkQueueBytes = read(setting::LinkQueueBytes);
    limits.maxPeerLinks = read(setting::MaxPeerLinks);
    limits.pushesPerLinkPerMinute = read(setting::PushesPerLink);
    limits.connectTimeoutSeconds = read(setting::ConnectTimeout);
    limits.linkMessagesPerTick = read(setting::LinkMessagesPerTick);
    limits.linkBytesPerTick = read(setting::LinkBytesPerTick);
    limits.linkReceivedMessages = read(setting::LinkReceivedMessages);
    limits.linkReceivedBytes = read(setting::LinkReceivedBytes);
    limits.requestMaxAgeMs = read(setting::RequestMaxAge);
    limits.downloadsPerHost = read(setting::DownloadsPerHost);
    limits.busyRetrySeconds = read(setting::BusyRetrySeconds);
    limits.maxLinksPerAddress = read(setting::MaxLinksPerAddress);
    limits.idleLinkSeconds = read(setting::IdleLinkSeconds);
    limits.pushDialsPerAddressPerMinute = read(setting::PushDialsPerAddress);
    const int32_t ceiling = settings.get(setting::UploadBytesPerTick);
    limits.uploadBytesPerTick = ceiling < 0 ? setting::UploadBytesPerTick.defaultValue : ceiling;
    limits.downloadRate = std::max<int32_t>(settings.get(setting::DownloadRate), 0);
    limits.downloadBytesPerTick = read(setting::DownloadBytesPerTick);
    return limits;
}

}  // namespace tessorin
