#pragma once
#include <cstdint>

#include "servent/SettingsTable.h"

namespace tessorin {

class Settings;

// The bounds that keep one hostile or broken peer from taking the servent's descriptors,
// memory or attention from everyone else. Each is a setting of the settings file, read once at
// start-up; a value below 1 is taken as the smallest sensible one (1, or for the time-outs
// 1 second), so a setting can tighten a bound but never switch it off.
struct ConnectionLimits {
    // "acceptpertick": most connections taken from the listening socket's queue per tick.
    int32_t acceptPerTick = setting::AcceptPerTick.defaultValue;
    // "listenbacklog": length of the listening socket's queue (the system may cut it).
    int32_t listenBacklog = setting::ListenBacklog.defaultValue;
    // "maxpendingperip": most accepted connections from one address still waiting for their
    // first line; more from that address are closed as soon as they are accepted.
    int32_t maxPendingPerAddress = setting::MaxPendingPerAddress.defaultValue;
    // "maxpending": most accepted connections waiting for their first line in all; when full,
    // the address holding the most gives up its oldest one.
    int32_t maxPending = setting::MaxPending.defaultValue;
    // "pendingtimeout": seconds an accepted connection has to send its first line and, for a
    // file request, the rest of its header lines.
    int32_t pendingTimeoutSeconds = setting::PendingTimeout.defaultValue;
    // "pushtimeout": seconds a connection this servent opened to answer a Push has to receive
    // the other servent's request line.
    int32_t pushTimeoutSeconds = setting::PushTimeout.defaultValue;
    // "stalltimeout": seconds a download may receive no byte, and a row may wait for the
    // connection its Push asked for, before it ends with "Error".
    int32_t stallTimeoutSeconds = setting::StallTimeout.defaultValue;
    // "connecttimeout": seconds an outgoing connection this servent opens (a peer link attempt,
    // a download) may take to be established. A host behind a firewall that drops every
    // incoming connection answers nothing, and the system's own limit is about two minutes:
    // past this one the attempt ends and frees its slot, and a download asks for a Push.
    int32_t connectTimeoutSeconds = setting::ConnectTimeout.defaultValue;

    // "linkqueuebytes": bytes (headers and payloads) one peer link may hold queued for sending;
    // forwarded requests may fill half of it, replies all of it. Beyond, messages are dropped
    // and counted, so a peer that does not read cannot make this servent hold its traffic.
    int32_t linkQueueBytes = setting::LinkQueueBytes.defaultValue;
    // "maxlinks": most peer links at once; a further handshake is refused.
    int32_t maxPeerLinks = setting::MaxPeerLinks.defaultValue;
    // "pushesperlink": most Pushes from one peer link acted on per minute (each makes this
    // servent dial the address it names).
    int32_t pushesPerLinkPerMinute = setting::PushesPerLink.defaultValue;
    // "maxlinksperip": most peer links with one address; a further handshake from it is
    // refused. Loopback counts like any other address.
    int32_t maxLinksPerAddress = setting::MaxLinksPerAddress.defaultValue;
    // "idlelinktimeout": seconds a peer link may have received nothing before, with every
    // link slot taken, a new peer's handshake replaces it.
    int32_t idleLinkSeconds = setting::IdleLinkSeconds.defaultValue;
    // "pushdialsperip": most connections this servent opens to one address per minute to
    // answer Pushes, from all links together; a target that did not answer waits longer each
    // time it fails.
    int32_t pushDialsPerAddressPerMinute = setting::PushDialsPerAddress.defaultValue;

    // "linkmsgspertick", "linkbytespertick": what one peer link may deliver to the router per
    // tick; "linkinqueue", "linkinbytes": the bounds of its received queue; "requestmaxage":
    // milliseconds a received request may wait there before it is dropped unanswered.
    int32_t linkMessagesPerTick = setting::LinkMessagesPerTick.defaultValue;
    int32_t linkBytesPerTick = setting::LinkBytesPerTick.defaultValue;
    int32_t linkReceivedMessages = setting::LinkReceivedMessages.defaultValue;
    int32_t linkReceivedBytes = setting::LinkReceivedBytes.defaultValue;
    int32_t requestMaxAgeMs = setting::RequestMaxAge.defaultValue;

    // "maxdlperhost": downloads running from one host (address and port) at once; further
    // ones from it stay queued. "busyretry": seconds a download refused as busy (or closed
    // before any byte) waits as "Busy, retrying" before it is queued again.
    int32_t downloadsPerHost = setting::DownloadsPerHost.defaultValue;
    int32_t busyRetrySeconds = setting::BusyRetrySeconds.defaultValue;

    // "ulpertick": file bytes one upload sends per tick, 0 for no ceiling (a negative value
    // keeps the default). "dlrate": bytes per second all downloads together receive, 0 (or
    // less) for no limit. "dlpertick": bytes all downloads together read in one tick, which
    // keeps a tick short whatever the links bring.
    int32_t uploadBytesPerTick = setting::UploadBytesPerTick.defaultValue;
    int32_t downloadRate = setting::DownloadRate.defaultValue;
    int32_t downloadBytesPerTick = setting::DownloadBytesPerTick.defaultValue;

    // Reads every bound from the settings.
    static ConnectionLimits load(Settings& settings);
};

}  // namespace tessorin
