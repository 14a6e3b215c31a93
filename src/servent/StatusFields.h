#pragma once
#include "model/TextField.h"

namespace tessorin {

// Toolkit-free fields that the services write and the views show.
struct StatusFields {
    // Network view counters.
    TextField messagesReceived;  // "tessorinNet messages:"
    TextField localSearches;     // "Searches to local DB:"
    TextField routingErrors;     // "Routing errors:"
    TextField messagesDropped;   // "Dropped messages:"
    TextField downloadCount;     // "Download count (files):"
    TextField uploadCount;       // "Upload count (files):"
    // Main window panels.
    TextField pingTotals;        // "tessorinNet stats:"
    TextField connectionCounts;  // "Connections:"
    // Configuration view labels.
    TextField portStatus;    // "Current port: %d" / "Listening disabled"
    TextField filesScanned;  // "Files scanned: %d"
    // Search view status line.
    TextField searchStatus;  // "%d item(s) found..."
    // Network view: beside the peer protocol.
    TextField localDiscovery;  // "local discovery: on, N found" or why it is off
    TextField portMapping;     // "port mapping: TCP 6346 mapped on the gateway, ..." or why not
    // Configuration view: the external address the gateway gives, or that there is none.
    TextField externalAddress;
};

}  // namespace tessorin
